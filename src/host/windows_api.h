// The few Windows calls that Qt does not wrap. Windows-only; every caller stands behind Q_OS_WIN.
#pragma once

#include <QtGlobal>
#ifdef Q_OS_WIN

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

class QProcess;

namespace orvi::win {

void hide_console_window(QProcess& process);  // CREATE_NO_WINDOW
bool is_user_an_admin();                      // the shell's administrator query

// Bytes in the OEM code page (what console tools write to a pipe) as text.
QString oem_to_unicode(QByteArrayView bytes);

// Folders asked of the operating system, never of the inherited environment: the elevated program must
// not take SystemRoot or PROGRAMDATA from whoever started it. Empty when the system cannot answer.
QString system_windows_directory();  // C:\Windows (the shared one, also under Remote Desktop Services)
QString program_data_folder();       // C:\ProgramData
QString local_app_data_folder();     // C:\Users\<name>\AppData\Local
QString program_files_folder();      // C:\Program Files

// Makes a folder whose ACL does not inherit from its parent: Administrators and SYSTEM have full control,
// Users may read. An existing folder is left as it is.
bool create_protected_directory(const QString& path, QString* error);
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
