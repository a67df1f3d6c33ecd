// The simulated platform: virtual hardware read from the folder named by ORVI_SIM_DIR.
//   ports       one device per line: device TAB description TAB vid TAB pid TAB pty path
//   resources/  the resource folder, laid out like the package
//   box/state   the emulated box's state; "mode=dfu" while it is in its bootloader
//   tools/cfgmgr.mode  the in-process Plug and Play query: absent (the platform has none), fail, blind (sees
//               no device), or normal
//               (empty or missing: it answers from the ports file and, for the DFU device, from box/state)
//   tools/admin.mode   `user`: the program runs without administrator rights (else it has them)
// The user's Desktop and Documents are USERPROFILE's Desktop and Documents folders when they exist (the
// harness makes them), so nothing is written outside the simulated machine. A file shown in the file
// manager is only recorded (shown_files()).
// It reports Windows and (unless told otherwise) an administrator, so the Windows-tool paths run against the stand-ins that
// SystemRoot points at. Never shipped.
#pragma once

#include "host/platform.h"

#include <mutex>

namespace orvi {

// Parses the ports file; lines that do not parse are skipped.
struct SimPortLine {
    PortEntry entry;
    QString path;  // pseudo-terminal to open; empty for a device that is not a serial port
};
QList<SimPortLine> parse_sim_ports(const QByteArray& content);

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
    bool is_windows() const override { return true; }
    bool is_admin() const override;
    bool open_folder(const QString& path, QString* error) const override;
    bool show_file_in_folder(const QString& path, QString* error) const override;
    QString user_folder(UserFolder folder) const override;
    // Every file show_file_in_folder() was asked to show, in order.
    QStringList shown_files() const;
    QString resource_dir() const override;
    QString name() const override { return QStringLiteral("sim"); }
    QString sim_dir() const { return sim_dir_; }

private:
    QList<SimPortLine> read_ports() const;
    bool box_in_dfu_mode() const;
    QString sim_dir_;
    mutable std::mutex shown_mutex_;
    mutable QStringList shown_files_;
};

}  // namespace orvi
