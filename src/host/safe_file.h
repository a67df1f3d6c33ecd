// File operations for folders that a standard user can write while the program runs elevated
// (the log folder under PROGRAMDATA, the driver copy under LOCALAPPDATA). None of them follows a link,
// junction or other reparse point planted there: a planted link is refused, or removed itself.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace orvi::safe_file {

// Whether `path` is a plain regular file (not a link, not a reparse point, not a folder).
bool is_regular_file(const QString& path);
// Whether `path` is a link, junction or other reparse point (dangling ones included).
bool is_link(const QString& path);
// Whether anything exists at `path`, links included (dangling ones too).
bool exists_no_follow(const QString& path);
// Size of a regular file, never following a link; nullopt when it is not a regular file.
std::optional<qint64> regular_file_size(const QString& path);

// Creates a new file exclusively (fails when anything, a link included, is already there) and writes
// `content`. On failure returns false and sets `error`.
bool create_exclusive(const QString& path, const QByteArray& content, QString* error);
// The same, and the file's content is on the disk when it returns (not only in the system's cache): a
// crash or a power loss right after leaves the whole file. Combine with flush_folder() after a rename.
bool create_exclusive_durable(const QString& path, const QByteArray& content, QString* error);
// Puts a folder's entries (a file renamed into it, or removed from it) on the disk. On failure returns
// false and sets `error`; what was renamed or removed stays so either way.
bool flush_folder(const QString& path, QString* error);

// Reads a regular file of at most `max_bytes`, never through a link or reparse point: a link, a folder,
// a device or a larger file there gives nullopt with `error` set.
std::optional<QByteArray> read_regular(const QString& path, qint64 max_bytes, QString* error);

// Appends `content` to the file at `path` in one write, creating it when missing, but only when the file
// is a regular file with one name: a link, a reparse point or a file with a second (hard-linked) name
// there is refused. Concurrent appenders (two updaters sharing
// a log folder) are serialised by an exclusive lock on the file, so each call's bytes land whole.
// `retryable`, when given, says whether a failure came from opening the file (a reader that opened it
// without write sharing, such as a spreadsheet, a backup or virus scan, makes the open fail with a
// sharing violation on Windows): worth another try, unlike a refused link or a failed write.
bool append_regular(const QString& path, const QByteArray& content, QString* error, bool* retryable = nullptr);
// Tests: the next `count` appends fail at the open as if another program held the file without write
// sharing (POSIX cannot refuse an open that way). Zero ends it.
void fail_next_appends_for_testing(int count);

// Renames a regular file, replacing the target. Refuses when `from` is not a regular file.
bool rename_regular(const QString& from, const QString& to, QString* error);

// Removes `path`: a regular file or a link is removed itself; a real folder is removed with its contents,
// where every link or junction found inside is removed itself and never followed.
bool remove_tree_no_follow(const QString& path, QString* error);

// Creates a folder with its parents (an existing one is fine). Refuses when `path` itself is a link.
bool make_dirs(const QString& path, QString* error);
// One folder of ours in a folder that every user may write (ProgramData): its parent must exist. On
// Windows it is made owned by Administrators with a protected ACL (Administrators and SYSTEM full
// control, users read); an existing one (also one that appeared while it was being made) is refused when
// it is a link or not owned by Administrators or SYSTEM, and is given the protected ACL when its own is
// inherited. Refuses a link.
bool make_shared_dir(const QString& path, QString* error);
// A folder shared with the maker's other software in a folder every user may write (ProgramData\Norlem):
// its parent must exist. On Windows a missing one is made owned by Administrators with the permissions it
// inherits; an existing one (also one that appeared while it was being made) is refused when it is a link,
// not a folder, or not owned by Administrators or SYSTEM, and its permissions are never changed. Refuses
// a link.
bool use_maker_shared_dir(const QString& path, QString* error);

}  // namespace orvi::safe_file
