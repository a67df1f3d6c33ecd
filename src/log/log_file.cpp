#include "log/log_file.h"

#include "host/paths.h"
#include "host/platform.h"
#include "host/safe_file.h"
#include "log/log_format.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#ifdef Q_OS_WIN
#include "host/windows_api.h"
#endif
#include <algorithm>
#include <mutex>

namespace orvi {

namespace {

std::mutex g_dir_mutex;
QString g_log_dir;

const QString LOG_SUBDIR = QStringLiteral("Norlem\\OrviUpdater\\logs");

// The log folder and the folders above it that the program makes itself (Norlem and OrviUpdater below
// the environment folder), outermost first; for any other log folder just the folder.
QStringList own_folders(const QString& dir) {
    const QString path = QDir::cleanPath(QDir::fromNativeSeparators(dir));
    const QString owned = QStringLiteral("/Norlem/OrviUpdater/logs");
    if (!path.endsWith(owned, Qt::CaseInsensitive)) return {dir};
    const QString base = path.chopped(owned.size());
    return {QDir::toNativeSeparators(base + QStringLiteral("/Norlem")),
            QDir::toNativeSeparators(base + QStringLiteral("/Norlem/OrviUpdater")), QDir::toNativeSeparators(path)};
}

QString clean(const QString& path) { return QDir::cleanPath(QDir::fromNativeSeparators(path)); }

// Whether an existing shared folder would be accepted when the log folder is made, asked without changing
// anything: a real folder, not a link, on Windows owned by Administrators or SYSTEM.
bool is_acceptable_shared_dir(const QString& path) {
    if (safe_file::is_link(path) || !QFileInfo(path).isDir()) return false;
#ifdef Q_OS_WIN
    return win::check_trusted_directory(path, nullptr);
#else
    return true;
#endif
}

}  // namespace

LogFolderKind log_folder_kind(const QString& folder) {
    const QString program_data = platform().env(QStringLiteral("PROGRAMDATA"));
    if (program_data.isEmpty()) return LogFolderKind::plain;
    const QString base = clean(program_data);
    const QString path = clean(folder);
    if (path.compare(base + QStringLiteral("/Norlem"), Qt::CaseInsensitive) == 0) return LogFolderKind::maker_shared;
    if (path.compare(base + QStringLiteral("/Norlem/OrviUpdater"), Qt::CaseInsensitive) == 0) {
        return LogFolderKind::own_protected;
    }
    return LogFolderKind::plain;
}

namespace {

// Makes the log folder one level at a time, refusing a link in the place of any folder of our own. A
// standard user can create Norlem under PROGRAMDATA before we do, as a link to any folder; followed, the
// elevated program would make its folders and write its log wherever that link points. Below PROGRAMDATA
// Norlem must be a real folder owned by Administrators or SYSTEM (its permissions are left as they are)
// and OrviUpdater is made protected; ones another user made are not used (the next candidate is).
bool make_log_folder(const QString& dir) {
    for (const QString& folder : own_folders(dir)) {
        bool made = false;
        switch (log_folder_kind(folder)) {
        case LogFolderKind::maker_shared: made = safe_file::use_maker_shared_dir(folder, nullptr); break;
        case LogFolderKind::own_protected: made = safe_file::make_shared_dir(folder, nullptr); break;
        case LogFolderKind::plain: made = safe_file::make_dirs(folder, nullptr); break;
        }
        if (!made) return false;
    }
    return true;
}

// The folder is usable when a probe file can be created in it and removed again. The probe is created
// exclusively and never through a link: the folder may be writable by standard users while we run
// elevated. A probe file left behind by an earlier run is removed first when it is a regular file.
bool probe_folder(const QString& dir) {
    if (!make_log_folder(dir)) return false;
    const QString probe = QDir(dir).filePath(QStringLiteral(".probe"));
    if (safe_file::exists_no_follow(probe)) {
        if (!safe_file::is_regular_file(probe) || !QFile::remove(probe)) return false;
    }
    if (!safe_file::create_exclusive(probe, QByteArrayLiteral("ok"), nullptr)) return false;
    return QFile::remove(probe);
}

}  // namespace

QStringList log_dir_candidates() {
    QStringList candidates;
    for (const char* name : {"PROGRAMDATA", "LOCALAPPDATA", "TEMP"}) {
        const QString base = platform().env(QString::fromLatin1(name));
        if (!base.isEmpty()) candidates.append(join_path(base, LOG_SUBDIR));
    }
    candidates.append(join_path(platform().home_dir(), LOG_SUBDIR));
    return candidates;
}

QString resolve_log_dir() {
    const QStringList candidates = log_dir_candidates();
    for (const QString& dir : candidates) {
        if (probe_folder(dir)) return dir;
    }
    return candidates.last();
}

QString peek_log_dir() {
    const QStringList candidates = log_dir_candidates();
    for (const QString& dir : candidates) {
        const QStringList folders = own_folders(dir);
        const QString base = QFileInfo(clean(folders.first())).path();
        if (!QFileInfo(base).isDir()) continue;
        // Each existing folder as the making would take it: our shared ones below PROGRAMDATA also by their
        // owner (read, never changed).
        const bool usable = std::all_of(folders.begin(), folders.end(), [](const QString& folder) {
            if (!safe_file::exists_no_follow(folder)) return true;
            if (log_folder_kind(folder) != LogFolderKind::plain) return is_acceptable_shared_dir(folder);
            return !safe_file::is_link(folder) && QFileInfo(folder).isDir();
        });
        if (usable) return dir;
    }
    return candidates.last();
}

QString log_dir() {
    std::lock_guard lock(g_dir_mutex);
    return g_log_dir;
}

QString log_file() { return QDir(log_dir()).filePath(LOG_FILE_NAME); }

void set_log_dir(const QString& dir) {
    std::lock_guard lock(g_dir_mutex);
    g_log_dir = QDir::toNativeSeparators(dir);
}

bool ensure_log_dir() { return make_log_folder(log_dir()); }

void rotate_log_if_needed() {
    const QString file = log_file();
    const auto size = safe_file::regular_file_size(file);
    if (!size || *size < LOG_MAX_BYTES) return;
    const auto copy = [&file](int n) { return QStringLiteral("%1.%2").arg(file).arg(n); };
    // Only regular files move; a planted link anywhere stops the rotation, and the write then goes on.
    if (safe_file::exists_no_follow(copy(LOG_KEEP))) {
        if (!safe_file::is_regular_file(copy(LOG_KEEP)) || !QFile::remove(copy(LOG_KEEP))) return;
    }
    for (int n = LOG_KEEP - 1; n >= 1; --n) {
        if (safe_file::exists_no_follow(copy(n)) && !safe_file::rename_regular(copy(n), copy(n + 1), nullptr)) return;
    }
    safe_file::rename_regular(file, copy(1), nullptr);
}

bool write_log_file(const QStringList& entries) {
    const QByteArray bytes = encode_log_entries(entries);
    // A reader holding the file without write sharing (a spreadsheet, a backup or virus scan) makes the
    // open fail for a moment; the write is tried again until LOG_WRITE_RETRY_MS has passed.
    const QDeadlineTimer deadline(LOG_WRITE_RETRY_MS);
    while (true) {
        bool retryable = false;  // a folder that cannot be made is no passing state
        if (ensure_log_dir()) {
            rotate_log_if_needed();
            if (safe_file::append_regular(log_file(), bytes, nullptr, &retryable)) return true;
        }
        if (!retryable) return false;  // a refused link or a failed write: another try changes nothing
        const qint64 left = deadline.remainingTime();
        if (left <= 0) return false;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, LOG_WRITE_RETRY_PAUSE_MS)));
    }
}

void put_back_log_entries(QStringList& buffer, QStringList taken) {
    taken.append(buffer);
    buffer.swap(taken);
}

}  // namespace orvi
