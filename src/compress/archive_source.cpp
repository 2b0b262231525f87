#include "compress/archive_source.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "platform/path.h"
#include "platform/stop_check.h"

namespace redisc {

namespace {

// The window's room: large reads from the stream, a bounded memory.
constexpr std::size_t kWindow = 4u << 20;
// Bytes kept before a read when the window moves on: a reader that looks a
// little back (a header read again, a sector before the last) finds them.
constexpr std::size_t kHistory = 256u << 10;
// What the stream's thread decompresses ahead of the reader: chunks of
// this size, this many.
constexpr std::size_t kChunk = 1u << 20;
constexpr std::size_t kChunksAhead = 4;
// A read this far past the window goes out of order (a CHD's map at its
// end): passing over the bytes between would lose them.
constexpr std::uint64_t kFarAhead = 2 * kWindow;
// How often a reader waiting for the stream asks whether to stop.
constexpr std::chrono::milliseconds kStopPoll{100};

}  // namespace

// An archive's stream decompressed on a thread of its own, a few chunks
// ahead of the reader, so that decompressing overlaps what the reader does
// with the bytes (decoding, compressing) instead of taking turns with it.
// The thread starts on the first read: an entry opened for its size alone
// decompresses nothing.
class StreamAhead {
public:
    explicit StreamAhead(ArchiveStream& stream) : stream_(stream) {}
    ~StreamAhead() { stop(); }
    StreamAhead(const StreamAhead&) = delete;
    StreamAhead& operator=(const StreamAhead&) = delete;

    std::uint64_t position() const { return position_; }
    const std::string& error() const { return error_; }

    // As ArchiveStream::read.
    bool read(std::uint8_t* out, std::size_t n, std::size_t& got) { return take(out, n, got); }

    // As ArchiveStream::seek: forward by passing over what comes, backward
    // by stopping the thread and starting the stream again.
    bool seek(std::uint64_t offset) {
        offset = std::min(offset, stream_.size());
        if (offset < position_) {
            stop();
            ready_.clear();
            ended_ = false;
            if (!stream_.seek(offset)) {
                error_ = stream_.error();
                return false;
            }
            position_ = offset;
            return true;
        }
        std::size_t got = 0;
        return take(nullptr, static_cast<std::size_t>(offset - position_), got) && position_ == offset;
    }

private:
    struct Chunk {
        std::vector<std::uint8_t> bytes;
        std::size_t size = 0;
        std::size_t used = 0;
    };

    // Copies (or, with no `out`, passes over) up to n bytes.
    bool take(std::uint8_t* out, std::size_t n, std::size_t& got) {
        got = 0;
        if (!error_.empty()) return false;
        if (!running_ && !ended_) {
            // The stream's position is the reader's whenever no thread runs.
            stopping_ = false;
            running_ = true;
            thread_ = std::thread([this] { run(); });
        }
        std::unique_lock lock(mutex_);
        while (got < n) {
            // Reaching an entry deep in a solid block can take long: a stop
            // asked meanwhile ends the wait, and the stream's read under way.
            while (!changed_.wait_for(lock, kStopPoll, [this] { return !ready_.empty() || ended_; })) {
                lock.unlock();
                const bool stop = stop_asked();
                lock.lock();
                if (stop) {
                    stream_.cancel();
                    error_ = "Error reading " + stream_.path() + ": stopped";
                    return false;
                }
            }
            if (ready_.empty()) {
                if (!failure_.empty()) {
                    error_ = failure_;
                    return false;
                }
                break;  // the entry's end
            }
            Chunk& chunk = ready_.front();
            const std::size_t k = std::min(n - got, chunk.size - chunk.used);
            if (out != nullptr) std::memcpy(out + got, chunk.bytes.data() + chunk.used, k);
            chunk.used += k;
            got += k;
            position_ += k;
            if (chunk.used == chunk.size) {
                spare_.push_back(std::move(chunk.bytes));
                ready_.pop_front();
                changed_.notify_all();
            }
        }
        return true;
    }

    void run() {
        try {
            for (;;) {
                std::vector<std::uint8_t> bytes;
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [this] { return ready_.size() < kChunksAhead || stopping_; });
                    if (stopping_) return;
                    if (!spare_.empty()) {
                        bytes = std::move(spare_.back());
                        spare_.pop_back();
                    }
                }
                bytes.resize(kChunk);
                std::size_t got = 0;
                const bool read = stream_.read(bytes.data(), bytes.size(), got);
                std::lock_guard lock(mutex_);
                if (!read) failure_ = stream_.error();
                if (read && got != 0) ready_.push_back({std::move(bytes), got, 0});
                if (!read || got < kChunk) {
                    ended_ = true;
                    changed_.notify_all();
                    return;
                }
                changed_.notify_all();
            }
        } catch (const std::bad_alloc&) {
            std::lock_guard lock(mutex_);
            failure_ = "Error reading " + stream_.path() + ": out of memory";
            ended_ = true;
            changed_.notify_all();
        }
    }

    void stop() {
        if (!running_) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
        running_ = false;
    }

    ArchiveStream& stream_;
    std::uint64_t position_ = 0;  // the reader's
    std::string error_;           // the reader's copy of a failure
    std::thread thread_;
    bool running_ = false;
    // Shared with the thread, under the mutex.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> ready_;
    std::vector<std::vector<std::uint8_t>> spare_;
    bool stopping_ = false;
    bool ended_ = false;
    std::string failure_;
};

ArchiveSource::ArchiveSource() = default;
ArchiveSource::~ArchiveSource() = default;

std::unique_ptr<ArchiveSource> ArchiveSource::open(const ArchivePath& at, std::string& reason) {
    std::unique_ptr<ArchiveSource> source(new ArchiveSource);
    if (!source->stream_.open(at.archive, at.entry, reason)) return nullptr;
    source->at_ = at;
    source->ahead_ = std::make_unique<StreamAhead>(source->stream_);
    return source;
}

