#include "platform/native.h"

#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <cstring>

namespace redisc {

namespace {
// FILETIME counts 100 ns from 1601; ours count ns from 1970.
std::int64_t unix_ns(std::int64_t ticks) { return (ticks - 116444736000000000LL) * 100; }
std::int64_t unix_ns(const FILETIME& t) {
    return unix_ns(static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime));
}

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};
}  // namespace

std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::wstring wide_path(std::string_view utf8) {
    std::wstring path = to_wide(utf8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    // Names up to the old limit go as they are (relative ones stay relative);
    // a longer one is made absolute and given the prefix that lifts the limit
    // (which also turns off the system's own handling of "." and "..", done
    // here by GetFullPathNameW first).
    if (path.size() < MAX_PATH - 12) return path;
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(got);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string system_error_text(int code) {
    // The words a user of the command line reads on every system for the
    // common faults; the system's own text for the rest.
    switch (static_cast<DWORD>(code)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "No such file or directory";
        case ERROR_ACCESS_DENIED:
            return "Permission denied";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            return "the file is open in another program";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "No space left on device";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return "File exists";
        case ERROR_FILENAME_EXCED_RANGE:
            return "File name too long";
        case ERROR_INVALID_NAME:
            return "the name is not allowed on Windows";
        case ERROR_DIRECTORY:
            return "Is a directory";
        case ERROR_WRITE_PROTECT:
            return "Read-only file system";
        default:
            break;
    }
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                                   reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words = n != 0 ? to_utf8(std::wstring_view(text, n)) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.' || words.back() == ' '))
        words.pop_back();
    return words;
}

int last_system_error() { return static_cast<int>(GetLastError()); }

std::optional<FileStatus> file_status(const std::string& path) {
    // Opened for its attributes alone and shared every way: looking never
    // stands in another program's way. A folder opens with backup semantics.
    const Handle file(CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.ok()) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.h, &info)) return std::nullopt;
    FileStatus status;
    status.id = {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    const DWORD type = GetFileType(file.h);
    status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Folder
                  : type == FILE_TYPE_DISK                          ? FileKind::Regular
                                                                    : FileKind::Other;
    status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status.modified_ns = unix_ns(info.ftLastWriteTime);
    FILE_BASIC_INFO basic{};
    status.changed_ns = GetFileInformationByHandleEx(file.h, FileBasicInfo, &basic, sizeof basic)
                            ? unix_ns(basic.ChangeTime.QuadPart)
                            : status.modified_ns;
    return status;
}

std::optional<FileId> file_id(const std::string& path) {
    const std::optional<FileStatus> status = file_status(path);
    if (!status) return std::nullopt;
    return status->id;
}

std::tm local_time(std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

std::int64_t wall_clock_ns() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return unix_ns(now);
}

std::optional<std::string> removal_refused(const std::string& file) {
    const std::wstring name = wide_path(file);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return std::string("the file is read-only");
    // A file another program holds open without letting others delete it
    // cannot be opened for deletion: ask that now, before anything is removed.
    const Handle probe(CreateFileW(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.ok()) return system_error_text(static_cast<int>(GetLastError()));
    return std::nullopt;
}

bool remove_file(const std::string& path) { return DeleteFileW(wide_path(path).c_str()) != 0; }

void remove_file_at_exit(const char* path) noexcept {
    wchar_t wide[32768];
    const int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 32768);
    if (n > 0) DeleteFileW(wide);
}

bool replace_file(const std::string& from, const std::string& to) {
    const std::wstring target = wide_path(to);
    if (MoveFileExW(wide_path(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // A file another program holds open cannot be replaced; the system says
    // only "access denied", so ask which it is.
    DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED) {
        const Handle probe(CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!probe.ok() && GetLastError() == ERROR_SHARING_VIOLATION) err = ERROR_SHARING_VIOLATION;
    }
    SetLastError(err);
    return false;
}

bool hard_link(const std::string& existing, const std::string& second_name) {
    return CreateHardLinkW(wide_path(second_name).c_str(), wide_path(existing).c_str(), nullptr) != 0;
}

std::optional<std::string> written_to_memory(const std::function<void(std::FILE*)>& write) {
    // A temporary file the system removes on closing ("D"), kept in memory
    // as far as it can ("T").
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"rdc", 0, name)) return std::nullopt;
    std::FILE* stream = _wfopen(name, L"w+bTD");
    if (stream == nullptr) {
        DeleteFileW(name);
        return std::nullopt;
    }
    write(stream);
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) text.append(buffer, n);
    std::fclose(stream);
    return text;
}

bool is_terminal(std::FILE* stream) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

void prepare_standard_streams() {
    // Titles in Japanese read right: the console takes our UTF-8 as it is.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    // The wide command line, whatever the code page the narrow one went through.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count != argc) {
        if (wide) LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(to_utf8(wide[i]));
    LocalFree(wide);
    return args;
}

}  // namespace redisc
