#pragma once

// The box's virtual COM port: a POSIX pseudo-terminal whose slave side the
// host opens like a serial device, and whose master side the emulator drives.

#include <QString>

#include <memory>

class QLockFile;

namespace orvi::sim {

class PseudoTerminal
{
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool open(QString *error);
    // Closing the master hangs up the host's open slave: its next read fails
    // and bytes it has not read yet are dropped, as when a USB device leaves.
    void close();

    bool isOpen() const { return m_master >= 0; }
    int masterFd() const { return m_master; }
    QString slavePath() const { return m_slavePath; }

    // Make opening the slave fail as if another program had the port open.
    bool hold(QString *error);
    void release();
    bool isHeld() const { return m_held; }

    // Lock file that QSerialPort takes for a device path (it checks this lock
    // before opening, also for root, who is not stopped by exclusive mode).
    static QString serialLockFilePath(const QString &devicePath);

private:
    int m_master = -1;
    int m_slave = -1;  // kept open so the master never sees a hang-up when the host closes
    QString m_slavePath;
    bool m_held = false;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace orvi::sim
