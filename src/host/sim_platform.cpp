#include "host/sim_platform.h"

#include "host/windows_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSerialPort>

namespace orvi {

namespace {

std::optional<std::optional<quint16>> parse_usb_id(const QString& text) {
    if (text.isEmpty()) return std::optional<quint16>{};
    if (text.size() != 4) return std::nullopt;
    // Digits checked one by one: QString::toUInt also takes "0x1f" and "+1f2", and stops at a NUL ("1\0\05" is 1).
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'))) return std::nullopt;
    }
    return std::optional<quint16>{static_cast<quint16>(text.toUInt(nullptr, 16))};
}

}  // namespace

QList<SimPortLine> parse_sim_ports(const QByteArray& content) {
    QList<SimPortLine> lines;
    const QString text = QString::fromUtf8(content);
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != 5 || fields[0].trimmed().isEmpty()) continue;
        const auto vid = parse_usb_id(fields[2].trimmed());
        const auto pid = parse_usb_id(fields[3].trimmed());
        if (!vid || !pid) continue;
        lines.append(SimPortLine{PortEntry{fields[0].trimmed(), fields[1], *vid, *pid, {}, {}}, fields[4].trimmed()});
    }
    return lines;
}

std::optional<QString> sim_world_problem() {
    const QString dir = QProcessEnvironment::systemEnvironment().value(QStringLiteral("ORVI_SIM_DIR"));
    const QString advice = QStringLiteral(
        "this simulated build runs only against a simulated machine: tools/simulator/README.md says how to make one "
        "(or run the product build, without -sim)");
    if (dir.isEmpty()) return QStringLiteral("ORVI_SIM_DIR is not set; %1").arg(advice);
    if (!QFileInfo(dir).isDir()) return QStringLiteral("ORVI_SIM_DIR names no folder (%1); %2").arg(dir, advice);
    return std::nullopt;
}

std::unique_ptr<Platform> make_sim_platform() {
    return std::make_unique<SimPlatform>(QProcessEnvironment::systemEnvironment().value(QStringLiteral("ORVI_SIM_DIR")));
}

SimPlatform::SimPlatform(QString sim_dir) : sim_dir_(std::move(sim_dir)) {}

QList<SimPortLine> SimPlatform::read_ports() const {
    QFile file(QDir(sim_dir_).filePath(QStringLiteral("ports")));
    if (sim_dir_.isEmpty() || !file.open(QIODevice::ReadOnly)) return {};  // no file: no devices
    return parse_sim_ports(file.readAll());
}

QList<PortEntry> SimPlatform::list_ports() const {
    QList<PortEntry> ports;
    for (const SimPortLine& line : read_ports()) ports.append(line.entry);
    return ports;
}

bool SimPlatform::locate_serial_port(QSerialPort& port, const QString& device) const {
    for (const SimPortLine& line : read_ports()) {
        if (line.entry.device == device && !line.path.isEmpty()) {
            port.setPortName(line.path);  // an absolute path is opened as it stands
            return true;
        }
    }
    // Unlisted devices, and devices that are not serial ports, fail to open like a missing COM port.
    port.setPortName(QDir(sim_dir_).filePath(QStringLiteral("missing-device-%1").arg(device)));
    return false;
}

std::optional<bool> SimPlatform::usb_device_present(quint16 vid, quint16 pid) const {
    QFile mode_file(QDir(sim_dir_).filePath(QStringLiteral("tools/cfgmgr.mode")));
    QString mode;
    if (!sim_dir_.isEmpty() && mode_file.open(QIODevice::ReadOnly)) mode = QString::fromUtf8(mode_file.readAll()).trimmed();
    if (mode == QLatin1String("absent")) return std::nullopt;
    if (mode == QLatin1String("blind")) return false;
    if (mode == QLatin1String("fail")) {
        throw PlatformError(QStringLiteral("OSError"), QStringLiteral("CM_Get_Device_ID_ListW failed (CONFIGRET 0x1)"));
    }
    // Every device of the ports file is a present USB device, serial port or not.
    for (const SimPortLine& line : read_ports()) {
        if (line.entry.vid == vid && line.entry.pid == pid) return true;
    }
    // The box in its bootloader is a present USB device (DFU class, no serial port), with or without its
    // driver, as Plug and Play lists it on Windows.
    return QStringLiteral("%1").arg(vid, 4, 16, QLatin1Char('0')) == DFU_VID &&
           QStringLiteral("%1").arg(pid, 4, 16, QLatin1Char('0')) == DFU_PID && box_in_dfu_mode();
}

bool SimPlatform::box_in_dfu_mode() const {
    if (sim_dir_.isEmpty()) return false;
    QFile state(QDir(sim_dir_).filePath(QStringLiteral("box/state")));
    if (!state.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : state.readAll().split('\n')) {
        if (line.trimmed() == "mode=dfu") return true;
    }
    return false;
}

bool SimPlatform::is_admin() const {
    QFile mode_file(QDir(sim_dir_).filePath(QStringLiteral("tools/admin.mode")));
    if (sim_dir_.isEmpty() || !mode_file.open(QIODevice::ReadOnly)) return true;
    return QString::fromUtf8(mode_file.readAll()).trimmed() != QLatin1String("user");
}

bool SimPlatform::open_folder(const QString& path, QString* error) const {
    if (QFileInfo(path).isDir()) return true;
    if (error) *error = QStringLiteral("No such folder: %1").arg(path);
    return false;
}

bool SimPlatform::show_file_in_folder(const QString& path, QString* error) const {
    {
        std::lock_guard lock(shown_mutex_);
        shown_files_.append(path);
    }
    if (QFileInfo(path).isFile()) return true;
    if (error) *error = QStringLiteral("No such file: %1").arg(path);
    return false;
}

QStringList SimPlatform::shown_files() const {
    std::lock_guard lock(shown_mutex_);
    return shown_files_;
}

QString SimPlatform::user_folder(UserFolder folder) const {
    const QString profile = env(QStringLiteral("USERPROFILE"));
    if (profile.isEmpty()) return {};
    return QDir(profile).filePath(folder == UserFolder::desktop ? QStringLiteral("Desktop") : QStringLiteral("Documents"));
}

QString SimPlatform::resource_dir() const { return QDir(sim_dir_).filePath(QStringLiteral("resources")); }

}  // namespace orvi
