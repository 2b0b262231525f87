#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/file.h"
#include "platform/path.h"

namespace redisc {

namespace {

// libarchive's own reads from the archive's file.
constexpr std::size_t kFileBlock = 1u << 20;
// What a forward skip reads through at a time.
constexpr std::size_t kSkipChunk = 1u << 18;

constexpr std::string_view kArchiveEndings[] = {
    ".zip", ".7z", ".tar", ".tar.gz", ".tgz", ".tar.xz", ".txz", ".tar.bz2", ".tbz2", ".tar.zst", ".tzst",
};

const char* kEncrypted = "the entry is encrypted, and encrypted archives are not read (extract it first)";

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The entry's name as split_archive_path gives it.
std::string normal_name(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    for (;;) {
        if (name.rfind("./", 0) == 0) name.erase(0, 2);
        else if (!name.empty() && name[0] == '/') name.erase(0, 1);
        else break;
    }
    return name;
}

std::string entry_name(archive_entry* e) {
    const char* name = archive_entry_pathname_utf8(e);
    if (name == nullptr) name = archive_entry_pathname(e);
    return normal_name(name != nullptr ? name : "");
}

// A file's bytes: a regular file, not a link to another entry.
bool holds_a_file(archive_entry* e) {
    return archive_entry_filetype(e) == AE_IFREG && archive_entry_hardlink(e) == nullptr;
}

std::string why(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr && *text != '\0' ? text : std::string("damaged, or not an archive of a kind we read (") +
                                                          archive_kinds_text() + ")";
}

// A header read, or a warning beside one (a name in another character set).
bool header_read(int r) { return r == ARCHIVE_OK || r == ARCHIVE_WARN; }

}  // namespace

// The bytes of a compressed tar, decompressed and checked on the way, for
// libarchive's tar reader. A tar keeps no check of its own and libarchive
// leaves a gzip member's CRC unchecked: here it is checked, and an xz,
// bzip2 or zstd stream's own check is left to its decoder. Each comes at
// the end of its stream, which drain() reaches.
class ArchiveLayer {
public:
    virtual ~ArchiveLayer() = default;
    // The next bytes, valid until the next call; 0 at the end; -1 after a
    // failure (`reason`).
    virtual la_ssize_t next(const void** bytes) = 0;
    std::string reason;
};

namespace {

// gzip members one after another, each inflated by zlib, which checks the
// member's CRC and length against its trailer.
class GzipLayer final : public ArchiveLayer {
public:
    ~GzipLayer() override {
        if (started_) inflateEnd(&z_);
    }
    bool open(const std::string& path) {
        file_ = File::open(path, File::Mode::Read);
        if (!file_.is_open()) {
            reason = last_open_error();
            return false;
        }
        if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) {
            reason = "out of memory";
            return false;
        }
        started_ = true;
        return true;
    }
    la_ssize_t next(const void** bytes) override {
        *bytes = out_.data();
        z_.next_out = out_.data();
        z_.avail_out = static_cast<uInt>(out_.size());
        while (z_.avail_out == out_.size() && !ended_) {
            if (!in_member_) {
                // A further member starts with the magic; anything else (or
                // nothing) ends the stream, as gzip itself takes it.
                if (!have(2)) return -1;
                if (z_.avail_in < 2 || z_.next_in[0] != 0x1f || z_.next_in[1] != 0x8b) {
                    ended_ = true;
                    break;
                }
                in_member_ = true;
                inflateReset(&z_);
            }
            if (!have(1)) return -1;
            if (z_.avail_in == 0) return fail("the gzip data are cut short");
            const int r = inflate(&z_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) in_member_ = false;
            else if (r != Z_OK) return fail(std::string("damaged gzip data: ") + (z_.msg != nullptr ? z_.msg : "inflate failed"));
        }
        return static_cast<la_ssize_t>(out_.size() - z_.avail_out);
    }

private:
    // At least n input bytes at z_.next_in, or all the file has left.
    bool have(std::size_t n) {
        if (z_.avail_in >= n || at_end_) return true;
        if (z_.avail_in != 0) std::memmove(in_.data(), z_.next_in, z_.avail_in);  // none at the start
        const std::size_t got = file_.read_some(in_.data() + z_.avail_in, in_.size() - z_.avail_in);
        if (file_.failed()) {
            fail(file_.error());
            return false;
        }
        at_end_ = got == 0;
        z_.next_in = in_.data();
        z_.avail_in += static_cast<uInt>(got);
        return true;
    }
    la_ssize_t fail(const std::string& why) {
        reason = why;
        return -1;
    }

