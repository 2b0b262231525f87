// What the core asks of the operating system beyond reading and writing a
// file: a file's identity and kind, removing files, the console and the
// process's arguments. One implementation per system: native_posix.cpp and
// native_windows.cpp. Every path is UTF-8.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace redisc {

// The words of a system error code (errno, or GetLastError() on Windows).
std::string system_error_text(int code);
// The calling thread's last system error code.
int last_system_error();

// A file by what it is, not by how it is named: a link, another spelling of
// the path or, on a folder that ignores case, another case give the same id.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};

enum class FileKind { Regular, Folder, Other };

struct FileStatus {
    FileId id;
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // last write, since 1970
    std::int64_t changed_ns = 0;   // last change of the data or of the entry
};

// Links followed; nothing when the name does not exist or cannot be looked at.
std::optional<FileStatus> file_status(const std::string& path);
std::optional<FileId> file_id(const std::string& path);
inline bool path_exists(const std::string& path) { return file_status(path).has_value(); }

// The local calendar time of `t`, safe on any thread.
std::tm local_time(std::time_t t);

// The wall clock in nanoseconds since 1970, as file times count.
std::int64_t wall_clock_ns();

// Why `file` may not be removed now (its folder does not let us, another
// program holds it open), or nothing. Removes nothing.
std::optional<std::string> removal_refused(const std::string& file);
// Removes a file; false with last_system_error() set.
bool remove_file(const std::string& path);
// For a process that ends at once: no allocation, no lock.
void remove_file_at_exit(const char* path) noexcept;

// Puts `from` in the place of `to`, replacing a file there, in one step that
// is on the disk when it returns (the folder synced, or the move written
// through); false with last_system_error() set.
bool replace_file(const std::string& from, const std::string& to);
// A second name for an existing file; false where links cannot be made.
bool hard_link(const std::string& existing, const std::string& second_name);

// What `write` writes to a stream, kept in memory; nothing when no such
// stream can be made.
std::optional<std::string> written_to_memory(const std::function<void(std::FILE*)>& write);

// True when the stream is an interactive console or terminal.
bool is_terminal(std::FILE* stream);

// Prepares the standard streams before anything is opened: a closed one is
// held by a null device (POSIX), the console speaks UTF-8 (Windows).
void prepare_standard_streams();

// The program's arguments as UTF-8, whatever the system's code page.
std::vector<std::string> utf8_arguments(int argc, char** argv);

#ifdef _WIN32
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);
// A path for the wide API: separators made '\', and an absolute path past
// the old limit of 260 characters given the "\\?\" prefix that lifts it.
std::wstring wide_path(std::string_view utf8);
#endif

}  // namespace redisc