bool ArchiveSource::failed(const std::string& error) {
    if (error_.empty()) error_ = error;
    length_ = 0;
    return false;
}

namespace {

// Where the entry is spilled: hidden beside the archive, named by both,
// ending as every unfinished file of ours does, so that walks pass over it
// and a run after a killed one takes it over; else in the system's folder
// for temporary files.
OutputFile create_spill(const ArchivePath& at) {
    const PathParts parts = split_path(at.archive);
    const char* tmp = std::getenv("TMPDIR");
    const std::string folders[] = {parts.drive + parts.dir, with_trailing_separator(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp")};
    for (const std::string& folder : folders) {
        // A second reader of the entry (the check of an output against it)
        // finds the first one's file locked and takes the next name.
        for (int k = 1; k <= 4; ++k) {
            const std::string name = file_name(at.archive) + "~" + file_name(at.entry) + (k == 1 ? "" : "~" + std::to_string(k));
            OutputFile out = OutputFile::create(folder + name);
            if (out.is_open()) return out;
        }
    }
    return {};
}

}  // namespace

std::string ArchiveSource::spill_path() const { return spill_ ? spill_->temporary_path() : std::string(); }

bool ArchiveSource::spill() {
    spill_tried_ = true;
    auto out = std::make_unique<OutputFile>(create_spill(at_));
    if (!out->is_open()) return false;
    File& file = out->file();
    std::uint64_t at = start_ + length_;
    bool written = true;
    if (start_ == 0 && ahead_->position() == at) {
        // The window holds the entry from its start: the stream goes on.
        written = file.write(window_.data(), length_);
    } else if (!ahead_->seek(0)) {
        return failed(ahead_->error());
    } else {
        at = 0;
    }
    std::vector<std::uint8_t> chunk(kChunk);
    while (written && at < size()) {
        if (stop_asked()) {
            stream_.cancel();
            return failed("Error reading " + name() + ": stopped");
        }
        std::size_t got = 0;
        if (!ahead_->read(chunk.data(), chunk.size(), got)) return failed(ahead_->error());
        if (got == 0) return failed("Error reading " + name() + ": the entry ends early");
        written = file.write(chunk.data(), got);
        at += got;
    }
    if (!written) {
        // No room for it (a full disk): the stream starts again for each
        // read behind it, as without a file.
        out->discard();
        start_ = 0;
        length_ = 0;
        if (!ahead_->seek(0)) return failed(ahead_->error());
        return false;
    }
    spill_ = std::move(out);
    start_ = 0;
    length_ = 0;
    return true;
}

const std::uint8_t* ArchiveSource::from_spill(std::uint64_t offset, std::size_t& got) {
    if (offset >= start_ && offset + got <= start_ + length_) return window_.data() + (offset - start_);
    const std::size_t room = std::max(kWindow, got);
    if (window_.size() < room) window_.resize(room);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, size() - offset));
    if (!spill_->file().read_at(offset, window_.data(), n)) {
        failed("Error reading " + name() + ": its temporary copy " + spill_->temporary_path() + ": " +
               spill_->file().error());
        got = 0;
        return nullptr;
    }
    start_ = offset;
    length_ = n;
    return window_.data();
}

const std::uint8_t* ArchiveSource::fetch(std::uint64_t offset, std::size_t n, std::size_t& got) {
    static const std::uint8_t kNothing = 0;
    got = offset >= size() ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, size() - offset));
    if (got == 0) return &kNothing;
    if (!error_.empty()) {
        got = 0;
        return nullptr;
    }
    const std::uint64_t end = offset + got;
    if (offset >= start_ && end <= start_ + length_) return window_.data() + (offset - start_);
    if (spill_) return from_spill(offset, got);
    // Out of order: behind the window, or far past it. The entry goes to a
    // file once, and every read after is served there.
    if (!spill_tried_ && (offset < start_ || offset > start_ + length_ + kFarAhead)) {
        if (spill()) return from_spill(offset, got);
        if (!error_.empty()) {
            got = 0;
            return nullptr;
        }
    }

    const std::size_t room = std::max(kWindow, got + kHistory);
    if (window_.size() < room) window_.resize(room);
    if (offset < start_) {
        // Behind the window: the stream starts again.
        if (!ahead_->seek(0)) {
            failed(ahead_->error());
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
        if (!ahead_->seek(from)) {
            failed(ahead_->error());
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
    if (!ahead_->read(window_.data() + length_, room - length_, read)) {
        failed(ahead_->error());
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
    if (!error_.empty()) return false;
    if (offset >= start_ && offset + n <= start_ + length_) {
        if (n != 0) std::memcpy(out, window_.data() + (offset - start_), n);
        return true;
    }
    if (!spill_ && !spill_tried_ && !spill() && !error_.empty()) return false;
    if (spill_) {
        if (offset > size() || n > size() - offset) return false;
        if (!spill_->file().read_at(offset, out, n)) {
            error_ = "Error reading " + name() + ": its temporary copy " + spill_->temporary_path() + ": " +
                     spill_->file().error();
            return false;
        }
        return true;
    }
    if (!apart_) {
        apart_ = std::make_unique<ArchiveStream>();
        std::string reason;
        if (!apart_->open(at_.archive, at_.entry, reason)) {
            error_ = "Error reading " + name() + ": " + reason;
            return false;
        }
    }
    std::size_t got = 0;
    if (!apart_->seek(offset) || !apart_->read(out, n, got)) {
        error_ = apart_->error();
        return false;
    }
    return got == n;
}

std::string ArchiveSource::error_text() const { return error_; }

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
