/*
 * Answers the platform's hardware and rights queries from files in the simulation folder instead
 * of the real machine. Each query rereads its files on every call, so a harness can change ports,
 * box states or tool modes between calls. list_ports and locate_serial_port go through read_ports
 * and parse_sim_ports. usb_devices joins the ports file with the box states from read_boxes, gated
 * by the mode cfgmgr_mode reads. An empty folder name or a missing file reads as no devices, a
 * normal Plug and Play query and an administrator.
 */
#include "host/sim_platform.h"

#include "host/windows_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSerialPort>

#include <algorithm>

namespace orvi {

namespace {

// Three outcomes: an outer nullopt rejects the whole line, an empty inner value means a blank
// field (no id), and otherwise four hex digits give the id, so "1a2B" gives 0x1A2B.
std::optional<std::optional<quint16>> parse_usb_id(const QString& text) {
    if (text.isEmpty()) return std::optional<quint16>{};
    // Exactly four characters, so "1f" or "01f2a" is refused rather than read as a different
    // number.
    if (text.size() != 4) return std::nullopt;
    // Digits checked one by one: QString::toUInt also takes "0x1f" and "+1f2", and stops at a NUL ("1\0\05" is 1).
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'))) return std::nullopt;
    }
    // After the digit check toUInt cannot fail, and four hex digits always fit in quint16 (at most
    // 0xFFFF).
    return std::optional<quint16>{static_cast<quint16>(text.toUInt(nullptr, 16))};
}

}  // namespace

QList<SimPortLine> parse_sim_ports(const QByteArray& content) {
    QList<SimPortLine> lines;
    const QString text = QString::fromUtf8(content);
    for (QString line : text.split(QLatin1Char('\n'))) {
        // Dropping a trailing CR lets files with LF or CRLF line endings parse alike.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        const QStringList fields = line.split(QLatin1Char('\t'));
        // Six fields, or any other count, skip the line, as does a blank device name; the
        // description in field 1 is the only field kept untrimmed.
        if ((fields.size() != 5 && fields.size() != 7) || fields[0].trimmed().isEmpty()) continue;
        const auto vid = parse_usb_id(fields[2].trimmed());
        const auto pid = parse_usb_id(fields[3].trimmed());
        // A malformed id drops the line, while a blank one is kept as an empty optional.
        if (!vid || !pid) continue;
        // The older five-field lines have no USB location and serial.
        lines.append(SimPortLine{PortEntry{fields[0].trimmed(), fields[1], *vid, *pid, fields.value(5).trimmed(),
                                           fields.value(6).trimmed()},
                                 fields[4].trimmed()});
    }
    return lines;
}

// Checks only that the variable is set and names a folder; an existing folder with no ports file
// passes.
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
    // The variable is not checked here; an empty value makes every read below see nothing, because
    // each one tests sim_dir_ first.
    return std::make_unique<SimPlatform>(QProcessEnvironment::systemEnvironment().value(QStringLiteral("ORVI_SIM_DIR")));
}

SimPlatform::SimPlatform(QString sim_dir) : sim_dir_(std::move(sim_dir)) {}

QList<SimPortLine> SimPlatform::read_ports() const {
    QFile file(QDir(sim_dir_).filePath(QStringLiteral("ports")));
    // The empty check is needed because QDir("") is the current folder, so a ports file in the
    // working folder would otherwise be read.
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
        // The first line for the device that has a path wins; a line without one (not a serial
        // port) is passed over, so a later line for the same device can still match.
        if (line.entry.device == device && !line.path.isEmpty()) {
            port.setPortName(line.path);  // an absolute path is opened as it stands
            return true;
        }
    }
    // Unlisted devices, and devices that are not serial ports, fail to open like a missing COM port.
    port.setPortName(QDir(sim_dir_).filePath(QStringLiteral("missing-device-%1").arg(device)));
    return false;
}

// Any text other than "absent" and "fail", an empty or missing file included, is returned as the
// mode; usb_devices treats only "blind" specially, so every other value acts as normal.
std::optional<QString> SimPlatform::cfgmgr_mode() const {
    QFile mode_file(QDir(sim_dir_).filePath(QStringLiteral("tools/cfgmgr.mode")));
    QString mode;
    if (!sim_dir_.isEmpty() && mode_file.open(QIODevice::ReadOnly)) mode = QString::fromUtf8(mode_file.readAll()).trimmed();
    if (mode == QLatin1String("absent")) return std::nullopt;
    if (mode == QLatin1String("fail")) {
        throw PlatformError(QStringLiteral("OSError"), QStringLiteral("CM_Get_Device_ID_ListW failed (CONFIGRET 0x1)"));
    }
    return mode;
}

// Present means at least one matching device; nullopt when the query is absent, and a "fail"
// mode's exception passes straight through.
std::optional<bool> SimPlatform::usb_device_present(quint16 vid, quint16 pid) const {
    const auto devices = usb_devices(vid, pid);
    if (!devices) return std::nullopt;
    return !devices->isEmpty();
}

