// A file with 64-bit positions whose first error sticks, so a loop can check
// once and report the first failure with the file's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace redisc {

class File {
public:
#ifdef _WIN32
    using Native = void*;  // a HANDLE; null when closed
#else
    using Native = int;  // a descriptor; negative when closed
#endif

    enum class Mode {
        Read,       // existing file, read only
        Write,      // created or truncated, write only
        ReadWrite,  // existing file, read and write, not truncated
    };

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens the file; Read and ReadWrite resolve the name without regard to
    // case when the exact name does not exist, and open only a regular file
    // (a FIFO or a device is refused unopened). Check is_open() afterwards.
    static File open(const std::string& path, Mode mode);
    // Takes over an open descriptor; errors name `shown_path` (an output
    // written under a temporary name is reported by its final name).
    static File adopt(Native fd, std::string shown_path);
    // Opens exactly `path` for reading (no case resolution), its errors
    // naming `shown_path`.
    static File open_shown(const std::string& path, std::string shown_path);

#ifdef _WIN32
    bool is_open() const { return fd_ != nullptr; }
#else
    bool is_open() const { return fd_ >= 0; }
#endif
    // The path as opened (after case resolution).
    const std::string& path() const { return path_; }

    // Reads up to n bytes from the current position; fewer only at the end of
    // the file. Returns the count read (0 after a failure).
    std::size_t read_some(void* buffer, std::size_t n);
    // Reads exactly n bytes; a short read is an error ("unexpected end of file").
    bool read(void* buffer, std::size_t n);
    bool write(const void* buffer, std::size_t n);
    bool read_at(std::uint64_t offset, void* buffer, std::size_t n);
    bool write_at(std::uint64_t offset, const void* buffer, std::size_t n);
    bool seek(std::uint64_t offset);
    bool skip(std::uint64_t count);
    std::uint64_t position() const { return position_; }
    // The current length, or 0 after a failure.
    std::uint64_t size();
    bool truncate(std::uint64_t length);
    // Flushes and closes; a failing close is reported like a failing write.
    bool close();
    // Waits until the file's data are on the storage device (fdatasync,
    // FlushFileBuffers);
    // false with the error recorded as a write error.
    bool sync();

    // Records a failure (a system error code) of an operation done on the
    // file's behalf (the rename that commits an output); the first error
    // still wins.
    bool record_write_error(int err) { return fail(err, false); }

    bool failed() const { return !error_.empty(); }
    // What went wrong, in the system's words, or empty.
    const std::string& error() const { return error_; }
    // True when the last failure was a read (so the message says "reading").
    bool failed_reading() const { return failed_reading_; }

private:
    bool fail(int err, bool reading);
    bool fail_text(std::string text, bool reading);

#ifdef _WIN32
    Native fd_ = nullptr;
#else
    Native fd_ = -1;
#endif
    std::string path_;
    std::uint64_t position_ = 0;
    std::string error_;
    bool failed_reading_ = false;
};

// The reason an open failed: the last system error, or that what the name
// stands for is not a regular file.
std::string last_open_error();

// "not a regular file (a FIFO)" when `path` (symbolic links followed) is a
// FIFO, a device, a socket or a folder; nothing for a regular file or a name
// that cannot be looked at. Opens nothing.
std::optional<std::string> not_regular_reason(const std::string& path);

}  // namespace redisc
