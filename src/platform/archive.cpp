#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "platform/path.h"

namespace redisc {

namespace {

// libarchive's own reads from the archive's file.
constexpr std::size_t kFileBlock = 1u << 20;
// What a forward skip reads through at a time.
constexpr std::size_t kSkipChunk = 1u << 18;

constexpr std::string_view kArchiveEndings[] = {".zip",    ".7z",  ".tar",     ".tar.gz",  ".tgz",  ".tar.xz",
                                                ".txz",    ".tar.bz2", ".tbz2", ".tar.zst", ".tzst"};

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

// An archive opened for reading, freed with the object.
struct Reader {
    archive* a = archive_read_new();
    ~Reader() {
        if (a != nullptr) archive_read_free(a);
    }
    archive* release() { return std::exchange(a, nullptr); }
};

bool open_archive(archive* a, const std::string& path) {
    archive_read_support_filter_all(a);
    archive_read_support_format_zip(a);
    archive_read_support_format_7zip(a);
    archive_read_support_format_tar(a);
    return archive_read_open_filename(a, path.c_str(), kFileBlock) == ARCHIVE_OK;
}

std::string why(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr && *text != '\0' ? text : "it cannot be read as an archive";
}

// A header read, or a warning beside one (a name in another character set).
bool header_read(int r) { return r == ARCHIVE_OK || r == ARCHIVE_WARN; }

bool read_listing(const std::string& path, std::vector<ArchiveEntry>& entries, std::string& reason) {
    Reader r;
    if (r.a == nullptr) {
        reason = "out of memory";
        return false;
    }
    if (!open_archive(r.a, path)) {
        reason = why(r.a);
        return false;
    }
    std::vector<std::uint8_t> scratch;
    for (;;) {
        archive_entry* e = nullptr;
        const int got = archive_read_next_header(r.a, &e);
        if (got == ARCHIVE_EOF) break;
        if (!header_read(got)) {
            reason = why(r.a);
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
            for (la_ssize_t n; (n = archive_read_data(r.a, scratch.data(), scratch.size())) != 0;) {
                if (n < 0) {
                    reason = entry.name + ": " + why(r.a);
                    return false;
                }
                entry.size += static_cast<std::uint64_t>(n);
            }
        }
        if (!entry.name.empty()) entries.push_back(std::move(entry));
    }
    return true;
}

struct Listing {
    struct stat state {};
    std::vector<ArchiveEntry> entries;
};

bool same_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool same_but_case(std::string_view a, std::string_view b) { return to_lower_ascii(a) == to_lower_ascii(b); }

}  // namespace

bool is_archive_name(std::string_view path) {
    const std::string name = to_lower_ascii(file_name(path));
    for (std::string_view end : kArchiveEndings)
        if (name.size() > end.size() && ends_with(name, end)) return true;
    return false;
}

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
    static std::mutex mutex;
    static std::map<std::string, Listing> listings;
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0) return read_listing(archive, entries, reason);
    {
        std::lock_guard lock(mutex);
        if (auto it = listings.find(archive); it != listings.end() && same_state(it->second.state, st)) {
            entries = it->second.entries;
            return true;
        }
    }
    std::vector<ArchiveEntry> read;
    if (!read_listing(archive, read, reason)) return false;
    std::lock_guard lock(mutex);
    listings[archive] = Listing{st, read};
    entries = std::move(read);
    return true;
}

ArchiveStream::~ArchiveStream() { close(); }

void ArchiveStream::close() {
    if (handle_ != nullptr) archive_read_free(handle_);
    handle_ = nullptr;
    started_ = false;
}

bool ArchiveStream::open(const std::string& archive, const std::string& entry, std::string& reason) {
    close();
    error_.clear();
    position_ = 0;
    starts_ = 0;
    std::vector<ArchiveEntry> entries;
    if (!list_archive(archive, entries, reason)) return false;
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
    Reader r;
    if (r.a == nullptr) return fail("out of memory");
    if (!open_archive(r.a, archive_)) return fail(why(r.a));
    handle_ = r.release();
    ++starts_;
    for (;;) {
        archive_entry* e = nullptr;
        const int got = archive_read_next_header(handle_, &e);
        if (got == ARCHIVE_EOF) return fail("the archive no longer holds the entry");
        if (!header_read(got)) return fail(why(handle_));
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
        const la_ssize_t r = archive_read_data(handle_, out + got, want - got);
        if (r < 0) return fail(why(handle_));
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
        const la_ssize_t r = archive_read_data(handle_, &more, 1);
        if (r < 0) return fail(why(handle_));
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
