#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#ifndef _WIN32
#include <locale.h>
#endif

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/file.h"
#include "platform/native.h"
#include "platform/path.h"
#include "platform/stop_check.h"

namespace redisc {

namespace {

// libarchive's own reads from the archive's file.
constexpr std::size_t kFileBlock = 256u << 10;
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

#ifdef _WIN32
// On Windows libarchive converts names to UTF-8 through the system itself.
class Utf8Names {
public:
    Utf8Names() {}
};
#else
// A UTF-8 LC_CTYPE, or none where the system has no such locale.
locale_t utf8_locale() {
    static const locale_t found = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"})
            if (const locale_t l = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) return l;
        return static_cast<locale_t>(nullptr);
    }();
    return found;
}

// libarchive converts an entry's name from the archive's character set (a
// 7z's UTF-16, a zip's flagged UTF-8) to the locale's, and in the "C"
// locale a name outside ASCII fails to convert and comes back empty. Every
// call into libarchive runs with a UTF-8 LC_CTYPE on its thread, whatever
// the program's locale, so names arrive as UTF-8.
class Utf8Names {
public:
    Utf8Names() {
        if (const locale_t l = utf8_locale()) previous_ = ::uselocale(l);
    }
    ~Utf8Names() {
        if (previous_ != static_cast<locale_t>(nullptr)) ::uselocale(previous_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(nullptr);
};
#endif

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t more = c < 0x80 ? 0 : c >= 0xC2 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xF0 && c < 0xF5 ? 3 : 9;
        if (more == 9 || text.size() - i - 1 < more) return false;
        for (std::size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A zip's names without the UTF-8 flag are in the code page its format
// gives them, IBM's 437, as DOS and Windows tools write them.
std::string from_cp437(std::string_view bytes) {
    static constexpr char16_t kHigh[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
        0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
        0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
        0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
        0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
        0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
        0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
        0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
        0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
    };
    std::string out;
    for (const char b : bytes) {
        const unsigned char c = static_cast<unsigned char>(b);
        append_utf8(out, c < 0x80 ? c : kHigh[c - 0x80]);
    }
    return out;
}

// The entry's name as the archive stores it, in UTF-8 (a tar's bytes as
// they are: a tar has no character set); empty when it cannot be read.
std::string entry_name(archive* a, archive_entry* e) {
    const char* name = archive_entry_pathname_utf8(e);
    if (name == nullptr) name = archive_entry_pathname(e);
    if (name == nullptr) return {};
    std::string text = name;
    // A zip name that is not UTF-8 came without the flag: its code page.
    if (!valid_utf8(text) && (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP)
        text = from_cp437(text);
    return normal_name(std::move(text));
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
#ifdef _WIN32
        // The narrow name would be read in the ANSI code page, not as UTF-8.
        const int opened = archive_read_open_filename_w(inner_, to_wide(path).c_str(), kFileBlock);
#else
        const int opened = archive_read_open_filename(inner_, path.c_str(), kFileBlock);
#endif
        return opened == ARCHIVE_OK &&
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

}  // namespace

// An archive open for reading: libarchive's reader of its format, over
// the file itself (zip, 7z, a plain tar) or over a layer that decompresses
// a tar and checks it. Every read of the file first asks whether the
// reader was cancelled, so that a stop ends even a long skip through a
// solid block within one read.
class ArchiveHandle {
public:
    explicit ArchiveHandle(const std::atomic<bool>* cancelled = nullptr) : cancelled_(cancelled) {}
    ~ArchiveHandle() {
        if (a_ != nullptr) archive_read_free(a_);
    }
    ArchiveHandle(const ArchiveHandle&) = delete;
    ArchiveHandle& operator=(const ArchiveHandle&) = delete;

    bool open(const std::string& path, std::string& reason);
    archive* get() const { return a_; }
    // Why the last call failed: the layer's words when it failed under the
    // format's reader (which would only say its data stopped).
    std::string failure() const {
        if (cancelled()) return "stopped";
        return layer_ && !layer_->reason.empty() ? layer_->reason : why(a_);
    }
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
    // Cancelled from another thread, or a stop asked on this one (a listing
    // reading a compressed tar whole).
    bool cancelled() const {
        return (cancelled_ != nullptr && cancelled_->load(std::memory_order_relaxed)) || stop_asked();
    }
    static la_ssize_t read_layer(archive* a, void* data, const void** bytes) {
        auto* self = static_cast<ArchiveHandle*>(data);
        if (self->cancelled()) {
            archive_set_error(a, ECANCELED, "stopped");
            return -1;
        }
        const la_ssize_t n = self->layer_->next(bytes);
        if (n < 0) archive_set_error(a, -1, "%s", self->layer_->reason.c_str());
        return n;
    }
    static la_ssize_t read_file(archive* a, void* data, const void** bytes) {
        auto* self = static_cast<ArchiveHandle*>(data);
        if (self->cancelled()) {
            archive_set_error(a, ECANCELED, "stopped");
            return -1;
        }
        *bytes = self->block_.data();
        const std::size_t got = self->file_.read_some(self->block_.data(), self->block_.size());
        if (self->file_.failed()) {
            archive_set_error(a, EIO, "%s", self->file_.error().c_str());
            return -1;
        }
        return static_cast<la_ssize_t>(got);
    }
    static la_int64_t seek_file(archive* a, void* data, la_int64_t offset, int whence) {
        auto* self = static_cast<ArchiveHandle*>(data);
        const std::uint64_t size = self->file_.size();
        const la_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<la_int64_t>(self->file_.position())
                                                                          : static_cast<la_int64_t>(size);
        const la_int64_t to = base + offset;
        if (to < 0 || !self->file_.seek(static_cast<std::uint64_t>(to))) {
            archive_set_error(a, EIO, "%s", self->file_.failed() ? self->file_.error().c_str() : "seek before the start");
            return ARCHIVE_FATAL;
        }
        return to;
    }

    static la_int64_t skip_file(archive* a, void* data, la_int64_t request) {
        auto* self = static_cast<ArchiveHandle*>(data);
        const std::uint64_t size = self->file_.size();
        const std::uint64_t from = self->file_.position();
        const std::uint64_t to = std::min<std::uint64_t>(size, from + static_cast<std::uint64_t>(std::max<la_int64_t>(request, 0)));
        if (!self->file_.seek(to)) {
            archive_set_error(a, EIO, "%s", self->file_.error().c_str());
            return ARCHIVE_FATAL;
        }
        return static_cast<la_int64_t>(to - from);
    }

    const std::atomic<bool>* cancelled_;
    std::unique_ptr<ArchiveLayer> layer_;
    File file_;
    std::vector<std::uint8_t> block_;
    archive* a_ = nullptr;
};

bool ArchiveHandle::open(const std::string& path, std::string& reason) {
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
        opened = archive_read_open(a_, this, nullptr, read_layer, nullptr);
    } else {
        file_ = File::open(path, File::Mode::Read);
        if (!file_.is_open()) {
            reason = last_open_error();
            return false;
        }
        block_.resize(kFileBlock);
        archive_read_support_filter_all(a_);
        archive_read_support_format_zip(a_);
        archive_read_support_format_7zip(a_);
        archive_read_support_format_tar(a_);
        archive_read_set_callback_data(a_, this);
        archive_read_set_read_callback(a_, read_file);
        archive_read_set_seek_callback(a_, seek_file);
        archive_read_set_skip_callback(a_, skip_file);
        opened = archive_read_open1(a_);
    }
    if (opened != ARCHIVE_OK) {
        reason = failure();
        return false;
    }
    return true;
}

namespace {

bool read_listing(const std::string& path, std::vector<ArchiveEntry>& entries, std::vector<std::string>& others,
                  std::string& reason) {
    const Utf8Names utf8;
    ArchiveHandle handle;
    if (!handle.open(path, reason)) return false;
    archive* a = handle.get();
    std::vector<std::uint8_t> scratch;
    std::map<std::string, std::size_t> seen;  // a name -> its place in `entries`
    for (std::uint64_t header = 0;; ++header) {
        archive_entry* e = nullptr;
        const int got = archive_read_next_header(a, &e);
        if (got == ARCHIVE_EOF) break;
        if (!header_read(got)) {
            reason = handle.failure();
            return false;
        }
        const std::string name = entry_name(a, e);
        if (!holds_a_file(e)) {
            if (archive_entry_filetype(e) != AE_IFDIR) others.push_back(name);
            continue;
        }
        // An entry whose name cannot be read would be passed over unseen.
        if (name.empty()) {
            const char* why = got == ARCHIVE_WARN ? archive_error_string(a) : nullptr;
            reason = std::string("the name of entry ") + std::to_string(header + 1) + " cannot be read" +
                     (why != nullptr && *why != '\0' ? std::string(" (") + why + ")" : std::string());
            return false;
        }
        ArchiveEntry entry;
        entry.name = name;
        entry.header = header;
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
        if (const auto it = seen.find(entry.name); it != seen.end()) {
            // The same name again: extracting the archive leaves this one.
            entry.copies = entries[it->second].copies + 1;
            entries[it->second] = std::move(entry);
        } else {
            seen.emplace(entry.name, entries.size());
            entries.push_back(std::move(entry));
        }
    }
    // A compressed tar was read whole to list it: its stream's own check
    // at the end tells whether any of its bytes were damaged.
    return handle.drain(reason);
}

// The state of the archive's file now; nothing when it cannot be looked at.
std::optional<ArchiveState> state_now(const std::string& path) {
    const std::optional<FileStatus> st = file_status(path);
    if (!st) return std::nullopt;
    return ArchiveState{st->id.volume, st->id.index, st->size, st->modified_ns / 1000000000,
                        st->modified_ns % 1000000000};
}

struct Listing {
    ArchiveState state;
    std::vector<ArchiveEntry> entries;
    std::vector<std::string> others;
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
    if (!read_listing(archive, out.entries, out.others, reason)) return false;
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
#ifdef _WIN32
    // Windows writes '\\' between folders, and so may its user inside the archive.
    constexpr std::string_view kSeparators = "/\\";
#else
    constexpr std::string_view kSeparators = "/";
#endif
    for (std::size_t sep = path.find_first_of(kSeparators); sep != std::string::npos;
         sep = path.find_first_of(kSeparators, sep + 1)) {
        const std::string head = path.substr(0, sep);
        if (!is_archive_name(head)) continue;
        const std::optional<FileStatus> st = file_status(head);
        if (!st) return std::nullopt;                 // nothing beyond a missing part exists
        if (st->kind != FileKind::Regular) continue;  // a folder named like an archive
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
    std::vector<std::string> others;
    return list_archive(archive, entries, others, reason);
}

bool list_archive(const std::string& archive, std::vector<ArchiveEntry>& entries, std::vector<std::string>& others,
                  std::string& reason) {
    Listing found;
    if (!listing(archive, found, reason)) return false;
    entries = std::move(found.entries);
    others = std::move(found.others);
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
    header_ = found->header;
    copies_ = found->copies;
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
    const Utf8Names utf8;
    cancelled_.store(false);
    handle_ = std::make_unique<ArchiveHandle>(&cancelled_);
    std::string reason;
    if (!handle_->open(archive_, reason)) return fail(reason);
    archive* a = handle_->get();
    ++starts_;
    // The listed header: of a name stored twice, the last.
    for (std::uint64_t header = 0;; ++header) {
        archive_entry* e = nullptr;
        const int got = archive_read_next_header(a, &e);
        if (got == ARCHIVE_EOF) return fail("the archive no longer holds the entry");
        if (!header_read(got)) return fail(handle_->failure());
        if (header < header_) {
            // libarchive (3.6) skips an entry of a solid 7z wrongly and then
            // finds the next one's data "truncated": a 7z's entries before
            // this one are decompressed through instead, which is what the
            // skip costs in a solid block anyway.
            if ((archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_7ZIP && holds_a_file(e) &&
                archive_entry_is_encrypted(e) == 0) {
                if (scratch_.size() < kSkipChunk) scratch_.resize(kSkipChunk);
                for (la_ssize_t n; (n = archive_read_data(a, scratch_.data(), scratch_.size())) != 0;)
                    if (n < 0) return fail(handle_->failure());
            }
            continue;
        }
        if (!holds_a_file(e) || entry_name(a, e) != entry_) return fail("the archive changed while it was read");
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
