#include "compress/archive_source.h"

#include <algorithm>
#include <cstring>

namespace redisc {

namespace {

// The window's room: large reads from the stream, a bounded memory.
constexpr std::size_t kWindow = 4u << 20;
// Bytes kept before a read when the window moves on: a reader that looks a
// little back (a header read again, a sector before the last) finds them.
constexpr std::size_t kHistory = 256u << 10;

}  // namespace

std::unique_ptr<ArchiveSource> ArchiveSource::open(const ArchivePath& at, std::string& reason) {
    std::unique_ptr<ArchiveSource> source(new ArchiveSource);
    if (!source->stream_.open(at.archive, at.entry, reason)) return nullptr;
    source->at_ = at;
    return source;
}

const std::uint8_t* ArchiveSource::fetch(std::uint64_t offset, std::size_t n, std::size_t& got) {
    static const std::uint8_t kNothing = 0;
    got = offset >= size() ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, size() - offset));
    if (got == 0) return &kNothing;
    const std::uint64_t end = offset + got;
    if (offset >= start_ && end <= start_ + length_) return window_.data() + (offset - start_);

    const std::size_t room = std::max(kWindow, got + kHistory);
    if (window_.size() < room) window_.resize(room);
    if (offset < start_) {
        // Behind the window: the stream starts again.
        if (!stream_.seek(0)) {
            failed_ = &stream_;
            got = 0;
            return nullptr;
        }
        start_ = 0;
        length_ = 0;
    }
    // The window's new start: room for the read and a little before it.
    const std::uint64_t from = std::max<std::uint64_t>({start_, offset > kHistory ? offset - kHistory : 0, end > room ? end - room : 0});
    const std::uint64_t held_end = start_ + length_;
    if (from >= held_end) {
        if (!stream_.seek(from)) {
            failed_ = &stream_;
            got = 0;
            return nullptr;
        }
        length_ = 0;
    } else if (from > start_) {
        length_ = static_cast<std::size_t>(held_end - from);
        std::memmove(window_.data(), window_.data() + (from - start_), length_);
    }
    start_ = from;
    // Filled to the window's room, past the read: fewer, larger reads.
    std::size_t read = 0;
    if (!stream_.read(window_.data() + length_, room - length_, read)) {
        failed_ = &stream_;
        length_ = 0;
        got = 0;
        return nullptr;
    }
    length_ += read;
    // The stream ends the entry early only with a failure; never hand out more than it gave.
    const std::uint64_t held = start_ + length_;
    if (held < end) got = held > offset ? static_cast<std::size_t>(held - offset) : 0;
    return window_.data() + (offset - start_);
}

bool ArchiveSource::read_apart(std::uint64_t offset, std::size_t n, std::uint8_t* out) {
    if (offset >= start_ && offset + n <= start_ + length_) {
        if (n != 0) std::memcpy(out, window_.data() + (offset - start_), n);
        return true;
    }
    if (!apart_) {
        apart_ = std::make_unique<ArchiveStream>();
        std::string reason;
        if (!apart_->open(at_.archive, at_.entry, reason)) return false;
    }
    std::size_t got = 0;
    if (!apart_->seek(offset) || !apart_->read(out, n, got)) {
        failed_ = apart_.get();
        return false;
    }
    return got == n;
}

std::string ArchiveSource::error_text() const { return failed_ != nullptr ? failed_->error() : std::string(); }

std::unique_ptr<ByteSource> open_source(const std::string& path, std::string& reason) {
    if (const std::optional<ArchivePath> in = split_archive_path(path)) return ArchiveSource::open(*in, reason);
    std::unique_ptr<FileSource> file = FileSource::open(path);
    if (!file) reason = last_open_error();
    return file;
}

bool read_exact(ByteSource& source, std::uint64_t offset, std::uint8_t* out, std::size_t n, std::string& error) {
    std::size_t got = 0;
    const std::uint8_t* bytes = source.fetch(offset, n, got);
    if (bytes == nullptr) {
        error = source.error_text();
        return false;
    }
    if (got < n) {
        error = "Error reading " + source.name() + ": unexpected end of file";
        return false;
    }
    if (n != 0) std::memcpy(out, bytes, n);
    return true;
}

}  // namespace redisc
