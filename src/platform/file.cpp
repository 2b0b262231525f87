/*
 * POSIX implementation of File over a raw descriptor, together with a per-thread record of why the
 * last open failed. open and open_shown store a refused or failed open in the thread-local errno
 * and text that last_open_error reads, and they return a File either way, holding the path for
 * messages. Once a File has failed, error_ keeps the first message, and later reads, writes,
 * seeks, size and truncate calls return at once. Callers can therefore check once after a run of
 * calls. position_ is tracked by the object itself: it grows by the bytes moved and is set by
 * seek.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/path.h"

namespace redisc {

namespace {
// Per-thread errno and text of the last refused or failed open; text that is not empty takes the
// place of the errno's words in last_open_error.
thread_local int g_last_open_errno = 0;
thread_local std::string g_last_open_text;

// A refused open: no descriptor, the reason kept for last_open_error().
File refused(std::string path, int err, std::string text = {}) {
    g_last_open_errno = err;
    g_last_open_text = std::move(text);
    // adopt(-1) gives a File that is not open but still names the path.
    return File::adopt(-1, std::move(path));
}

std::string not_regular_text(mode_t mode) {
    const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISDIR(mode)  ? "a folder"
                                        : "of another kind";
    return std::string("not a regular file (") + kind + ")";
}
}  // namespace

std::string last_open_error() {
    // With no text kept, the words for the stored errno are given.
    return g_last_open_text.empty() ? std::string(std::strerror(g_last_open_errno)) : g_last_open_text;
}

std::optional<std::string> not_regular_reason(const std::string& path) {
    struct stat st;
    // A stat that fails yields nothing, just as a regular file does, so a missing name is not
    // reported here.
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
    return not_regular_text(st.st_mode);
}

File::~File() {
    // Errors from this close are lost; close() is the call that reports them.
    if (fd_ >= 0) ::close(fd_);
}

// The moved-from File is left with -1, so only one of the two ever closes the descriptor.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      position_(other.position_),
      error_(std::move(other.error_)),
      failed_reading_(other.failed_reading_) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The descriptor held before is closed without any error being recorded.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        position_ = other.position_;
        error_ = std::move(other.error_);
        failed_reading_ = other.failed_reading_;
    }
    return *this;
}

File File::open(const std::string& path, Mode mode) {
    File file;
    int flags = O_CLOEXEC;
    // Drops the text of an earlier refusal, so that a plain failure below reports its own errno.
    g_last_open_text.clear();
    std::string actual = path;
    switch (mode) {
        case Mode::Read:
            flags |= O_RDONLY;
            // Only existing files go through resolve_existing; Write creates or truncates exactly
            // the name given.
            actual = resolve_existing(path);
            break;
        case Mode::Write:
            flags |= O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case Mode::ReadWrite:
            flags |= O_RDWR;
            actual = resolve_existing(path);
            break;
    }
    // What is read is a regular file. A FIFO would block the open until a
    // writer comes, a device reads without end: they are not even opened.
    const bool reads = mode != Mode::Write;
    struct stat st;
    // This stat goes by name and follows links; when it fails, the open below reports why.
    if (reads && ::stat(actual.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A folder keeps the system's own words.
        if (S_ISDIR(st.st_mode)) return refused(actual, EISDIR);
        return refused(actual, EINVAL, not_regular_text(st.st_mode));
    }
    // Non-blocking until checked again on the descriptor, should the name
    // have been replaced by a FIFO in between.
    int fd = ::open(actual.c_str(), flags | (reads ? O_NONBLOCK : 0), 0666);
    // The File stays closed but keeps the name, and errno is kept for last_open_error.
    if (fd < 0) {
        g_last_open_errno = errno;
        file.path_ = actual;
        return file;
    }
    if (reads) {
        // fstat looks at what was actually opened, catching a name replaced between the stat and
        // the open.
        const bool known = ::fstat(fd, &st) == 0;
        if (!known || !S_ISREG(st.st_mode)) {
            // errno is saved before close can change it.
            const int err = errno;
            ::close(fd);
            if (!known) return refused(actual, err);
            if (S_ISDIR(st.st_mode)) return refused(actual, EISDIR);
            return refused(actual, EINVAL, not_regular_text(st.st_mode));
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    file.fd_ = fd;
    file.path_ = actual;
    return file;
}

File File::open_shown(const std::string& path, std::string shown_path) {
    // No case resolution and no regular-file check are done here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        g_last_open_errno = errno;
        g_last_open_text.clear();
    }
    // On failure adopt(-1) still keeps the shown name.
    return adopt(fd, std::move(shown_path));
}

File File::adopt(int fd, std::string shown_path) {
    File file;
    file.fd_ = fd;
    file.path_ = std::move(shown_path);
    return file;
}

bool File::fail(int err, bool reading) { return fail_text(std::strerror(err), reading); }

bool File::fail_text(std::string text, bool reading) {
    // Only the first error is kept; later failures still return false.
    if (error_.empty()) {
        error_ = std::move(text);
        failed_reading_ = reading;
    }
    return false;
}

std::size_t File::read_some(void* buffer, std::size_t n) {
    if (fd_ < 0 || failed()) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    // read can return fewer bytes than asked, so the loop goes on until n bytes have arrived, read
    // returns 0 at the end of the file, or an error occurs; EINTR is retried.
    while (done < n) {
        ssize_t got = ::read(fd_, out + done, n - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(errno, true);
            // position_ counts the bytes read before the failure, even though 0 is returned.
            position_ += done;
            return 0;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    position_ += done;
    return done;
}

bool File::read(void* buffer, std::size_t n) {
    std::size_t got = read_some(buffer, n);
    if (failed()) return false;
    // Reading 8 bytes with 5 left, for example, records this error and advances position_ by 5.
    if (got != n) return fail_text("unexpected end of file", true);
    return true;
}

bool File::write(const void* buffer, std::size_t n) {
    if (fd_ < 0 || failed()) return false;
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        ssize_t put = ::write(fd_, in + done, n - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            position_ += done;
            return fail(errno, false);
        }
        done += static_cast<std::size_t>(put);
    }
    position_ += done;
    return true;
}

bool File::read_at(std::uint64_t offset, void* buffer, std::size_t n) {
    return seek(offset) && read(buffer, n);
}

bool File::write_at(std::uint64_t offset, const void* buffer, std::size_t n) {
    return seek(offset) && write(buffer, n);
}

bool File::seek(std::uint64_t offset) {
    if (fd_ < 0 || failed()) return false;
    // off_t is signed, so larger offsets are refused with EINVAL, recorded as a read error.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return fail(EINVAL, true);
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(errno, true);
    position_ = offset;
    return true;
}

// Counts from the tracked position_, not from the descriptor's offset.
bool File::skip(std::uint64_t count) { return seek(position_ + count); }

std::uint64_t File::size() {
    if (fd_ < 0 || failed()) return 0;
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        fail(errno, true);
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool File::truncate(std::uint64_t length) {
    if (fd_ < 0 || failed()) return false;
    // The offset is not moved, so a later write lands at position_, which may lie past the new
    // end.
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return fail(errno, false);
    return true;
}

bool File::sync() {
    // On a closed File only an earlier error decides the result.
    if (fd_ < 0) return !failed();
    if (::fdatasync(fd_) != 0) return fail(errno, false);
    return !failed();
}

bool File::close() {
    if (fd_ < 0) return !failed();
    int rc = ::close(fd_);
    // fd_ is cleared before the result is checked, so the destructor never closes the descriptor a
    // second time.
    fd_ = -1;
    // An interrupted close counts as success.
    if (rc != 0 && errno != EINTR) return fail(errno, false);
    return !failed();
}

}  // namespace redisc
