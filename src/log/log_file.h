// The log file: its folder (probed for write access once at start-up), rotation by size, and appends.
#pragma once

#include <QString>
#include <QStringList>

namespace orvi {

inline constexpr qint64 LOG_MAX_BYTES = 5242880;  // 5 MiB
inline constexpr int LOG_KEEP = 5;
// How long a failed append is tried again, and the pause between tries.
inline constexpr qint64 LOG_WRITE_RETRY_MS = 1000;
inline constexpr qint64 LOG_WRITE_RETRY_PAUSE_MS = 50;
inline const QString LOG_FILE_NAME = QStringLiteral("orvi_updater.log");

// Candidate folders in order: PROGRAMDATA, LOCALAPPDATA, TEMP (each only when set and not empty), then
// the user's home folder, each followed by Norlem\OrviUpdater\logs.
QStringList log_dir_candidates();
// The first candidate where a folder can be made and a probe file created exclusively (never through a
// link) and deleted; the last candidate when none works. Norlem, OrviUpdater and logs must be real
// folders: a link in the place of any of them makes the candidate unusable.
QString resolve_log_dir();
// The candidate resolve_log_dir() would choose, found without making or writing anything (for the PC
// check, which reports the PC as it was found): the first whose folders of ours that exist are real
// folders and whose base folder exists. Whether a file can be made there is not tried.
QString peek_log_dir();

// What the program may do with a folder on the way to its log folder. Below PROGRAMDATA, a folder every
// user may write: Norlem is shared with the maker's other software, so it is checked (a real folder owned
// by Administrators or SYSTEM) and its permissions are never changed, as a protected access list would
// spread to everything below it; Norlem\OrviUpdater is the program's own and gets protected permissions.
// Everywhere else a folder is simply made.
enum class LogFolderKind { plain, maker_shared, own_protected };
LogFolderKind log_folder_kind(const QString& folder);

// LOG_DIR and LOG_FILE, fixed for the life of the process once main() has set them.
QString log_dir();
QString log_file();
void set_log_dir(const QString& dir);

// Makes LOG_DIR with its parents, refusing a link in the place of any of the program's own folders.
bool ensure_log_dir();
// Rotates when the log file is a regular file of at least LOG_MAX_BYTES; errors stop it silently.
void rotate_log_if_needed();
// Appends the entries (after rotation) in one write, trying again for LOG_WRITE_RETRY_MS when it fails
// (another program holding the file). Returns false when nothing was written: the folder could not be
// made, the file could not be opened or written, or the file is a link or other non-regular file.
bool write_log_file(const QStringList& entries);
// After a failed write: puts the taken entries back in front of what was buffered since, so the next
// flush writes them first, in their order.
void put_back_log_entries(QStringList& buffer, QStringList taken);

}  // namespace orvi
