/*
 * Filesystem helpers that do not follow links and accept only regular files where a file is
 * expected. POSIX builds on lstat, open flags, fstat and flock; Windows hands the same calls to
 * win:: helpers. Creation is exclusive, so an existing name fails rather than being overwritten,
 * and the durable variant and flush_folder force a written file and its folder entry to disk. A
 * shared atomic counter makes a chosen number of appends fail. The folder helpers refuse a link in
 * the folder's place before they create or accept a folder.
 */
#include "host/safe_file.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include "host/windows_api.h"

#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvi::safe_file {

namespace fs = std::filesystem;

namespace {

// The path is built from the name's UTF-16 text, and std::filesystem converts it to the native
// encoding.
fs::path to_path(const QString& path) { return fs::path(path.toStdU16String()); }

// How many append_regular calls are still to fail on purpose, shared by all threads and set by
// fail_next_appends_for_testing.
std::atomic<int> g_failing_appends{0};

// Takes one injected append failure, if any is left.
bool injected_append_failure(QString* error) {
    int left = g_failing_appends.load();
    while (left > 0) {
        // The decrement succeeds only if no other thread changed the count meanwhile; on a lost
        // race `left` is reloaded and the loop tries again. With a count of 2 and three racing
        // callers, exactly two fail.
        if (g_failing_appends.compare_exchange_weak(left, left - 1)) {
            if (error) *error = QStringLiteral("The process cannot access the file because it is being used by another process.");
            return true;
        }
    }
    return false;
}

#ifndef Q_OS_WIN
QString errno_text(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

bool write_all(int fd, const QByteArray& content, QString* error) {
    const char* data = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        // write may accept fewer bytes than asked, so the loop advances by n until nothing is
        // left: 10000 bytes might go as 8192, then 1808. An interrupted call is retried without
        // moving.
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = errno_text(errno);
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}
#endif

}  // namespace

#ifndef Q_OS_WIN

bool is_regular_file(const QString& path) {
    struct stat st {};
    // lstat does not follow a final symlink, so a link to a regular file counts as not regular
    // here.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_link(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool exists_no_follow(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

std::optional<qint64> regular_file_size(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<qint64>(st.st_size);
}

bool create_exclusive(const QString& path, const QByteArray& content, QString* error) {
    // O_CREAT with O_EXCL fails when anything already has the name, a symlink included, so no
    // existing file is overwritten; O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = errno_text(errno);
        return false;
    }
    // A failed write leaves the partly written file in place; the caller gets false and the error
    // text.
    const bool ok = write_all(fd, content, error);
    ::close(fd);
    return ok;
}

bool create_exclusive_durable(const QString& path, const QByteArray& content, QString* error) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = errno_text(errno);
        return false;
    }
    bool ok = write_all(fd, content, error);
    // fsync runs before close, so a true result means the content is on disk. The folder's entry
    // for the new name needs flush_folder as well.
    if (ok && ::fsync(fd) != 0) {
        if (error) *error = errno_text(errno);
        ok = false;
    }
    ::close(fd);
    return ok;
}

bool flush_folder(const QString& path, QString* error) {
    // O_DIRECTORY makes the open fail unless the path is a folder. An fsync on the folder's
    // descriptor commits its entries, such as a newly created or renamed file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno_text(errno);
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok && error) *error = errno_text(errno);
    ::close(fd);
    return ok;
}

std::optional<QByteArray> read_regular(const QString& path, qint64 max_bytes, QString* error) {
    // O_NONBLOCK keeps a planted FIFO from blocking the open; fstat then refuses it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno_text(errno);
        return std::nullopt;
    }
    struct stat st {};
    // The descriptor is checked, not the name, so what is read is the file that passed the check.
    // If fstat fails, st stays zeroed and the message reads "not a regular file".
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > max_bytes) {
        if (error) *error = S_ISREG(st.st_mode) ? QStringLiteral("file too large") : QStringLiteral("not a regular file");
        ::close(fd);
        return std::nullopt;
    }
    QByteArray content;
    char buffer[4096];
    // The limit is tested again while reading because the file can grow after fstat. With
    // max_bytes 10 and a file grown to 5000 bytes, one 4096-byte read exceeds it, the loop ends,
    // and the check below refuses the file.
    while (content.size() <= max_bytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = errno_text(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, n);
    }
    ::close(fd);
    if (content.size() > max_bytes) {
        if (error) *error = QStringLiteral("file too large");
        return std::nullopt;
    }
    return content;
}

