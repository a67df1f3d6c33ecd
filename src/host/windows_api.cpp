// Windows-only: compiled to nothing elsewhere.
#include "host/windows_api.h"

#ifdef Q_OS_WIN

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include "host/windows_tools.h"

#include <aclapi.h>
#include <cfgmgr32.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>
#include <userenv.h>
#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>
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

bool hold_running_mutex() {
    // Kept open on purpose: the process's end closes it, whatever way the process ends.
    for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
        const std::wstring name = std::wstring(space) + RUNNING_MUTEX_NAME;
        if (CreateMutexW(nullptr, FALSE, name.c_str()) != nullptr) return true;
    }
    return false;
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
QString roaming_app_data_folder() { return known_folder(FOLDERID_RoamingAppData); }
QString profile_folder() { return known_folder(FOLDERID_Profile); }

QString temp_folder() {
    const QString local = local_app_data_folder();
    return local.isEmpty() ? QString() : local + QStringLiteral("\\Temp");
}

QProcessEnvironment system_environment_block() {
    QProcessEnvironment result;
    void* block = nullptr;
    if (!CreateEnvironmentBlock(&block, nullptr, FALSE) || !block) return result;
    // NUL-terminated NAME=value entries, ended by an empty one. Names such as "=C:" start with '='.
    for (const wchar_t* entry = static_cast<const wchar_t*>(block); *entry; entry += wcslen(entry) + 1) {
        const QString text = QString::fromWCharArray(entry);
        const qsizetype equals = text.indexOf(QLatin1Char('='), 1);
        if (equals > 0) result.insert(text.left(equals), text.mid(equals + 1));
    }
    DestroyEnvironmentBlock(block);
    return result;
}

QString native_processor_architecture() {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return QStringLiteral("AMD64");
    case PROCESSOR_ARCHITECTURE_ARM64: return QStringLiteral("ARM64");
    case PROCESSOR_ARCHITECTURE_INTEL: return QStringLiteral("x86");
    default: return {};
    }
}

namespace {

// P: not inherited from ProgramData, where every user may create folders and owns what they create.
// OICI: the rules pass on to the folders and files below. FA: full control for Administrators (BA)
// and SYSTEM (SY); 0x1200a9 (read, list and traverse) for Users (BU).
constexpr const wchar_t* PROTECTED_DACL_SDDL = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
// The same with Administrators as the owner: without it the owner is whatever the token makes it, which
// with UAC off or on the built-in Administrator account is the user, whose folder the next run refuses.
constexpr const wchar_t* PROTECTED_FOLDER_SDDL =
    L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

bool is_admin_or_system(PSID sid) {
    return sid && (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid));
}

}  // namespace

bool create_protected_directory(const QString& path, bool* already_exists, QString* error) {
    if (already_exists) *already_exists = false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(PROTECTED_FOLDER_SDDL, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        if (error) *error = last_error_text();
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    const BOOL made = CreateDirectoryW(wide(path).c_str(), &attributes);
    const DWORD code = GetLastError();
    LocalFree(descriptor);
    if (!made) {
        if (code == ERROR_ALREADY_EXISTS && already_exists) *already_exists = true;
        SetLastError(code);
        if (error) *error = last_error_text();
        return false;
    }
    return true;
}

bool create_owned_directory(const QString& path, bool* already_exists, QString* error) {
    if (already_exists) *already_exists = false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // An owner and no access list: the folder inherits its permissions from its parent.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BA", SDDL_REVISION_1, &descriptor, nullptr)) {
        if (error) *error = last_error_text();
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    const BOOL made = CreateDirectoryW(wide(path).c_str(), &attributes);
    const DWORD code = GetLastError();
    LocalFree(descriptor);
    if (!made) {
        if (code == ERROR_ALREADY_EXISTS && already_exists) *already_exists = true;
        SetLastError(code);
        if (error) *error = last_error_text();
        return false;
    }
    return true;
}

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Opens `path` without following a reparse point and checks that it is a real folder. The one handle then
// answers every further question and takes any new permissions, so a folder swapped for a junction between
// the checks is never read or changed through it. Empty, with `error` set, when it is not such a folder.
UniqueHandle open_real_folder(const QString& path, DWORD access, QString* error) {
    HANDLE folder = CreateFileW(wide(path).c_str(), access | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        if (error) *error = last_error_text();
        return {};
    }
    UniqueHandle handle(folder);
    BY_HANDLE_FILE_INFORMATION info{};
    QString problem;
    if (!GetFileInformationByHandle(folder, &info)) {
        problem = last_error_text();
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        problem = QStringLiteral("%1 is a link").arg(path);
    } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        problem = QStringLiteral("%1 is not a folder").arg(path);
    }
    if (problem.isEmpty()) return handle;
    if (error) *error = problem;
    return {};
}

}  // namespace

