// Games as collections ship them: inside a .zip, a .7z or a tar (plain or
// compressed), read in place through libarchive and never extracted to disk.
// An entry is named by the archive's path, a separator and its name inside
// the archive: "/games/Game.7z/Game.iso" (ARCHIVE/ENTRY). No file on disk
// can have such a name, the archive being a file and not a folder, so every
// place that opens an input by its path can tell the two apart.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace redisc {

class ArchiveHandle;

// The names of the archives we read, any case: .zip, .7z, .tar, and .tar.gz
// (.tgz), .tar.xz (.txz), .tar.bz2 (.tbz2), .tar.zst (.tzst).
bool is_archive_name(std::string_view path);
// Those endings, lower case: ".zip", ".tar.gz", ".tgz", ...
std::span<const std::string_view> archive_endings();
// "zip, 7z, tar, tar.gz, ...": for texts.
const char* archive_kinds_text();

struct ArchivePath {
    std::string archive;  // the archive's path
    std::string entry;    // the entry's name inside it, folders separated by '/'
};

// When `path` names an entry of an archive: the first part of the path that
// is a regular file with an archive's name, and the rest. Nothing for any
// other path (a file, a folder, or a name that does not exist).
std::optional<ArchivePath> split_archive_path(const std::string& path);
// "ARCHIVE/ENTRY".
std::string archive_entry_path(const std::string& archive, const std::string& entry);

struct ArchiveEntry {
    // As split_archive_path gives it: '/' between folders, no leading "./"
    // or "/"; UTF-8 as the archive stores it (a zip's UTF-8 names, a 7z's
    // UTF-16 ones, a zip's other names in its code page, CP437), whatever
    // the program's locale. A tar's names are its bytes.
    std::string name;
    std::uint64_t size = 0;
    bool encrypted = false;
    // Entries of this name in the archive: above 1 when it was added again
    // (`tar rf`, a zip with two entries of one name). The one read is the
    // last, as extracting the archive leaves it; the others are lost to
    // extraction, which makes the archive more than its entries' outputs.
    unsigned copies = 1;
    std::uint64_t header = 0;  // the entry's place among the archive's headers (the last copy's)
};

// The regular files of an archive, each name once, in the archive's order,
// read once per state of the archive's file (its size and time) and
// remembered. False with `error` ("Error reading ARCHIVE: why") when it
// cannot be read: not an archive of a kind we read, damaged, its names
// encrypted, or a name that cannot be read.
bool list_archive(const std::string& archive, std::vector<ArchiveEntry>& entries, std::string& error);
// As list_archive, and `others`: the names of the entries that are neither
// regular files nor folders (links, devices), whose content no image holds.
bool list_archive(const std::string& archive, std::vector<ArchiveEntry>& entries, std::vector<std::string>& others,
                  std::string& error);

// One entry of an archive read forward through libarchive's stream, which
// decompresses as it goes. Reading from a position behind the stream
// starts it again from the archive's beginning: correct, at the cost of
// decompressing up to there once more.
// What an archive's file was when it was listed: its bytes are read only
// while it stays so.
struct ArchiveState {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t seconds = 0, nanoseconds = 0;
    bool operator==(const ArchiveState&) const = default;
};

class ArchiveStream {
public:
    ArchiveStream();
    ~ArchiveStream();
    ArchiveStream(const ArchiveStream&) = delete;
    ArchiveStream& operator=(const ArchiveStream&) = delete;

    // Finds the entry by its name (exactly, else the one name that differs in
    // case alone); the archive is opened on the first read. False with
    // `error` saying why (no such entry, an encrypted one, an unreadable archive).
    bool open(const std::string& archive, const std::string& entry, std::string& error);

    // "ARCHIVE/ENTRY", the entry's name as the archive has it.
    const std::string& path() const { return path_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t position() const { return position_; }

    // Up to n bytes at the position into `out`; `got` is below n only at the
    // entry's end. The last bytes come only once the archive has checked
    // the entry (a zip's CRC): a damaged entry fails there. False after a
    // failure (error()).
    bool read(std::uint8_t* out, std::size_t n, std::size_t& got);
    // Moves to `offset` (at most the size): forward by reading on, backward
    // by starting again. False after a failure.
    bool seek(std::uint64_t offset);
    // "Error reading ARCHIVE/ENTRY: why" after a failure.
    const std::string& error() const { return error_; }
    // How often the stream was started (reading behind it starts it again).
    unsigned starts() const { return starts_; }
    // Makes the read under way (on another thread) and every later one fail
    // soon, "stopped": within one read of the archive's file.
    void cancel() { cancelled_.store(true); }
    // Entries of this name in the archive (ArchiveEntry::copies); the last is read.
    unsigned copies() const { return copies_; }

private:
    bool start();
    void close();
    bool fail(const std::string& why);

    std::unique_ptr<ArchiveHandle> handle_;
    std::string archive_;
    ArchiveState state_;
    std::string entry_;
    std::string path_;
    std::uint64_t size_ = 0;
    std::uint64_t header_ = 0;
    unsigned copies_ = 1;
    std::uint64_t position_ = 0;
    bool started_ = false;
    std::atomic<bool> cancelled_{false};
    unsigned starts_ = 0;
    std::string error_;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace redisc
