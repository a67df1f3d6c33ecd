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

// File primitives that never follow reparse points (symbolic links, junctions, mount points).
bool is_plain_file(const QString& path);
bool is_reparse_point(const QString& path);
bool exists_no_follow(const QString& path);
std::optional<qint64> plain_file_size(const QString& path);
bool create_exclusive(const QString& path, const QByteArray& content, QString* error);
bool append_plain_file(const QString& path, const QByteArray& content, QString* error);
bool replace_file(const QString& from, const QString& to, QString* error);
bool remove_link_or_file(const QString& path, QString* error);

}  // namespace orvi::win

#endif
