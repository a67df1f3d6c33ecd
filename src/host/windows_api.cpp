// Windows-only: compiled to nothing elsewhere.
#include "host/windows_api.h"

#ifdef Q_OS_WIN

#include <QDir>
#include <QProcess>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>
#include <algorithm>
#include <climits>
#include <string>
#include <windows.h>

namespace orvi::win {

namespace {

std::wstring wide(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

QString last_error_text() {
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString text = buffer ? QString::fromWCharArray(buffer).trimmed() : QStringLiteral("error %1").arg(code);
    if (buffer) LocalFree(buffer);
    return QStringLiteral("[WinError %1] %2").arg(code).arg(text);
}

DWORD attributes(const QString& path) { return GetFileAttributesW(wide(path).c_str()); }

// Opens without following a final reparse point.
HANDLE open_no_follow(const QString& path, DWORD access, DWORD disposition) {
    return CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool write_all(HANDLE file, const QByteArray& content, QString* error) {
    DWORD written = 0;
    if (!WriteFile(file, content.constData(), static_cast<DWORD>(content.size()), &written, nullptr) ||
        written != static_cast<DWORD>(content.size())) {
        if (error) *error = last_error_text();
        return false;
    }
    return true;
}

}  // namespace

void hide_console_window(QProcess& process) {
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
}

bool is_user_an_admin() { return IsUserAnAdmin() != FALSE; }

QString oem_to_unicode(QByteArrayView bytes) {
    if (bytes.isEmpty()) return {};
    // Without MB_ERR_INVALID_CHARS a byte the code page does not map becomes a replacement character
    // instead of failing the whole text.
    const int size = static_cast<int>(std::min<qsizetype>(bytes.size(), INT_MAX));
    const int needed = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, nullptr, 0);
    if (needed <= 0) return QString::fromLatin1(bytes.data(), size);
    std::wstring wide_text(static_cast<size_t>(needed), L'\0');
    const int written = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, wide_text.data(), needed);
    return QString::fromWCharArray(wide_text.data(), std::max(written, 0));
}

QString system_windows_directory() {
    // GetSystemWindowsDirectory, not GetWindowsDirectory: under Remote Desktop Services the latter may
    // name a per-user private copy of the Windows folder.
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return {};
    return QString::fromWCharArray(buffer, static_cast<int>(length));
}

namespace {
QString known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    QString result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path) {
        result = QString::fromWCharArray(path);
    }
    CoTaskMemFree(path);  // also when the call failed, as documented
    return result;
}
}  // namespace

QString program_data_folder() { return known_folder(FOLDERID_ProgramData); }
QString local_app_data_folder() { return known_folder(FOLDERID_LocalAppData); }
QString program_files_folder() { return known_folder(FOLDERID_ProgramFiles); }

bool create_protected_directory(const QString& path, QString* error) {
    // P: not inherited from ProgramData, where every user may create folders and owns what they create.
    // OICI: the rules pass on to the folders and files below. FA: full control for Administrators (BA)
    // and SYSTEM (SY); 0x1200a9 (read, list and traverse) for Users (BU).
    const wchar_t* sddl = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        if (error) *error = last_error_text();
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    const BOOL made = CreateDirectoryW(wide(path).c_str(), &attributes);
    const DWORD code = GetLastError();
    LocalFree(descriptor);
    if (!made && code != ERROR_ALREADY_EXISTS) {
        SetLastError(code);
        if (error) *error = last_error_text();
        return false;
    }
    return true;
}

bool owned_by_administrators_or_system(const QString& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring name = wide(path);
    if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool trusted = owner && (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                                   IsWellKnownSid(owner, WinLocalSystemSid));
    LocalFree(descriptor);
    return trusted;
}

bool is_reparse_point(const QString& path) {
    const DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool is_plain_file(const QString& path) {
    const DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

bool exists_no_follow(const QString& path) { return attributes(path) != INVALID_FILE_ATTRIBUTES; }

std::optional<qint64> plain_file_size(const QString& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return (static_cast<qint64>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool create_exclusive(const QString& path, const QByteArray& content, QString* error) {
    // CREATE_NEW fails when anything exists at the path, a planted link included.
    HANDLE file = open_no_follow(path, GENERIC_WRITE, CREATE_NEW);
    if (file == INVALID_HANDLE_VALUE) {
        if (error) *error = last_error_text();
        return false;
    }
    const bool ok = write_all(file, content, error);
    CloseHandle(file);
    return ok;
}

std::optional<QByteArray> read_plain_file(const QString& path, qint64 max_bytes, QString* error) {
    HANDLE file = open_no_follow(path, GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        if (error) *error = last_error_text();
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool plain = GetFileInformationByHandle(file, &info) &&
                       !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
                       GetFileType(file) == FILE_TYPE_DISK;
    const qint64 size = (static_cast<qint64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (!plain || size > max_bytes) {
        if (error) *error = plain ? QStringLiteral("file too large") : QStringLiteral("not a regular file");
        CloseHandle(file);
        return std::nullopt;
    }
    QByteArray content(static_cast<qsizetype>(size), Qt::Uninitialized);
    DWORD read = 0;
    const bool ok = size == 0 || ReadFile(file, content.data(), static_cast<DWORD>(size), &read, nullptr);
    if (!ok && error) *error = last_error_text();
    CloseHandle(file);
    if (!ok) return std::nullopt;
    content.truncate(static_cast<qsizetype>(read));
    return content;
}

bool append_plain_file(const QString& path, const QByteArray& content, QString* error, bool* open_failed) {
    // LockFileEx needs a handle with read or write access; FILE_APPEND_DATA alone is refused. Without
    // FILE_WRITE_DATA every write still lands at the end of the file.
    HANDLE file = open_no_follow(path, GENERIC_READ | FILE_APPEND_DATA, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) {
        // ERROR_SHARING_VIOLATION or ERROR_LOCK_VIOLATION: a reader holds the file without write sharing.
        if (open_failed) *open_failed = true;
        if (error) *error = last_error_text();
        return false;
    }
    if (open_failed) *open_failed = false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        if (error) *error = QStringLiteral("not a regular file");
        CloseHandle(file);
        return false;
    }
    // A second name for the file (a hard link made by a user) could be any file the user cannot write.
    if (info.nNumberOfLinks > 1) {
        if (error) *error = QStringLiteral("the file has more than one name (hard link)");
        CloseHandle(file);
        return false;
    }
    // Windows locks are mandatory: a lock on the data would block readers (Notepad, a support tool) while
    // we write. Updaters agree on one byte far beyond any real end of the file instead.
    OVERLAPPED beyond_end{};
    beyond_end.Offset = 0xFFFFFFFE;
    beyond_end.OffsetHigh = 0x7FFFFFFF;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &beyond_end)) {
        if (error) *error = last_error_text();
        CloseHandle(file);
        return false;
    }
    const bool ok = write_all(file, content, error);
    UnlockFileEx(file, 0, 1, 0, &beyond_end);
    CloseHandle(file);
    return ok;
}

bool replace_file(const QString& from, const QString& to, QString* error) {
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        if (error) *error = last_error_text();
        return false;
    }
    return true;
}

bool remove_link_or_file(const QString& path, QString* error) {
    const DWORD a = attributes(path);
    // A directory junction or directory link is removed with RemoveDirectory, which removes the link
    // itself and never touches its target.
    const bool ok = (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
                        ? RemoveDirectoryW(wide(path).c_str())
                        : DeleteFileW(wide(path).c_str());
    if (!ok && error) *error = last_error_text();
    return ok;
}

}  // namespace orvi::win

#endif
