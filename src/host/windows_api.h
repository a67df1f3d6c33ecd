// The few Windows calls that Qt does not wrap. Windows-only; every caller stands behind Q_OS_WIN.
#pragma once

#include <QtGlobal>
#ifdef Q_OS_WIN
#include "host/platform.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

class QProcess;
class QProcessEnvironment;

namespace orvi::win {

void hide_console_window(QProcess& process);  // CREATE_NO_WINDOW

// The name of the mutex the updater holds while it runs (below Global\, or Local\ where a global one
// cannot be made): the installer and the uninstaller refuse to run while it exists, so no installation
// deletes the firmware or the driver package from under a running session.
inline constexpr const wchar_t* RUNNING_MUTEX_NAME = L"Norlem.OrviUpdater.Running";
// Makes (or opens) that mutex and keeps it for the life of the process; false when neither namespace
// could be had.
bool hold_running_mutex();
bool is_user_an_admin();                      // the shell's administrator query

// Asks Plug and Play (CfgMgr32) whether a present device enumerated by USB has an instance id under
// USB\VID_{vid}&PID_{pid} (the device itself or one of its interfaces). False with `error` set when the
// query fails.
bool usb_device_present(quint16 vid, quint16 pid, bool* present, QString* error);
// Every present device enumerated by USB whose instance id is USB\VID_{vid}&PID_{pid}\<serial> (the device
// itself, not one of its interfaces), in Plug and Play's order, with its serial (the instance id's last
// part) and its location (the first of DEVPKEY_Device_LocationPaths; empty when it has none). False with
// `error` set when the query fails.
bool usb_devices(quint16 vid, quint16 pid, QList<UsbDevice>* devices, QString* error);
// The USB location of the device behind a COM port (COM7): the present USB devnode whose hardware key
// names the port (PortName), or its parent when the port is an interface of a composite device
// (USB\VID_…&PID_…&MI_xx\…). Empty when not found or not USB.
QString usb_port_location(const QString& port_name);

// Bytes in the OEM code page (what console tools write to a pipe) as text.
QString oem_to_unicode(QByteArrayView bytes);

// Folders asked of the operating system, never of the inherited environment: the elevated program must
// not take SystemRoot or PROGRAMDATA from whoever started it. Empty when the system cannot answer.
QString system_windows_directory();  // C:\Windows (the shared one, also under Remote Desktop Services)
QString program_data_folder();       // C:\ProgramData
QString local_app_data_folder();     // C:\Users\<name>\AppData\Local
QString program_files_folder();      // C:\Program Files
QString roaming_app_data_folder();   // C:\Users\<name>\AppData\Roaming
QString profile_folder();            // C:\Users\<name>
// The elevated program's own temporary folder: the known folder LocalAppData\Temp
// (where Windows points TEMP for this profile), not TEMP/TMP of the inherited environment, which
// GetTempPathW reads. Windows\SystemTemp (GetTempPath2W) is given only to SYSTEM processes and is closed
// to others, administrators included. Empty when the system cannot answer.
QString temp_folder();

// The system's variables alone: CreateEnvironmentBlock without a user token (the variables of the
// machine, none of the user's). Empty when the system cannot answer.
QProcessEnvironment system_environment_block();
// AMD64, ARM64 or x86: the machine's processor architecture as PROCESSOR_ARCHITECTURE names it for a
// native process.
QString native_processor_architecture();

// Makes a folder owned by Administrators whose ACL does not inherit from its parent: Administrators and
// SYSTEM have full control, Users may read. Fails when anything is there already (`already_exists`).
bool create_protected_directory(const QString& path, bool* already_exists, QString* error);
// Accepts an existing folder of ours: a real folder (no link or other reparse point), owned by
// Administrators or SYSTEM; when its permissions are inherited (not protected) the protected ones of
// create_protected_directory replace them. On refusal returns false and sets `error`.
bool adopt_protected_directory(const QString& path, QString* error);
// A folder shared with the maker's other software (ProgramData\Norlem): made owned by Administrators with
// the permissions it inherits from its parent, like any folder made there (its own are never protected:
// a protected access list would spread to the other software's folders below it). Fails when anything is
// there already (`already_exists`).
bool create_owned_directory(const QString& path, bool* already_exists, QString* error);
// Checks an existing shared folder without changing it: a real folder (no link or other reparse point),
// owned by Administrators or SYSTEM. Opened for reading its security only, never for changing it.
bool check_trusted_directory(const QString& path, QString* error);
// Whether the folder or file at `path` is owned by the Administrators group or by SYSTEM.
bool owned_by_administrators_or_system(const QString& path);

// File primitives that never follow reparse points (symbolic links, junctions, mount points).
bool is_plain_file(const QString& path);
bool is_reparse_point(const QString& path);
bool exists_no_follow(const QString& path);
std::optional<qint64> plain_file_size(const QString& path);
bool create_exclusive(const QString& path, const QByteArray& content, QString* error);
std::optional<QByteArray> read_plain_file(const QString& path, qint64 max_bytes, QString* error);
// `open_failed`, when given, says whether the failure came from opening the file (a sharing or lock
// violation while another program holds it): worth another try.
bool append_plain_file(const QString& path, const QByteArray& content, QString* error, bool* open_failed = nullptr);
bool replace_file(const QString& from, const QString& to, QString* error);
bool remove_link_or_file(const QString& path, QString* error);

}  // namespace orvi::win

#endif
