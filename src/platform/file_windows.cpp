// File on Windows: the wide API, so every name is UTF-16 whatever the code
// page, with 64-bit positions and names past 260 characters.
#include "platform/file.h"

#include <windows.h>

#include <climits>
#include <utility>

#include "platform/native.h"
#include "platform/path.h"

namespace redisc {

namespace {
// Per-thread Win32 code and text of the last open: cleared when an open succeeds, set when one is
// refused or fails.
thread_local DWORD g_last_open_error = 0;
thread_local std::string g_last_open_text;

File refused(std::string path, DWORD err, std::string text = {}) {
    g_last_open_error = err;
    g_last_open_text = std::move(text);
    // adopt(nullptr) gives a closed File that keeps the name for messages.
    return File::adopt(nullptr, std::move(path));
}

// One call moves at most this much: ReadFile and WriteFile count in 32 bits.
constexpr std::size_t kChunk = 1u << 30;

HANDLE handle(void* h) { return static_cast<HANDLE>(h); }
}  // namespace

std::string last_open_error() {
    // The Win32 code is handed on as an int, the form that system_error_text takes.
    return g_last_open_text.empty() ? system_error_text(static_cast<int>(g_last_open_error)) : g_last_open_text;
}

std::optional<std::string> not_regular_reason(const std::string& path) {
    const std::optional<FileStatus> status = file_status(path);
    if (!status || status->kind == FileKind::Regular) return std::nullopt;
    // Only a folder is told apart; every other kind that is not regular is reported as a device.
    return std::string(status->kind == FileKind::Folder ? "not a regular file (a folder)" : "not a regular file (a device)");
}

File::~File() {
    if (fd_) CloseHandle(handle(fd_));
}

// The moved-from File is left with nullptr, so only one of the two closes the handle.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, nullptr)),
      path_(std::move(other.path_)),
      position_(other.position_),
      error_(std::move(other.error_)),
      failed_reading_(other.failed_reading_) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The handle held before is closed without any error being recorded.
        if (fd_) CloseHandle(handle(fd_));
        fd_ = std::exchange(other.fd_, nullptr);
        path_ = std::move(other.path_);
        position_ = other.position_;
        error_ = std::move(other.error_);
        failed_reading_ = other.failed_reading_;
    }
    return *this;
}

namespace {
File open_handle(const std::string& actual, File::Mode mode, std::string shown) {
    // These defaults serve Read: read access, full sharing, an existing file.
    DWORD access = GENERIC_READ;
    // Reading lets others read, write and remove the file as on Linux; a file
    // we write others may read but not change under us.
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
        case File::Mode::Read:
            break;
        case File::Mode::Write:
            access = GENERIC_WRITE;
            share = FILE_SHARE_READ;
            disposition = CREATE_ALWAYS;
            break;
        case File::Mode::ReadWrite:
            access = GENERIC_READ | GENERIC_WRITE;
            // ReadWrite keeps OPEN_EXISTING, so the file must exist and is not truncated.
            share = FILE_SHARE_READ;
            break;
    }
    const std::wstring name = wide_path(actual);
    if (mode != File::Mode::Write) {
        // A folder is refused with ERROR_DIRECTORY before CreateFileW is tried; Write skips this
        // check and leaves a folder to CreateFileW.
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return refused(std::move(shown), ERROR_DIRECTORY);
    }
    const HANDLE h = CreateFileW(name.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return refused(std::move(shown), GetLastError());
    // A console, a pipe or a device under a file's name reads without end.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return refused(std::move(shown), ERROR_INVALID_PARAMETER, "not a regular file (a device)");
    }
    // A successful open resets both the code and the text, so last_open_error no longer reports an
    // earlier failure.
    g_last_open_error = 0;
    g_last_open_text.clear();
    return File::adopt(h, std::move(shown));
}
}  // namespace

File File::open(const std::string& path, Mode mode) {
    g_last_open_text.clear();
    // Write opens the exact name; other modes use the resolved name, which is also the name shown
    // in errors.
    const std::string actual = mode == Mode::Write ? path : resolve_existing(path);
    return open_handle(actual, mode, actual);
}

File File::open_shown(const std::string& path, std::string shown_path) {
    g_last_open_text.clear();
    // Opens exactly `path` with the same checks as Read, but errors name `shown_path`.
    return open_handle(path, Mode::Read, std::move(shown_path));
}