    File file_;
    z_stream z_{};
    bool started_ = false;
    bool in_member_ = false;
    bool at_end_ = false;
    bool ended_ = false;
    std::vector<std::uint8_t> in_ = std::vector<std::uint8_t>(kSkipChunk);
    std::vector<std::uint8_t> out_ = std::vector<std::uint8_t>(kSkipChunk);
};

// Any other compression libarchive knows (xz, bzip2, zstd, lz4, ...),
// decoded by libarchive as one raw stream.
class RawLayer final : public ArchiveLayer {
public:
    ~RawLayer() override {
        if (inner_ != nullptr) archive_read_free(inner_);
    }
    // False when the file cannot be read this way; `compressed()` tells a
    // compressed stream from a file that is none.
    bool open(const std::string& path) {
        inner_ = archive_read_new();
        if (inner_ == nullptr) return false;
        archive_read_support_filter_all(inner_);
        archive_read_support_format_raw(inner_);
        archive_entry* e = nullptr;
        return archive_read_open_filename(inner_, path.c_str(), kFileBlock) == ARCHIVE_OK &&
               archive_read_next_header(inner_, &e) == ARCHIVE_OK;
    }
    bool compressed() const { return archive_filter_code(inner_, 0) != ARCHIVE_FILTER_NONE; }
    la_ssize_t next(const void** bytes) override {
        for (;;) {
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(inner_, bytes, &size, &offset);
            if (r == ARCHIVE_EOF) return 0;
            if (r != ARCHIVE_OK) {
                reason = why(inner_);
                return -1;
            }
            if (size != 0) return static_cast<la_ssize_t>(size);
        }
    }

private:
    archive* inner_ = nullptr;
};

la_ssize_t read_layer(archive* a, void* data, const void** bytes) {
    ArchiveLayer* layer = static_cast<ArchiveLayer*>(data);
    const la_ssize_t n = layer->next(bytes);
    if (n < 0) archive_set_error(a, -1, "%s", layer->reason.c_str());
    return n;
}

}  // namespace

// An archive open for reading: libarchive's reader of its format, over
// the file itself (zip, 7z, a plain tar) or over a layer that decompresses
// a tar and checks it.
class ArchiveHandle {
public:
    ArchiveHandle() = default;
    ~ArchiveHandle() {
        if (a_ != nullptr) archive_read_free(a_);
    }
    ArchiveHandle(const ArchiveHandle&) = delete;
    ArchiveHandle& operator=(const ArchiveHandle&) = delete;

    bool open(const std::string& path, std::string& reason) {
        std::uint8_t magic[6] = {};
        {
            File file = File::open(path, File::Mode::Read);
            if (!file.is_open()) {
                reason = last_open_error();
                return false;
            }
            file.read_some(magic, sizeof magic);
        }
        const bool zip = magic[0] == 'P' && magic[1] == 'K';
        const bool seven = std::memcmp(magic, "7z\xBC\xAF\x27\x1C", 6) == 0;
        if (magic[0] == 0x1f && magic[1] == 0x8b) {
            auto gzip = std::make_unique<GzipLayer>();
            if (!gzip->open(path)) {
                reason = gzip->reason;
                return false;
            }
            layer_ = std::move(gzip);
        } else if (!zip && !seven) {
            auto raw = std::make_unique<RawLayer>();
            if (raw->open(path) && raw->compressed()) layer_ = std::move(raw);
        }
        a_ = archive_read_new();
        if (a_ == nullptr) {
            reason = "out of memory";
            return false;
        }
        int opened;
        if (layer_) {
            archive_read_support_format_tar(a_);
            opened = archive_read_open(a_, layer_.get(), nullptr, read_layer, nullptr);
        } else {
            archive_read_support_filter_all(a_);
            archive_read_support_format_zip(a_);
            archive_read_support_format_7zip(a_);
            archive_read_support_format_tar(a_);
            opened = archive_read_open_filename(a_, path.c_str(), kFileBlock);
        }
        if (opened != ARCHIVE_OK) {
            reason = why(a_);
            return false;
        }
        return true;
    }
    archive* get() const { return a_; }
    // Why the last call failed: the layer's words when it failed under the
    // format's reader (which would only say its data stopped).
    std::string failure() const { return layer_ && !layer_->reason.empty() ? layer_->reason : why(a_); }
    // The rest of a compressed stream, read through to its end and its check.
    bool drain(std::string& reason) {
        if (!layer_) return true;
        const void* bytes = nullptr;
        la_ssize_t n;
        while ((n = layer_->next(&bytes)) > 0) {
        }
        if (n == 0) return true;
        reason = layer_->reason;
        return false;
    }

private:
    std::unique_ptr<ArchiveLayer> layer_;
    archive* a_ = nullptr;
};