bool append_regular(const QString& path, const QByteArray& content, QString* error, bool* retryable) {
    // The injected failure and a failed open count as retryable; once the file is open, every
    // later failure is reported as final.
    if (retryable) *retryable = true;
    if (injected_append_failure(error)) return false;
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int code = errno;
        if (error) *error = errno_text(code);
        if (retryable) *retryable = code != ELOOP;  // ELOOP: a link in the file's place, refused for good
        return false;
    }
    if (retryable) *retryable = false;
    struct stat st {};
    // The open file is checked itself, so a FIFO or device put in the file's place is refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = QStringLiteral("not a regular file");
        ::close(fd);
        return false;
    }
    // A second name for the file (a hard link made by a user) could be any file the user cannot write.
    if (st.st_nlink > 1) {
        if (error) *error = QStringLiteral("the file has more than one name (hard link)");
        ::close(fd);
        return false;
    }
    // O_NONBLOCK only kept a planted FIFO from blocking the open; appends to a regular file never block.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // An exclusive flock makes appenders that lock the file this way wait for one another, so
    // their writes do not interleave; an interrupted wait is retried.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const bool ok = write_all(fd, content, error);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return ok;
}

bool rename_regular(const QString& from, const QString& to, QString* error) {
    // lstat is used here, so a link in the source's place is refused. rename then replaces any
    // existing file at `to` in one step.
    if (!is_regular_file(from)) {
        if (error) *error = QStringLiteral("not a regular file");
        return false;
    }
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        if (error) *error = errno_text(errno);
        return false;
    }
    return true;
}

#else  // Q_OS_WIN

bool is_regular_file(const QString& path) { return win::is_plain_file(path); }
bool is_link(const QString& path) { return win::is_reparse_point(path); }
bool exists_no_follow(const QString& path) { return win::exists_no_follow(path); }
std::optional<qint64> regular_file_size(const QString& path) { return win::plain_file_size(path); }
bool create_exclusive(const QString& path, const QByteArray& content, QString* error) {
    return win::create_exclusive(path, content, error);
}

namespace {

// FlushFileBuffers on a handle opened without following a reparse point. A folder needs
// FILE_FLAG_BACKUP_SEMANTICS to be opened at all, and write access for its flush (NTFS then writes the
// folder's entries, a rename into it included); the program runs elevated.
bool flush_handle_of(const QString& path, bool folder, QString* error) {
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, not its target. The sharing flags let the
    // open succeed while other handles to the same file or folder stay open.
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error) *error = QStringLiteral("cannot open %1 to flush it (error %2)").arg(path).arg(GetLastError());
        return false;
    }
    const bool ok = FlushFileBuffers(handle) != 0;
    if (!ok && error) *error = QStringLiteral("cannot flush %1 (error %2)").arg(path).arg(GetLastError());
    CloseHandle(handle);
    return ok;
}

}  // namespace

bool create_exclusive_durable(const QString& path, const QByteArray& content, QString* error) {
    // The file is created and written first, then reopened by name to flush it. If the flush
    // fails, false is returned with the file already in place.
    if (!win::create_exclusive(path, content, error)) return false;
    return flush_handle_of(path, /*folder=*/false, error);
}