File File::adopt(Native fd, std::string shown_path) {
    File file;
    // INVALID_HANDLE_VALUE is not null, so it is mapped to nullptr, the closed state that is_open
    // tests.
    file.fd_ = fd == INVALID_HANDLE_VALUE ? nullptr : fd;
    file.path_ = std::move(shown_path);
    return file;
}

bool File::fail(int err, bool reading) { return fail_text(system_error_text(err), reading); }

bool File::fail_text(std::string text, bool reading) {
    if (error_.empty()) {
        error_ = std::move(text);
        failed_reading_ = reading;
    }
    return false;
}

std::size_t File::read_some(void* buffer, std::size_t n) {
    if (!fd_ || failed()) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        DWORD got = 0;
        // The count must fit in a DWORD, so a 3 GiB read is made as three calls of 1 GiB (1 << 30)
        // each.
        const DWORD want = static_cast<DWORD>(std::min(n - done, kChunk));
        if (!ReadFile(handle(fd_), out + done, want, &got, nullptr)) {
            const DWORD err = GetLastError();
            // ERROR_HANDLE_EOF is treated as the end of the file, not as a failure.
            if (err == ERROR_HANDLE_EOF) break;
            fail(static_cast<int>(err), true);
            position_ += done;
            return 0;
        }
        // A successful read of 0 bytes marks the end of the file.
        if (got == 0) break;
        done += got;
    }
    position_ += done;
    return done;
}

bool File::read(void* buffer, std::size_t n) {
    std::size_t got = read_some(buffer, n);
    if (failed()) return false;
    if (got != n) return fail_text("unexpected end of file", true);
    return true;
}

bool File::write(const void* buffer, std::size_t n) {
    if (!fd_ || failed()) return false;
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(std::min(n - done, kChunk));
        if (!WriteFile(handle(fd_), in + done, want, &put, nullptr)) {
            position_ += done;
            return fail(static_cast<int>(GetLastError()), false);
        }
        // WriteFile may write fewer bytes than asked; the loop writes the rest.
        done += put;
    }
    position_ += done;
    return true;
}

bool File::read_at(std::uint64_t offset, void* buffer, std::size_t n) { return seek(offset) && read(buffer, n); }

bool File::write_at(std::uint64_t offset, const void* buffer, std::size_t n) {
    return seek(offset) && write(buffer, n);
}

bool File::seek(std::uint64_t offset) {
    if (!fd_ || failed()) return false;
    // LONGLONG is signed, so a larger offset is refused and recorded as a read error.
    if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return fail(ERROR_NEGATIVE_SEEK, true);
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle(fd_), to, nullptr, FILE_BEGIN)) return fail(static_cast<int>(GetLastError()), true);
    position_ = offset;
    return true;
}

bool File::skip(std::uint64_t count) { return seek(position_ + count); }

std::uint64_t File::size() {
    if (!fd_ || failed()) return 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle(fd_), &size)) {
        fail(static_cast<int>(GetLastError()), true);
        return 0;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool File::truncate(std::uint64_t length) {
    if (!fd_ || failed()) return false;
    // The end moves to the file pointer; the pointer goes back afterwards.
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(handle(fd_), to, nullptr, FILE_BEGIN) || !SetEndOfFile(handle(fd_)))
        return fail(static_cast<int>(GetLastError()), false);
    // The pointer returns to position_, so the next read or write lands where the File believes it
    // is, even past the new end.
    to.QuadPart = static_cast<LONGLONG>(position_);
    if (!SetFilePointerEx(handle(fd_), to, nullptr, FILE_BEGIN)) return fail(static_cast<int>(GetLastError()), false);
    return true;
}

bool File::sync() {
    if (!fd_) return !failed();
    // A FlushFileBuffers failure is recorded as a write error.
    if (!FlushFileBuffers(handle(fd_))) return fail(static_cast<int>(GetLastError()), false);
    return !failed();
}

bool File::close() {
    if (!fd_) return !failed();
    // fd_ is cleared before the result is checked, so the destructor never closes the handle a
    // second time.
    const BOOL ok = CloseHandle(handle(std::exchange(fd_, nullptr)));
    if (!ok) return fail(static_cast<int>(GetLastError()), false);
    return !failed();
}

}  // namespace redisc