namespace {

bool read_listing(const std::string& path, std::vector<ArchiveEntry>& entries, std::string& reason) {
    ArchiveHandle handle;
    if (!handle.open(path, reason)) return false;
    archive* a = handle.get();
    std::vector<std::uint8_t> scratch;
    for (;;) {
        archive_entry* e = nullptr;
        const int got = archive_read_next_header(a, &e);
        if (got == ARCHIVE_EOF) break;
        if (!header_read(got)) {
            reason = handle.failure();
            return false;
        }
        if (!holds_a_file(e)) continue;
        ArchiveEntry entry;
        entry.name = entry_name(e);
        entry.encrypted = archive_entry_is_encrypted(e) != 0;
        if (archive_entry_size_is_set(e) != 0) {
            entry.size = static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(e)));
        } else if (!entry.encrypted) {
            // A header without the size (a zip written as a stream): the
            // entry is measured by reading it.
            scratch.resize(kSkipChunk);
            for (la_ssize_t n; (n = archive_read_data(a, scratch.data(), scratch.size())) != 0;) {
                if (n < 0) {
                    reason = entry.name + ": " + handle.failure();
                    return false;
                }
                entry.size += static_cast<std::uint64_t>(n);
            }
        }
        if (!entry.name.empty()) entries.push_back(std::move(entry));
    }
    // A compressed tar was read whole to list it: its stream's own check
    // at the end tells whether any of its bytes were damaged.
    return handle.drain(reason);
}

ArchiveState state_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
            static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// The state of the archive's file now; nothing when it cannot be looked at.
std::optional<ArchiveState> state_now(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return state_of(st);
}

struct Listing {
    ArchiveState state;
    std::vector<ArchiveEntry> entries;
};

// The archive's entries, listed once per state of its file.
bool listing(const std::string& archive, Listing& out, std::string& reason) {
    static std::mutex mutex;
    static std::map<std::string, Listing> listings;
    const std::optional<ArchiveState> state = state_now(archive);
    if (state) {
        std::lock_guard lock(mutex);
        if (auto it = listings.find(archive); it != listings.end() && it->second.state == *state) {
            out = it->second;
            return true;
        }
    }
    out = {};
    if (!read_listing(archive, out.entries, reason)) return false;
    // Changed while it was read: the listing is not kept, nor trusted.
    if (!state || state_now(archive) != state) {
        reason = "the archive changed while it was read";
        return false;
    }
    out.state = *state;
    std::lock_guard lock(mutex);
    listings[archive] = out;
    return true;
}

bool same_but_case(std::string_view a, std::string_view b) { return to_lower_ascii(a) == to_lower_ascii(b); }

}  // namespace

bool is_archive_name(std::string_view path) {
    const std::string name = to_lower_ascii(file_name(path));
    for (std::string_view end : kArchiveEndings)
        if (name.size() > end.size() && ends_with(name, end)) return true;
    return false;
}

std::span<const std::string_view> archive_endings() { return kArchiveEndings; }

const char* archive_kinds_text() { return "zip, 7z, tar, tar.gz, tar.xz, tar.bz2, tar.zst"; }

std::optional<ArchivePath> split_archive_path(const std::string& path) {
    for (std::size_t sep = path.find('/'); sep != std::string::npos; sep = path.find('/', sep + 1)) {
        const std::string head = path.substr(0, sep);
        if (!is_archive_name(head)) continue;
        struct stat st {};
        if (::stat(head.c_str(), &st) != 0) return std::nullopt;  // nothing beyond a missing part exists
        if (!S_ISREG(st.st_mode)) continue;  // a folder named like an archive
        std::string entry = normal_name(path.substr(sep + 1));
        if (entry.empty()) return std::nullopt;
        return ArchivePath{head, std::move(entry)};
    }
    return std::nullopt;
}

std::string archive_entry_path(const std::string& archive, const std::string& entry) {
    return archive + "/" + entry;
}

