#include "platform/native.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/path.h"

namespace redisc {

namespace {
std::int64_t ns(const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }
}  // namespace

std::string system_error_text(int code) { return std::strerror(code); }

int last_system_error() { return errno; }

std::optional<FileStatus> file_status(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileStatus status;
    status.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    status.kind = S_ISREG(st.st_mode) ? FileKind::Regular : S_ISDIR(st.st_mode) ? FileKind::Folder : FileKind::Other;
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.modified_ns = ns(st.st_mtim);
    status.changed_ns = ns(st.st_ctim);
    return status;
}

std::optional<FileId> file_id(const std::string& path) {
    const std::optional<FileStatus> status = file_status(path);
    if (!status) return std::nullopt;
    return status->id;
}

std::tm local_time(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    return local;
}

std::int64_t wall_clock_ns() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return ns(t);
}

std::optional<std::string> removal_refused(const std::string& file) {
    // Removing a name is a write to its folder.
    const PathParts parts = split_path(file);
    const std::string folder = parts.drive + parts.dir;
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

void remove_file_at_exit(const char* path) noexcept { ::unlink(path); }

bool replace_file(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return false;
    // The rename survives a power loss once the folder is synced; a folder
    // that cannot be (a file system without it) leaves it to the file
    // system's own order.
    const PathParts parts = split_path(to);
    const std::string folder = parts.drive + parts.dir;
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

bool hard_link(const std::string& existing, const std::string& second_name) {
    return ::link(existing.c_str(), second_name.c_str()) == 0;
}

std::optional<std::string> written_to_memory(const std::function<void(std::FILE*)>& write) {
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&bytes, &size);
    if (memory == nullptr) return std::nullopt;
    write(memory);
    std::fclose(memory);
    std::string text(bytes, size);
    std::free(bytes);
    return text;
}

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

void prepare_standard_streams() {
    // A closed standard stream would hand its number to the first file
    // opened, and answers meant for the stream would be written into that
    // file. A closed one is taken by /dev/null opened for reading only: reads
    // end at once, writes fail, and the run reports the failed writes.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = ::open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

std::vector<std::string> utf8_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace redisc
