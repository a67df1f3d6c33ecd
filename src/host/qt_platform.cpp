// The product's platform: Qt's serial-port enumeration and the real operating system.
#include "host/platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QUrl>

#ifdef Q_OS_WIN
#include "host/windows_api.h"
#endif

namespace orvi {

namespace {

#ifndef Q_OS_WIN
// The USB device a tty belongs to, as its sysfs name ("1-1.2.3": bus 1, hub ports 1, 2, 3): the first folder
// of that form above /sys/class/tty/NAME/device (an interface folder such as 1-1.2.3:1.0 lies between).
// Empty when the tty is not on USB.
QString sysfs_usb_location(const QString& port_name) {
    static const QRegularExpression usb_device(QStringLiteral("^[0-9]+-[0-9]+(\\.[0-9]+)*$"));
    if (port_name.isEmpty() || port_name.contains(QLatin1Char('/'))) return {};
    QString path = QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(port_name)).canonicalFilePath();
    while (!path.isEmpty() && path != QLatin1String("/") && path.startsWith(QLatin1String("/sys/devices/"))) {
        const QString name = QFileInfo(path).fileName();
        if (usb_device.match(name).hasMatch()) return name;
        path = QFileInfo(path).path();
    }
    return {};
}
#endif

class QtPlatform final : public Platform {
public:
    QList<PortEntry> list_ports() const override {
        QList<PortEntry> ports;
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
            PortEntry entry{info.portName(), info.description(), std::nullopt, std::nullopt, {}, {}};
            if (info.hasVendorIdentifier()) entry.vid = info.vendorIdentifier();
            if (info.hasProductIdentifier()) entry.pid = info.productIdentifier();
            if (entry.vid) {
                entry.usb_serial = info.serialNumber();
#ifdef Q_OS_WIN
                entry.usb_location = win::usb_port_location(info.portName());
#else
                entry.usb_location = sysfs_usb_location(info.portName());
#endif
            }
            ports.append(entry);
        }
        return ports;
    }

    bool locate_serial_port(QSerialPort& port, const QString& device) const override {
        port.setPortName(device);
        return !device.isEmpty();
    }

    std::optional<QList<UsbDevice>> usb_devices(quint16 vid, quint16 pid) const override {
#ifdef Q_OS_WIN
        QList<UsbDevice> devices;
        QString error;
        if (!win::usb_devices(vid, pid, &devices, &error)) throw PlatformError(QStringLiteral("OSError"), error);
        return devices;
#else
        Q_UNUSED(vid);
        Q_UNUSED(pid);
        return std::nullopt;
#endif
    }

    std::optional<bool> usb_device_present(quint16 vid, quint16 pid) const override {
#ifdef Q_OS_WIN
        bool present = false;
        QString error;
        if (!win::usb_device_present(vid, pid, &present, &error)) throw PlatformError(QStringLiteral("OSError"), error);
        return present;
#else
        Q_UNUSED(vid);
        Q_UNUSED(pid);
        return std::nullopt;
#endif
    }

#ifdef Q_OS_WIN
    static void add_profile_variables(QProcessEnvironment& variables) {
        const auto add = [&variables](const QString& name, const QString& value) {
            if (!value.isEmpty()) variables.insert(name, value);
        };
        const QString profile = win::profile_folder();
        add(QStringLiteral("USERPROFILE"), profile);
        add(QStringLiteral("APPDATA"), win::roaming_app_data_folder());
        add(QStringLiteral("LOCALAPPDATA"), win::local_app_data_folder());
        // HOMEDRIVE and HOMEPATH split the profile folder as Windows sets them: "C:" and "\Users\name".
        if (profile.size() > 2 && profile.at(1) == QLatin1Char(':')) {
            add(QStringLiteral("HOMEDRIVE"), profile.left(2));
            add(QStringLiteral("HOMEPATH"), profile.mid(2));
        }
    }

    QString env(const QString& name) const override {
        // The program runs elevated, but its environment comes from whoever started it: a user who sets
        // SystemRoot or PROGRAMDATA in their profile would otherwise choose the pnputil.exe we run as
        // administrator and the folders we write. These folders are asked of the system instead.
        const auto is = [&name](const char* variable) {
            return name.compare(QLatin1String(variable), Qt::CaseInsensitive) == 0;
        };
        if (is("SystemRoot")) return win::system_windows_directory();
        if (is("PROGRAMDATA")) return win::program_data_folder();
        if (is("LOCALAPPDATA")) return win::local_app_data_folder();
        if (is("ProgramFiles")) return win::program_files_folder();
        // TEMP and APPDATA too come from the known folders: GetTempPathW and Qt read the environment.
        if (is("TEMP") || is("TMP")) return win::temp_folder();
        if (is("APPDATA")) return win::roaming_app_data_folder();
        return Platform::env(name);
    }

