// The seam between the program and the operating system. Everything beyond plain files goes through
// here: serial ports, child processes, environment variables, "is this Windows?", the administrator
// query and opening a folder. QtPlatform is the product; SimPlatform reads virtual hardware from a folder.
#pragma once

#include <QList>
#include <QProcessEnvironment>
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
    // Where the device sits on USB (its hub port path: "1-1.2.3" on Linux, the first of Windows' location
    // paths) and its USB serial number; empty when unknown or not a USB device. The location does not
    // change when a box re-enumerates as its DFU device.
    QString usb_location = {};
    QString usb_serial = {};
};

// One present USB device, as Plug and Play lists it.
struct UsbDevice {
    QString instance_id;  // USB\VID_0483&PID_DF11\<serial>
    QString location;     // as PortEntry::usb_location; empty when unknown
    QString serial;       // empty when unknown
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

// The user's folders a file meant for the user goes to.
enum class UserFolder { desktop, documents };

// The port calls a USB-serial driver is known to block in: the open, a write, the close.
enum class PortCall { open, write, close };

class Platform {
public:
    virtual ~Platform() = default;

    // Serial ports in enumeration order. Throws PlatformError when the enumeration fails.
    virtual QList<PortEntry> list_ports() const = 0;
    // Points `port` at the device named `device` (COM7). Returns false when no such serial device
    // exists, in which case opening must fail as for a missing COM port.
    virtual bool locate_serial_port(QSerialPort& port, const QString& device) const = 0;
    // Runs on the port's own thread just before each such call on `device`. The product's platforms do
    // nothing here; a test platform blocks in it, as a driver can, to stand in for a call that never
    // returns.
    virtual void before_port_call(PortCall call, const QString& device) const;

    // The in-process Plug and Play query: whether a present USB device has this vendor and product id
    // (any interface of it). nullopt when the platform has no such query (the tool-based detection then
    // does the work). Throws PlatformError when the query fails.
    virtual std::optional<bool> usb_device_present(quint16 vid, quint16 pid) const;
    // Every present USB device with this vendor and product id, with its location and serial, in Plug and
    // Play's order. nullopt when the platform has no such query. Throws PlatformError when it fails.
    virtual std::optional<QList<UsbDevice>> usb_devices(quint16 vid, quint16 pid) const;

    // Child processes: a process set up to run with no console window, standard error merged into
    // standard output, the null device as its input, child_environment() as its environment and, on
    // POSIX, a process group of its own (a terminal's Ctrl-C reaches the updater alone, which then aborts
    // as the abort button does). Create it on the thread that will use it; end it with kill_process().
    virtual std::unique_ptr<QProcess> new_process() const;
    // The environment every child gets: the system's variables only, never the user's. The program runs
    // elevated, and variables the user set (COR_PROFILER, COR_ENABLE_PROFILING, PSModulePath, PATH
    // additions) would otherwise steer what its children load. Holds what the tools need: SystemRoot,
    // PROCESSOR_ARCHITECTURE, TEMP and TMP pointing at a folder the system names. On Windows the system's
    // own block (CreateEnvironmentBlock without a user token); elsewhere a stand-in with a fixed PATH.
    virtual QProcessEnvironment child_environment() const;

    // Environment variable, or an empty text when unset.
    virtual QString env(const QString& name) const;
    virtual QString home_dir() const;
    virtual bool is_windows() const = 0;
    // The shell's administrator query. Throws PlatformError when it cannot be answered.
    virtual bool is_admin() const = 0;
    // Opens a folder in the file manager; on failure returns false and sets `error`.
    virtual bool open_folder(const QString& path, QString* error) const = 0;
    // Opens the folder that holds the file `path` in the file manager with the file selected (Windows:
    // explorer /select); on failure returns false and sets `error`.
    virtual bool show_file_in_folder(const QString& path, QString* error) const;
    // The user's Desktop or Documents folder (the known folders on Windows); empty when there is none.
    virtual QString user_folder(UserFolder folder) const;
    // The folder that holds the program's resources (firmware, programmer, driver package).
    virtual QString resource_dir() const = 0;
    virtual QString name() const = 0;
};

// Kills a child started from new_process() together with everything it started (its process group on
// POSIX); a process that already ended is left alone.
void kill_process(QProcess& process);

// The process-wide platform, installed once by main() (or by a test) before anything else runs.
Platform& platform();
void set_platform(std::unique_ptr<Platform> value);

// Builds the platform the executable was compiled for ("qt" or "sim").
std::unique_ptr<Platform> make_qt_platform();
std::unique_ptr<Platform> make_sim_platform();

}  // namespace orvi
