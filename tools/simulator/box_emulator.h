#pragma once

// An Orvi box on a simulated USB bus. In application mode it answers GV and
// DPL on a pseudo-terminal listed in ORVI_SIM_DIR/ports; after DPL it leaves
// USB and comes back as the STM32 DFU device; a boot request from the
// programmer stand-in starts the application again from its folder's flash.bin
// (box/ for the owning box, boxes/DEVICE for the others).
//
// The emulator runs on its own thread. All methods may be called from any
// thread; the ones that change the box return once the change is published
// (ports line, box/state).

#include "simulator/box_options.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

namespace orvi::sim {

class BoxEmulator
{
public:
    explicit BoxEmulator(BoxOptions options);
    ~BoxEmulator();  // stops: removes its ports lines, publishes mode=gone
    BoxEmulator(const BoxEmulator &) = delete;
    BoxEmulator &operator=(const BoxEmulator &) = delete;

    // Attaches in application mode (or as the DFU device with startInDfu) and
    // starts the thread. False (see errorString()) when no pseudo-terminal could be made.
    bool start();
    void stop();
    bool isRunning() const;

    // USB events.
    void unplug();   // leaves the bus: ports line removed, port closed, mode gone; stays gone until plug()
    void plug();     // comes back in application mode, same device name, new port path
    void enterDfu(); // straight into the bootloader (as with the boot button held)

    void setDfuDriver(bool installed);
    void setBehaviour(BoxBehaviour behaviour);
    void setVersion(const QString &version);
    void setBootDelay(int ms);
    void setDetachDelay(int ms);
    void setDfuAppearDelay(int ms);
    // The name the box comes back under after its next boot from DFU mode (Windows gave it another COM
    // number); empty: the same name.
    void setDeviceAfterBoot(const QString &device);

    BoxMode mode() const;
    bool waitForMode(BoxMode mode, int timeoutMs) const;
    // When the current mode began (steady clock, stamped by the emulator as it publishes the change), so a
    // watcher that wakes late still knows when the box changed.
    std::chrono::steady_clock::time_point modeSince() const;
    bool dfuDriverInstalled() const;
    BoxBehaviour behaviour() const;
    QString version() const;
    QString device() const;
    QString description() const;
    QString portPath() const;  // the pseudo-terminal in application mode, else empty
    QString simDir() const;
    // Where the box publishes its state and takes its requests: box/ for the owning box, else
    // boxes/DEVICE (DEVICE: the name it was started with). Its flash.bin is there too.
    QString folder() const;
    QString usbLocation() const;  // the same in application and DFU mode
    QString usbSerial() const;    // its COM port's
    QString dfuSerial() const;    // its DFU device's
    QString errorString() const;

    int gvCount() const;       // GV commands received since construction
    int dplCount() const;      // DPL commands received since construction
    QByteArray receivedBytes() const;  // everything the host wrote, in order
    void clearReceivedBytes();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace orvi::sim
