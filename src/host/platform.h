// The seam between the program and the operating system. Everything beyond plain files goes through
// here: serial ports, child processes, environment variables, "is this Windows?", the administrator
// query and opening a folder. QtPlatform is the product; SimPlatform reads virtual hardware from a folder.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

class QProcess;
class QSerialPort;

namespace orvi {

// One enumerated serial port.
struct PortEntry {
    QString device;       // COM3
    QString description;  // STMicroelectronics Virtual COM Port (COM3)
    std::optional<quint16> vid;
    std::optional<quint16> pid;
};

// An operating-system failure reported by the platform (port listing, for example).
class PlatformError : public std::runtime_error {
public:
    PlatformError(const QString& kind, const QString& message)
        : std::runtime_error(message.toStdString()), kind_(kind), message_(message) {}
    QString kind() const { return kind_; }
    QString message() const { return message_; }

private:
    QString kind_;
    QString message_;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Serial ports in enumeration order. Throws PlatformError when the enumeration fails.
    virtual QList<PortEntry> list_ports() const = 0;
    // Points `port` at the device named `device` (COM7). Returns false when no such serial device
    // exists, in which case opening must fail as for a missing COM port.
    virtual bool locate_serial_port(QSerialPort& port, const QString& device) const = 0;

    // Child processes: a process set up to run with no console window, standard error merged into
    // standard output and the null device as its input. Create it on the thread that will use it.
    virtual std::unique_ptr<QProcess> new_process() const;

    // Environment variable, or an empty text when unset.
    virtual QString env(const QString& name) const;
    virtual QString home_dir() const;
    virtual bool is_windows() const = 0;
    // The shell's administrator query. Throws PlatformError when it cannot be answered.
    virtual bool is_admin() const = 0;
    // Opens a folder in the file manager; on failure returns false and sets `error`.
    virtual bool open_folder(const QString& path, QString* error) const = 0;
    // The folder that holds the program's resources (firmware, programmer, driver package).
    virtual QString resource_dir() const = 0;
    virtual QString name() const = 0;
};

// The process-wide platform, installed once by main() (or by a test) before anything else runs.
Platform& platform();
void set_platform(std::unique_ptr<Platform> value);

// Builds the platform the executable was compiled for ("qt" or "sim").
std::unique_ptr<Platform> make_qt_platform();
std::unique_ptr<Platform> make_sim_platform();

}  // namespace orvi