std::optional<QList<UsbDevice>> SimPlatform::usb_devices(quint16 vid, quint16 pid) const {
    const std::optional<QString> mode = cfgmgr_mode();
    if (!mode) return std::nullopt;
    QList<UsbDevice> devices;
    if (*mode == QLatin1String("blind")) return devices;
    // For vid 0x1a2b, pid 0x3c, no serial and device COM7 this gives
    // "USB\VID_1A2B&PID_003C\6&SIM&0&COM7".
    const auto instance_id = [](quint16 v, quint16 p, const QString& serial, const QString& device) {
        // Windows makes up an id of its own for a device without a serial number.
        const QString last = serial.isEmpty() ? QStringLiteral("6&SIM&0&%1").arg(device) : serial;
        return QStringLiteral("USB\\VID_%1&PID_%2\\%3")
            .arg(QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper(),
                 QStringLiteral("%1").arg(p, 4, 16, QLatin1Char('0')).toUpper(), last);
    };
    // Every device of the ports file is a present USB device, serial port or not.
    const QList<SimPortLine> ports = read_ports();
    for (const SimPortLine& line : ports) {
        if (line.entry.vid == vid && line.entry.pid == pid) {
            devices.append(UsbDevice{instance_id(vid, pid, line.entry.usb_serial, line.entry.device),
                                     line.entry.usb_location, line.entry.usb_serial});
        }
    }
    // Every box in its bootloader is a present USB device (DFU class, no serial port), with or without its
    // driver, as Plug and Play lists it on Windows; a box whose DFU line the ports file holds is listed once.
    if (QStringLiteral("%1").arg(vid, 4, 16, QLatin1Char('0')) != DFU_VID ||
        QStringLiteral("%1").arg(pid, 4, 16, QLatin1Char('0')) != DFU_PID) {
        return devices;
    }
    for (const SimBoxState& box : read_boxes()) {
        if (box.mode != QLatin1String("dfu")) continue;
        // Box COM7 is skipped when some ports line has device "DFU-COM7", because the loop above
        // has already added that line.
        const bool listed = std::any_of(ports.begin(), ports.end(), [&](const SimPortLine& line) {
            return line.entry.device == QStringLiteral("DFU-") + box.device;
        });
        if (listed) continue;
        devices.append(UsbDevice{instance_id(vid, pid, box.dfu_serial, QStringLiteral("DFU-") + box.device),
                                 box.location, box.dfu_serial});
    }
    return devices;
}

QList<SimBoxState> SimPlatform::read_boxes() const {
    QList<SimBoxState> boxes;
    if (sim_dir_.isEmpty()) return boxes;
    QStringList folders;
    const QDir root(sim_dir_);
    // box/ is taken only when its state file exists.
    if (QFileInfo::exists(root.filePath(QStringLiteral("box/state")))) folders.append(root.filePath(QStringLiteral("box")));
    QStringList names = QDir(root.filePath(QStringLiteral("boxes")))
                            .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    // Byte order alone would put "COM10" before "COM7"; comparing lengths first prevents that.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.size() != b.size() ? a.size() < b.size() : a.toUtf8() < b.toUtf8(); });
    for (const QString& name : names) folders.append(root.filePath(QStringLiteral("boxes/") + name));
    for (const QString& folder : folders) {
        QFile state(folder + QStringLiteral("/state"));
        // A folder whose state file cannot be opened gives no entry.
        if (!state.open(QIODevice::ReadOnly)) continue;
        SimBoxState box;
        // Lines without '=' and unknown keys are ignored, and a repeated key keeps its last value;
        // the key ends at the first '=', so "serial=a=b" sets serial to "a=b".
        for (const QByteArray& raw : state.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0) continue;
            const QString key = line.left(eq);
            const QString value = line.mid(eq + 1);
            if (key == QLatin1String("mode")) box.mode = value;
            else if (key == QLatin1String("device")) box.device = value;
            else if (key == QLatin1String("location")) box.location = value;
            else if (key == QLatin1String("serial")) box.serial = value;
            else if (key == QLatin1String("dfu_serial")) box.dfu_serial = value;
        }
        // Applied after every line is read, so the order of the keys in the file does not matter.
        if (box.dfu_serial.isEmpty()) box.dfu_serial = box.serial;
        boxes.append(box);
    }
    return boxes;
}

bool SimPlatform::is_admin() const {
    QFile mode_file(QDir(sim_dir_).filePath(QStringLiteral("tools/admin.mode")));
    // A missing file or an empty folder name means administrator; only the exact text "user" after
    // trimming means otherwise.
    if (sim_dir_.isEmpty() || !mode_file.open(QIODevice::ReadOnly)) return true;
    return QString::fromUtf8(mode_file.readAll()).trimmed() != QLatin1String("user");
}

bool SimPlatform::open_folder(const QString& path, QString* error) const {
    // Nothing is opened: the call only reports whether the folder exists.
    if (QFileInfo(path).isDir()) return true;
    if (error) *error = QStringLiteral("No such folder: %1").arg(path);
    return false;
}

// With an empty folder name this is the relative path "resources".
QString SimPlatform::resource_dir() const { return QDir(sim_dir_).filePath(QStringLiteral("resources")); }

}  // namespace orvi