bool flush_folder(const QString& path, QString* error) { return flush_handle_of(path, /*folder=*/true, error); }
std::optional<QByteArray> read_regular(const QString& path, qint64 max_bytes, QString* error) {
    return win::read_plain_file(path, max_bytes, error);
}
bool append_regular(const QString& path, const QByteArray& content, QString* error, bool* retryable) {
    if (retryable) *retryable = true;
    // retryable starts true for the injected failure; win::append_plain_file may change it for a
    // real failure.
    if (injected_append_failure(error)) return false;
    return win::append_plain_file(path, content, error, retryable);
}
bool rename_regular(const QString& from, const QString& to, QString* error) {
    if (!is_regular_file(from)) {
        if (error) *error = QStringLiteral("not a regular file");
        return false;
    }
    return win::replace_file(from, to, error);
}

#endif

// A zero or negative count clears any injected failures still pending.
void fail_next_appends_for_testing(int count) { g_failing_appends.store(count > 0 ? count : 0); }

bool remove_tree_no_follow(const QString& path, QString* error) {
    // A path that is not there counts as already removed.
    if (!exists_no_follow(path)) return true;
    std::error_code ec;
    // QFileInfo::isDir follows links, so the link test comes first; only a real folder is
    // descended into.
    if (is_link(path) || !QFileInfo(path).isDir()) {
        // A link (or junction) is removed itself; what it points to is left alone.
#ifdef Q_OS_WIN
        if (!win::remove_link_or_file(path, error)) return false;
        return true;
#else
        // fs::remove on a symlink removes the link, not its target. Its error goes into ec, which
        // is checked below.
        fs::remove(to_path(path), ec);
#endif
    } else {
        const QDir dir(path);
        // Hidden and system entries are listed too, so the folder is empty before its own removal.
        // The first entry that fails stops the walk, and its error is the one kept.
        const auto entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : entries) {
            if (!remove_tree_no_follow(dir.filePath(name), error)) return false;
        }
        fs::remove(to_path(path), ec);
    }
    if (ec) {
        if (error) *error = QString::fromStdString(ec.message());
        return false;
    }
    return true;
}

bool make_shared_dir(const QString& path, QString* error) {
    // Tested before QFileInfo::isDir, which would follow a link to a folder somewhere else.
    if (is_link(path)) {
        if (error) *error = QStringLiteral("%1 is a link").arg(path);
        return false;
    }
#ifdef Q_OS_WIN
    // Any user may create folders in ProgramData and owns what they make: a folder made before our first
    // run could be swapped for a junction after our checks, or hold files of the user's choosing.
    if (QFileInfo(path).isDir()) return win::adopt_protected_directory(path, error);
    bool already_exists = false;
    // already_exists tells a name taken by someone else apart from other creation failures.
    if (win::create_protected_directory(path, &already_exists, error)) return true;
    // Made by someone else between the look and the creation: the same checks as for any existing one.
    return already_exists && win::adopt_protected_directory(path, error);
#else
    // On POSIX no ownership or permission check is made; the folder is created as make_dirs
    // creates it.
    return make_dirs(path, error);
#endif
}

bool use_maker_shared_dir(const QString& path, QString* error) {
    if (is_link(path)) {
        if (error) *error = QStringLiteral("%1 is a link").arg(path);
        return false;
    }
#ifdef Q_OS_WIN
    // An existing folder must pass check_trusted_directory; a missing one is created as an owned
    // folder. A folder made by someone else during the attempt gets the same check.
    if (QFileInfo(path).isDir()) return win::check_trusted_directory(path, error);
    bool already_exists = false;
    if (win::create_owned_directory(path, &already_exists, error)) return true;
    return already_exists && win::check_trusted_directory(path, error);
#else
    return make_dirs(path, error);
#endif
}

bool make_dirs(const QString& path, QString* error) {
    if (is_link(path)) {
        if (error) *error = QStringLiteral("%1 is a link").arg(path);
        return false;
    }
    // A folder that already exists is accepted as it is.
    if (QFileInfo(path).isDir()) return true;
    std::error_code ec;
    fs::create_directories(to_path(path), ec);
    // Success needs both no error and a folder at the name afterward, so a name left as something
    // else fails with a message of its own.
    if (ec || !QFileInfo(path).isDir()) {
        if (error) *error = ec ? QString::fromStdString(ec.message()) : QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    return true;
}

}  // namespace orvi::safe_file