    QProcessEnvironment child_environment() const override {
        // The machine's own variables; what the tools need on top is asked of the system, never taken
        // from the environment the user started the program with.
        QProcessEnvironment variables = win::system_environment_block();
        const QString windows = win::system_windows_directory();
        if (!windows.isEmpty()) {
            variables.insert(QStringLiteral("SystemRoot"), windows);
            variables.insert(QStringLiteral("windir"), windows);
            // QProcess adds the program's own PATH to a block without one; the system's folders stand in
            // when the block could not be had.
            if (variables.value(QStringLiteral("PATH")).isEmpty()) {
                variables.insert(QStringLiteral("PATH"),
                                 QStringLiteral("%1\\System32;%1;%1\\System32\\Wbem;%1\\System32\\WindowsPowerShell\\v1.0\\")
                                     .arg(windows));
            }
        }
        if (!variables.contains(QStringLiteral("PROCESSOR_ARCHITECTURE"))) {
            const QString architecture = win::native_processor_architecture();
            if (!architecture.isEmpty()) variables.insert(QStringLiteral("PROCESSOR_ARCHITECTURE"), architecture);
        }
        // TEMP and TMP stay the machine's (the block gives %SystemRoot%\TEMP, where a standard user cannot
        // change what an administrator wrote), not the user's own temporary folder, which the user's
        // processes may fill with files of their choosing before an elevated tool looks there.
        if (!windows.isEmpty()) {
            for (const QString name : {QStringLiteral("TEMP"), QStringLiteral("TMP")}) {
                if (variables.value(name).isEmpty()) variables.insert(name, windows + QStringLiteral("\\Temp"));
            }
        }
        // A block made without a user token has none of the profile's variables, yet the programmer and
        // PowerShell look for their settings there: they come from the known folders, as the folders above
        // do, never from the environment the program was started with.
        add_profile_variables(variables);
        return variables;
    }
#endif

    bool is_windows() const override {
#ifdef Q_OS_WIN
        return true;
#else
        return false;
#endif
    }

    bool is_admin() const override {
#ifdef Q_OS_WIN
        return win::is_user_an_admin();
#else
        throw PlatformError(QStringLiteral("NotImplementedError"), QStringLiteral("not a Windows system"));
#endif
    }

    bool open_folder(const QString& path, QString* error) const override {
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return true;
        if (error) *error = QStringLiteral("The file manager could not be started for %1").arg(path);
        return false;
    }

#ifdef Q_OS_WIN
    bool show_file_in_folder(const QString& path, QString* error) const override {
        const QString native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
        // Explorer takes "/select,<path>" as one argument and reads the path's own quotes; a file name
        // cannot hold a quote on Windows, so one there means the path is not what it seems.
        if (native.contains(QLatin1Char('"')) || native.contains(QLatin1Char('\n')) || !QFileInfo(native).isFile()) {
            if (error) *error = QStringLiteral("No such file: %1").arg(native);
            return false;
        }
        const QString windows = win::system_windows_directory();
        if (windows.isEmpty()) return Platform::show_file_in_folder(path, error);
        // Started by its full path (the program runs elevated), with the system's environment.
        QProcess explorer;
        explorer.setProgram(windows + QStringLiteral("\\explorer.exe"));
        explorer.setNativeArguments(QStringLiteral("/select,\"%1\"").arg(native));
        explorer.setProcessEnvironment(child_environment());
        if (explorer.startDetached()) return true;
        if (error) *error = QStringLiteral("The file manager could not be started for %1").arg(native);
        return false;
    }
#endif

    QString resource_dir() const override {
        // The package installs its resource folder beside the executable; the development build copies
        // resources/ beside its executables too.
        return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("resources"));
    }

    QString name() const override { return QStringLiteral("qt"); }
};

}  // namespace

std::unique_ptr<Platform> make_qt_platform() { return std::make_unique<QtPlatform>(); }

}  // namespace orvi
