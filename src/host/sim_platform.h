// The simulated platform: virtual hardware read from the folder named by ORVI_SIM_DIR.
//   ports       one device per line: device TAB description TAB vid TAB pid TAB pty path [TAB usb location
//               TAB usb serial]
//   resources/  the resource folder, laid out like the package
//   box/state, boxes/DEVICE/state   each emulated box's state (box/ is the owning box's folder, its
//               boxes/DEVICE a link to it): "mode=dfu" while it is in its bootloader, its location and serials
//   tools/cfgmgr.mode  the in-process Plug and Play query: absent (the platform has none), fail, blind (sees
//               no device), or normal
//               (empty or missing: it answers from the ports file and, for DFU devices, from the box states)
//   tools/admin.mode   `user`: the program runs without administrator rights (else it has them)
// It reports Windows and (unless told otherwise) an administrator, so the Windows-tool paths run against the stand-ins that
// SystemRoot points at. Never shipped.
#pragma once

#include "host/platform.h"

namespace orvi {

// Parses the ports file; lines that do not parse are skipped.
struct SimPortLine {
    PortEntry entry;
    QString path;  // pseudo-terminal to open; empty for a device that is not a serial port
};
QList<SimPortLine> parse_sim_ports(const QByteArray& content);

// What a box's state file says about it.
struct SimBoxState {
    QString mode;  // app, dfu, gone
    QString device;
    QString location;
    QString serial;
    QString dfu_serial;  // the serial when the file names none
};

// Why the sim flavours cannot run in this environment, or nullopt: they run only against a simulated
// machine, and without ORVI_SIM_DIR naming its folder they would look at no ports and write their logs
// into the real home folder. The text names the simulator's README.
std::optional<QString> sim_world_problem();

class SimPlatform final : public Platform {
public:
    explicit SimPlatform(QString sim_dir);
    QList<PortEntry> list_ports() const override;
    bool locate_serial_port(QSerialPort& port, const QString& device) const override;
    std::optional<bool> usb_device_present(quint16 vid, quint16 pid) const override;
    std::optional<QList<UsbDevice>> usb_devices(quint16 vid, quint16 pid) const override;
    bool is_windows() const override { return true; }
    bool is_admin() const override;
    bool open_folder(const QString& path, QString* error) const override;
    QString resource_dir() const override;
    QString name() const override { return QStringLiteral("sim"); }
    QString sim_dir() const { return sim_dir_; }

private:
    QList<SimPortLine> read_ports() const;
    // Every box's state: box/ first (when it holds one), then the folders of boxes/ that are not links, shorter names
    // first, names of one length in byte order (COM7, COM8, COM10).
    QList<SimBoxState> read_boxes() const;
    // The mode in tools/cfgmgr.mode; nullopt for `absent`; throws for `fail`.
    std::optional<QString> cfgmgr_mode() const;
    QString sim_dir_;
};

}  // namespace orvi
