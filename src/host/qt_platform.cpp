// The product's platform: Qt's serial-port enumeration and the real operating system.
#include "host/platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QUrl>

#ifdef Q_OS_WIN
#include "host/windows_api.h"
#endif

namespace orvi {

namespace {

class QtPlatform final : public Platform {
public:
    QList<PortEntry> list_ports() const override {
        QList<PortEntry> ports;
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
            PortEntry entry{info.portName(), info.description(), std::nullopt, std::nullopt};
            if (info.hasVendorIdentifier()) entry.vid = info.vendorIdentifier();
            if (info.hasProductIdentifier()) entry.pid = info.productIdentifier();
            ports.append(entry);
        }
        return ports;
    }

    bool locate_serial_port(QSerialPort& port, const QString& device) const override {
        port.setPortName(device);
        return !device.isEmpty();
    }

#ifdef Q_OS_WIN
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
        return Platform::env(name);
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