bool check_trusted_directory(const QString& path, QString* error) {
    const UniqueHandle folder = open_real_folder(path, READ_CONTROL, error);
    if (!folder) return false;
    const auto fail = [&](const QString& text) {
        if (error) *error = text;
        return false;
    };
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR current = nullptr;
    if (GetSecurityInfo(folder.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &current) != ERROR_SUCCESS) {
        return fail(QStringLiteral("%1: its owner cannot be read").arg(path));
    }
    const bool trusted_owner = is_admin_or_system(owner);
    LocalFree(current);
    if (!trusted_owner) return fail(QStringLiteral("%1 is not owned by Administrators or SYSTEM").arg(path));
    return true;
}

bool adopt_protected_directory(const QString& path, QString* error) {
    const UniqueHandle folder = open_real_folder(path, READ_CONTROL | WRITE_DAC, error);
    if (!folder) return false;
    const auto fail = [&](const QString& text) {
        if (error) *error = text;
        return false;
    };
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR current = nullptr;
    if (GetSecurityInfo(folder.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &current) != ERROR_SUCCESS) {
        return fail(QStringLiteral("%1: its permissions cannot be read").arg(path));
    }
    const bool trusted_owner = is_admin_or_system(owner);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool is_protected = GetSecurityDescriptorControl(current, &control, &revision) && (control & SE_DACL_PROTECTED);
    LocalFree(current);
    if (!trusted_owner) return fail(QStringLiteral("%1 is not owned by Administrators or SYSTEM").arg(path));
    if (is_protected) return true;
    // Ours by its owner, but its permissions come from ProgramData, where Users may create files: a
    // record planted there would be read as ours. The protected permissions replace the inherited ones.
    PSECURITY_DESCRIPTOR wanted = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(PROTECTED_DACL_SDDL, SDDL_REVISION_1, &wanted, nullptr)) {
        return fail(last_error_text());
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL wanted_dacl = nullptr;
    DWORD result = ERROR_INVALID_SECURITY_DESCR;
    if (GetSecurityDescriptorDacl(wanted, &present, &wanted_dacl, &defaulted) && present) {
        result = SetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 wanted_dacl, nullptr);
    }
    LocalFree(wanted);
    if (result != ERROR_SUCCESS) {
        SetLastError(result);
        return fail(last_error_text());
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
    const bool trusted = is_admin_or_system(owner);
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

bool usb_device_present(quint16 vid, quint16 pid, bool* present, QString* error) {
    // Only devices that are present now, enumerated by the USB bus driver. The list can grow between the
    // size query and the list itself (a device arriving); then both are asked again.
    const ULONG flags = CM_GETIDLIST_FILTER_ENUMERATOR | CM_GETIDLIST_FILTER_PRESENT;
    for (int attempt = 0; attempt < 5; ++attempt) {
        ULONG length = 0;
        CONFIGRET cr = CM_Get_Device_ID_List_SizeW(&length, L"USB", flags);
        if (cr != CR_SUCCESS) {
            if (error) *error = QStringLiteral("CM_Get_Device_ID_List_SizeW failed (CONFIGRET 0x%1)").arg(cr, 0, 16);
            return false;
        }
        std::vector<wchar_t> ids(static_cast<size_t>(length) + 2, L'\0');
        cr = CM_Get_Device_ID_ListW(L"USB", ids.data(), static_cast<ULONG>(ids.size()), flags);
        if (cr == CR_BUFFER_SMALL) continue;
        if (cr != CR_SUCCESS) {
            if (error) *error = QStringLiteral("CM_Get_Device_ID_ListW failed (CONFIGRET 0x%1)").arg(cr, 0, 16);
            return false;
        }
        // A list of NUL-terminated ids, ended by an empty one.
        *present = false;
        for (const wchar_t* id = ids.data(); id < ids.data() + ids.size() && *id; id += wcslen(id) + 1) {
            if (usb_instance_id_matches(QString::fromWCharArray(id), vid, pid)) {
                *present = true;
                break;
            }
        }
        return true;
    }
    if (error) *error = QStringLiteral("the device list kept changing");
    return false;
}

namespace {

// The present devices enumerated by USB (devices and interfaces), or false with `error`.
bool present_usb_ids(QStringList* ids_out, QString* error) {
    const ULONG flags = CM_GETIDLIST_FILTER_ENUMERATOR | CM_GETIDLIST_FILTER_PRESENT;
    for (int attempt = 0; attempt < 5; ++attempt) {
        ULONG length = 0;
        CONFIGRET cr = CM_Get_Device_ID_List_SizeW(&length, L"USB", flags);
        if (cr != CR_SUCCESS) {
            if (error) *error = QStringLiteral("CM_Get_Device_ID_List_SizeW failed (CONFIGRET 0x%1)").arg(cr, 0, 16);
            return false;
        }
        std::vector<wchar_t> ids(static_cast<size_t>(length) + 2, L'\0');
        cr = CM_Get_Device_ID_ListW(L"USB", ids.data(), static_cast<ULONG>(ids.size()), flags);
        if (cr == CR_BUFFER_SMALL) continue;
        if (cr != CR_SUCCESS) {
            if (error) *error = QStringLiteral("CM_Get_Device_ID_ListW failed (CONFIGRET 0x%1)").arg(cr, 0, 16);
            return false;
        }
        ids_out->clear();
        for (const wchar_t* id = ids.data(); id < ids.data() + ids.size() && *id; id += wcslen(id) + 1) {
            ids_out->append(QString::fromWCharArray(id));
        }
        return true;
    }
    if (error) *error = QStringLiteral("the device list kept changing");
    return false;
}

// DEVPKEY_Device_LocationPaths (devpkey.h), defined here rather than through initguid.h, which would define
// every device property key in this file.
const DEVPROPKEY LOCATION_PATHS_KEY = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 37};

// The first of a devnode's location paths, or an empty text.
QString devnode_location(DEVINST devinst) {
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    CONFIGRET cr = CM_Get_DevNode_PropertyW(devinst, &LOCATION_PATHS_KEY, &type, nullptr, &size, 0);
    if (cr != CR_BUFFER_SMALL || size == 0) return {};
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    size = static_cast<ULONG>(buffer.size() * sizeof(wchar_t));
    cr = CM_Get_DevNode_PropertyW(devinst, &LOCATION_PATHS_KEY, &type,
                                  reinterpret_cast<PBYTE>(buffer.data()), &size, 0);
    if (cr != CR_SUCCESS || (type != DEVPROP_TYPE_STRING_LIST && type != DEVPROP_TYPE_STRING)) return {};
    return QString::fromWCharArray(buffer.data());  // the first string of the list
}

bool locate_devnode(const QString& instance_id, DEVINST* devinst) {
    std::wstring id = instance_id.toStdWString();
    return CM_Locate_DevNodeW(devinst, id.data(), CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS;
}

// The PortName a devnode's hardware key holds, or an empty text.
QString devnode_port_name(DEVINST devinst) {
    HKEY key = nullptr;
    if (CM_Open_DevNode_Key(devinst, KEY_QUERY_VALUE, 0, RegDisposition_OpenExisting, &key, CM_REGISTRY_HARDWARE) !=
        CR_SUCCESS) {
        return {};
    }
    wchar_t value[64] = {};
    DWORD type = 0;
    DWORD size = sizeof(value) - sizeof(wchar_t);
    const LSTATUS status =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return {};
    return QString::fromWCharArray(value);
}

}  // namespace

bool usb_devices(quint16 vid, quint16 pid, QList<UsbDevice>* devices, QString* error) {
    QStringList ids;
    if (!present_usb_ids(&ids, error)) return false;
    const QString prefix = QStringLiteral("USB\\VID_%1&PID_%2\\")
                               .arg(vid, 4, 16, QLatin1Char('0'))
                               .arg(pid, 4, 16, QLatin1Char('0'));
    devices->clear();
    for (const QString& id : ids) {
        // The device itself: USB\VID_x&PID_y\<serial>; interfaces carry &MI_xx before the last backslash.
        if (!id.startsWith(prefix, Qt::CaseInsensitive)) continue;
        UsbDevice device{id, {}, id.mid(prefix.size())};
        DEVINST devinst = 0;
        if (locate_devnode(id, &devinst)) device.location = devnode_location(devinst);
        devices->append(device);
    }
    return true;
}

QString usb_port_location(const QString& port_name) {
    QStringList ids;
    if (port_name.isEmpty() || !present_usb_ids(&ids, nullptr)) return {};
    for (const QString& id : ids) {
        DEVINST devinst = 0;
        if (!locate_devnode(id, &devinst)) continue;
        if (devnode_port_name(devinst).compare(port_name, Qt::CaseInsensitive) != 0) continue;
        // An interface of a composite device: the location is its USB parent's.
        if (id.contains(QStringLiteral("&MI_"), Qt::CaseInsensitive)) {
            DEVINST parent = 0;
            if (CM_Get_Parent(&parent, devinst, 0) != CR_SUCCESS) return {};
            return devnode_location(parent);
        }
        return devnode_location(devinst);
    }
    return {};
}

}  // namespace orvi::win

#endif
