// ISO 9660 as the commands read it: the primary volume descriptor, the
// type-L path table, directory records and file extents, over any source of
// 2048-byte sectors. Damaged or hostile trees are never followed for ever:
// every structure must lie inside the source, a folder's sectors are read at
// most once per walk (a folder listed again is not read again; a loop or
// folders that overlap are refused), and depth and lengths are bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "iso/sector_source.h"

namespace redisc::iso {

// Primary volume descriptor fields, as byte offsets within sector 16.
inline constexpr std::uint64_t kPrimarySector = 16;
inline constexpr std::size_t kVolumeSpaceSize = 80;       // u32 LE, then BE
inline constexpr std::size_t kPathTableSize = 132;        // u32 LE
inline constexpr std::size_t kTypeLPathTable = 140;       // u32 LE sector
inline constexpr std::size_t kOptionalTypeLPathTable = 144;
inline constexpr std::size_t kRootRecord = 156;           // the root's directory record
inline constexpr std::size_t kRootRecordSize = 34;

// Directory record fields, as byte offsets within the record.
inline constexpr std::size_t kRecordLength = 0;
inline constexpr std::size_t kRecordExtent = 2;       // u32 LE, then BE
inline constexpr std::size_t kRecordDataLength = 10;  // u32 LE, then BE
inline constexpr std::size_t kRecordFlags = 25;
inline constexpr std::size_t kRecordIdLength = 32;
inline constexpr std::size_t kRecordFixedPart = 33;   // the identifier follows

inline constexpr std::uint8_t kFlagHidden = 0x01;
inline constexpr std::uint8_t kFlagDirectory = 0x02;
inline constexpr std::uint8_t kFlagMultiExtent = 0x80;

// No disc has a folder or a path table anywhere near this; a larger length is damage.
inline constexpr std::uint32_t kMaxFolderBytes = 64u << 20;
// Far deeper than any disc's tree; a deeper chain of folders is damage.
inline constexpr std::size_t kMaxDepth = 256;

// Why a read of the file system stopped.
enum class Damage {
    None,                 // the source's read failed; Fault::io says why
    PastEnd,              // a structure lies beyond the source's last sector
    PathTableOutside,     // the path table is empty, huge or beyond the end
    PathTableEmpty,       // the path table holds no record
    PathTableRecordPastEnd,
    FolderTooLong,        // a folder's length is beyond kMaxFolderBytes
    FolderOverlaps,       // a folder's sectors overlap those of another folder
    RecordPastEnd,        // a directory record runs past its folder's end
    Loop,                 // a folder lists a folder that contains it
    TooDeep,              // folders nested deeper than kMaxDepth
};

struct Fault {
    Damage damage = Damage::None;
    Status io = Status::done();  // for Damage::None
    std::uint64_t sector = 0;    // the folder (or structure) concerned
};

struct PrimaryDescriptor {
    std::uint32_t volume_sectors = 0;
    std::uint32_t path_table_size = 0;
    std::uint32_t path_table = 0;           // sector of the type-L table
    std::uint32_t optional_path_table = 0;  // sector of the optional type-L table
    std::uint32_t root_extent = 0;
    std::uint32_t root_size = 0;
};

struct PathTableRecord {
    std::uint32_t number;  // 1 for the root, then one up per record in table order
    std::uint16_t parent;
    std::uint32_t extent;
    std::string identifier;  // as recorded
};

struct DirectoryRecord {
    std::uint32_t extent = 0;
    std::uint32_t size = 0;
    std::uint8_t flags = 0;
    std::string identifier;     // as recorded, ";1" included
    std::uint64_t position = 0;  // byte offset of the record in the volume

    bool is_directory() const { return (flags & kFlagDirectory) != 0; }
    // The "." and ".." records: an identifier whose first byte is 0 or 1.
    bool is_self_or_parent() const { return identifier.empty() || identifier[0] == 0 || identifier[0] == 1; }
};

// The identifier without its ";1" version: "SYSTEM.CNF;1" gives "SYSTEM.CNF".
std::string without_version(std::string_view identifier);

// The sectors of the folders read so far in one walk, first sector to end.
class FolderSet {
public:
    enum class Meets { Nothing, Same, Overlap };
    // Records [first, end) unless it meets a folder recorded before.
    Meets add(std::uint64_t first, std::uint64_t end);
    bool starts_at(std::uint64_t first) const;

private:
    std::map<std::uint64_t, std::uint64_t> folders_;
};

class Volume {
public:
    explicit Volume(SectorSource& source);
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    std::uint64_t sector_count() const { return sectors_; }
    // What stopped the last failed call; its first failure sticks.
    const Fault& fault() const { return fault_; }

    // Reads `count` sectors from `first` into `out`. A range beyond the last
    // sector is Damage::PastEnd.
    bool read(std::uint64_t first, std::uint64_t count, std::uint8_t* out);
    bool read(std::uint64_t first, std::uint64_t count, std::vector<std::uint8_t>& out);
    // `n` bytes at byte `offset` of the volume.
    bool read_bytes(std::uint64_t offset, std::size_t n, std::uint8_t* out);

    bool read_primary(PrimaryDescriptor& pvd);

    // The type-L path table's records in table order. A zero identifier
    // length ends the table.
    bool read_path_table(const PrimaryDescriptor& pvd, std::vector<PathTableRecord>& records);

    // The records of the folder at `extent` ("." and ".." included), its
    // length taken from its own "." record. With `seen`, a folder whose
    // sectors meet those of a folder read before is refused (FolderOverlaps;
    // `same` tells a folder met again at its own first sector).
    bool read_folder(std::uint32_t extent, std::vector<DirectoryRecord>& records, FolderSet* seen = nullptr,
                     bool* same = nullptr);

    // Depth first in directory order from the root: `visit` gets every record
    // but "." and "..", a folder's before its contents, with the folder path
    // ("" for the root, else "\DATA\MOVIE"), and returns false to end the
    // walk. A folder met again is walked once; one that contains itself is
    // Damage::Loop.
    using Visitor = std::function<bool(const DirectoryRecord& record, const std::string& folder)>;
    bool walk_tree(const PrimaryDescriptor& pvd, const Visitor& visit);

    // The record of the file or folder at `path` ("PSP_GAME/PARAM.SFO" or
    // "PSP_GAME\PARAM.SFO"), names compared without regard to case or ";1".
    // False with no fault when nothing has that path.
    bool find(const PrimaryDescriptor& pvd, std::string_view path, DirectoryRecord& found);
    // The first `limit` bytes (at most) of a file's data.
    bool read_file(const DirectoryRecord& file, std::size_t limit, std::vector<std::uint8_t>& data);

private:
    bool fail_io(Status status);
    bool damaged(Damage damage, std::uint64_t sector);
    bool walk_folder(std::uint32_t extent, const std::string& path, const Visitor& visit, FolderSet& seen,
                     std::vector<std::uint32_t>& active, bool& stopped);

    SectorSource& source_;
    std::uint64_t sectors_;
    Fault fault_;
};

}  // namespace redisc::iso