bool list_archive(const std::string& archive, std::vector<ArchiveEntry>& entries, std::string& reason) {
    Listing found;
    if (!listing(archive, found, reason)) return false;
    entries = std::move(found.entries);
    return true;
}

ArchiveStream::ArchiveStream() = default;
ArchiveStream::~ArchiveStream() = default;

void ArchiveStream::close() {
    handle_.reset();
    started_ = false;
}

bool ArchiveStream::open(const std::string& archive, const std::string& entry, std::string& reason) {
    close();
    error_.clear();
    position_ = 0;
    starts_ = 0;
    Listing listed;
    if (!listing(archive, listed, reason)) return false;
    const std::vector<ArchiveEntry>& entries = listed.entries;
    const std::string wanted = normal_name(entry);
    auto found = std::find_if(entries.begin(), entries.end(), [&](const ArchiveEntry& e) { return e.name == wanted; });
    if (found == entries.end()) {
        // The name given is the entry; one that differs in case alone stands
        // for it only when it is the only one.
        std::vector<const ArchiveEntry*> like;
        for (const ArchiveEntry& e : entries)
            if (same_but_case(e.name, wanted)) like.push_back(&e);
        if (like.size() != 1) {
            reason = like.empty() ? archive + " holds no file " + wanted
                                  : archive + " holds several files named " + wanted + " in another case";
            return false;
        }
        found = entries.begin() + (like.front() - entries.data());
    }
    if (found->encrypted) {
        reason = kEncrypted;
        return false;
    }
    archive_ = archive;
    state_ = listed.state;
    entry_ = found->name;
    path_ = archive_entry_path(archive, entry_);
    size_ = found->size;
    return true;
}

bool ArchiveStream::fail(const std::string& why) {
    if (error_.empty()) error_ = "Error reading " + path_ + ": " + why;
    close();
    return false;
}

bool ArchiveStream::start() {
    close();
    // The bytes read are those listed (and, for a compressed tar, checked then).
    if (state_now(archive_) != state_) return fail("the archive changed since it was listed");
    handle_ = std::make_unique<ArchiveHandle>();
    std::string reason;
    if (!handle_->open(archive_, reason)) return fail(reason);
    archive* a = handle_->get();
    ++starts_;
    for (;;) {
        archive_entry* e = nullptr;
        const int got = archive_read_next_header(a, &e);
        if (got == ARCHIVE_EOF) return fail("the archive no longer holds the entry");
        if (!header_read(got)) return fail(handle_->failure());
        if (!holds_a_file(e) || entry_name(e) != entry_) continue;
        if (archive_entry_is_encrypted(e) != 0) return fail(kEncrypted);
        if (archive_entry_size_is_set(e) != 0 && static_cast<std::uint64_t>(archive_entry_size(e)) != size_)
            return fail("the archive changed while it was read");
        break;
    }
    position_ = 0;
    started_ = true;
    return true;
}

bool ArchiveStream::read(std::uint8_t* out, std::size_t n, std::size_t& got) {
    got = 0;
    if (!error_.empty()) return false;
    if (!started_ && !start()) return false;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - position_));
    while (got < want) {
        const la_ssize_t r = archive_read_data(handle_->get(), out + got, want - got);
        if (r < 0) return fail(handle_->failure());
        if (r == 0)
            return fail("the entry ends after " + std::to_string(position_) + " of its " + std::to_string(size_) +
                        " bytes");
        got += static_cast<std::size_t>(r);
        position_ += static_cast<std::uint64_t>(r);
    }
    if (want != 0 && position_ == size_) {
        // The end of the entry is where the archive checks it (a zip's CRC,
        // a stream's own check): its last bytes count only once it passed.
        std::uint8_t more = 0;
        const la_ssize_t r = archive_read_data(handle_->get(), &more, 1);
        if (r < 0) return fail(handle_->failure());
        if (r > 0) return fail("the entry holds more than the " + std::to_string(size_) + " bytes its header gives");
    }
    return true;
}

bool ArchiveStream::seek(std::uint64_t offset) {
    if (!error_.empty()) return false;
    offset = std::min(offset, size_);
    if (offset < position_ && !start()) return false;
    if (scratch_.size() < kSkipChunk) scratch_.resize(kSkipChunk);
    while (position_ < offset) {
        std::size_t got = 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kSkipChunk, offset - position_));
        if (!read(scratch_.data(), n, got)) return false;
    }
    return true;
}

}  // namespace redisc
