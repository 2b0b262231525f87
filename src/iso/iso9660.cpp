/*
 * Reads an ISO 9660 volume from a SectorSource through Volume: bounded sector and byte reads, the
 * primary volume descriptor, the type-L path table, directory extents, a depth-first tree walk,
 * path lookup and file contents. Each reader returns false on failure and records only the first
 * fault, either an I/O status or a Damage kind with its sector, so later failures never hide the
 * cause. During a walk, FolderSet keeps the sector ranges of folders already read, so a folder
 * reached twice is walked once and overlapping folders count as damage. Lookups compare
 * identifiers case-insensitively and without their ;version suffix.
 */
#include "iso/iso9660.h"

#include <algorithm>
#include <cstring>

#include "platform/path.h"
#include "platform/sector.h"

namespace redisc::iso {

namespace {

// Rounds up: 0 bytes give 0 sectors, exactly kSectorSize bytes give 1, one byte more gives 2.
std::uint64_t sectors_for(std::uint64_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize; }

bool same_name(std::string_view recorded, std::string_view wanted) {
    return to_lower_ascii(without_version(recorded)) == to_lower_ascii(wanted);
}

}  // namespace

// Drops only a two-character suffix starting with ';', so "README.TXT;1" becomes "README.TXT" but
// "FILE;12" is kept whole.
std::string without_version(std::string_view identifier) {
    const std::size_t n = identifier.size();
    if (n >= 2 && identifier[n - 2] == ';') identifier.remove_suffix(2);
    return std::string(identifier);
}

bool FolderSet::starts_at(std::uint64_t first) const { return folders_.count(first) != 0; }

// folders_ maps a first sector to its exclusive end. A range starting where one is already stored
// is Same, whatever its end. It is Overlap when the next stored range starts before end or the
// previous one ends after first. For example, with [20,24) stored, adding [22,30) finds no key 22,
// but the previous range ends at 24 > 22. Only Nothing stores the range.
FolderSet::Meets FolderSet::add(std::uint64_t first, std::uint64_t end) {
    auto after = folders_.lower_bound(first);
    if (after != folders_.end() && after->first == first) return Meets::Same;
    if ((after != folders_.end() && after->first < end) ||
        (after != folders_.begin() && std::prev(after)->second > first))
        return Meets::Overlap;
    folders_.emplace(first, end);
    return Meets::Nothing;
}

Volume::Volume(SectorSource& source) : source_(source), sectors_(source.sector_count()) {}

// Keeps only the first fault: once damage or an I/O error is set, later ones are dropped. It
// returns false so callers can return its result directly.
bool Volume::fail_io(Status status) {
    if (fault_.damage == Damage::None && fault_.io.ok()) fault_.io = std::move(status);
    return false;
}

bool Volume::damaged(Damage damage, std::uint64_t sector) {
    if (fault_.damage == Damage::None && fault_.io.ok()) {
        fault_.damage = damage;
        fault_.sector = sector;
    }
    return false;
}

bool Volume::read(std::uint64_t first, std::uint64_t count, std::uint8_t* out) {
    // Written as a subtraction so first + count cannot overflow; first == sectors_ with count 0
    // passes and reads nothing.
    if (first > sectors_ || count > sectors_ - first) return damaged(Damage::PastEnd, first);
    if (count == 0) return true;
    Status status = source_.read(first, static_cast<std::size_t>(count), out);
    if (!status.ok()) return fail_io(std::move(status));
    return true;
}

bool Volume::read(std::uint64_t first, std::uint64_t count, std::vector<std::uint8_t>& out) {
    if (first > sectors_ || count > sectors_ - first) return damaged(Damage::PastEnd, first);
    out.resize(static_cast<std::size_t>(count * kSectorSize));
    return read(first, count, out.data());
}

bool Volume::read_bytes(std::uint64_t offset, std::size_t n, std::uint8_t* out) {
    if (n == 0) return true;
    const std::uint64_t first = offset / kSectorSize;
    // Covers every sector the span touches: offset 2040 with n 16 and 2048-byte sectors reads
    // sectors 0 and 1 and copies from byte 2040.
    const std::uint64_t last = (offset + n - 1) / kSectorSize;
    std::vector<std::uint8_t> sectors;
    if (!read(first, last - first + 1, sectors)) return false;
    std::memcpy(out, sectors.data() + offset % kSectorSize, n);
    return true;
}

bool Volume::read_primary(PrimaryDescriptor& pvd) {
    std::uint8_t d[kSectorSize];
    if (!read(kPrimarySector, 1, d)) return false;
    pvd.volume_sectors = get_u32_le(d + kVolumeSpaceSize);
    pvd.path_table_size = get_u32_le(d + kPathTableSize);
    pvd.path_table = get_u32_le(d + kTypeLPathTable);
    pvd.optional_path_table = get_u32_le(d + kOptionalTypeLPathTable);
    pvd.root_extent = get_u32_le(d + kRootRecord + kRecordExtent);
    pvd.root_size = get_u32_le(d + kRootRecord + kRecordDataLength);
    return true;
}

bool Volume::read_path_table(const PrimaryDescriptor& pvd, std::vector<PathTableRecord>& records) {
    records.clear();
    const std::uint64_t size = pvd.path_table_size;
    // The size is capped by kMaxFolderBytes, and the table's sectors must lie inside the volume,
    // again tested by subtraction so no sum can overflow.
    if (size == 0 || size > kMaxFolderBytes || pvd.path_table > sectors_ ||
        sectors_for(size) > sectors_ - pvd.path_table)
        return damaged(Damage::PathTableOutside, pvd.path_table);
    std::vector<std::uint8_t> table;
    if (!read(pvd.path_table, sectors_for(size), table)) return false;
    // Trims the sector padding so the loop sees exactly the recorded table size.
    table.resize(static_cast<std::size_t>(size));

    // Each record: identifier length, extended attribute length, u32 extent,
    // u16 parent number, the identifier, a padding byte after an odd length.
    std::size_t p = 0;
    // Records are numbered from 1 in table order, the numbering that parent numbers refer to.
    std::uint32_t number = 0;
    while (p + 8 <= table.size()) {
        const std::size_t n = table[p];
        if (n == 0) break;  // padding after the last record
        // A record whose identifier runs past the table is truncated.
        if (p + 8 + n > table.size()) return damaged(Damage::PathTableRecordPastEnd, pvd.path_table);
        records.push_back(PathTableRecord{++number, get_u16_le(&table[p + 6]), get_u32_le(&table[p + 2]),
                                         std::string(reinterpret_cast<const char*>(&table[p + 8]), n)});
        // An odd identifier length carries one pad byte, so n 3 and n 4 both advance p by 12.
        p += 8 + n + (n & 1);
    }
    // A table with no records, including one whose first byte is 0, counts as damage.
    if (records.empty()) return damaged(Damage::PathTableEmpty, pvd.path_table);
    return true;
}

bool Volume::read_folder(std::uint32_t extent, std::vector<DirectoryRecord>& records, FolderSet* seen, bool* same) {
    records.clear();
    if (same) *same = false;
    // With both seen and same given, a folder already recorded as starting here is reported as
    // same without being reread.
    if (seen && same && seen->starts_at(extent)) {
        *same = true;
        return true;
    }
    std::vector<std::uint8_t> bytes;
    if (!read(extent, 1, bytes)) return false;
    // The first record of a folder is its own entry, and its data length gives the folder's size
    // in bytes.
    const std::uint32_t length = get_u32_le(&bytes[kRecordDataLength]);
    if (length > kMaxFolderBytes) return damaged(Damage::FolderTooLong, extent);
    if (seen) {
        // Records read for two folders would be listed twice, and as many
        // times as there are folders over them.
        const std::uint64_t end = extent + std::max<std::uint64_t>(sectors_for(length), 1);
        switch (seen->add(extent, end)) {
            case FolderSet::Meets::Nothing: break;
            case FolderSet::Meets::Same:
                if (same) {
                    *same = true;
                    return true;
                }
                // With no same flag to report through, meeting a known folder counts as damage,
                // like an overlap.
                [[fallthrough]];
            case FolderSet::Meets::Overlap: return damaged(Damage::FolderOverlaps, extent);
        }
    }
    // The first sector is already in bytes; only a folder longer than one sector is read again in
    // full.
    if (length > kSectorSize && !read(extent, sectors_for(length), bytes)) return false;
    bytes.resize(length);

    const std::uint64_t base = std::uint64_t{extent} * kSectorSize;
    std::size_t p = 0;
    while (p < bytes.size()) {
        const std::size_t len = bytes[p];
        if (len == 0) {  // the rest of the sector is unused
            // Records do not cross sectors, so a zero length byte skips to the next sector start:
            // p 100 with 2048-byte sectors jumps to 2048.
            p = (p / kSectorSize + 1) * kSectorSize;
            continue;
        }
        // A record must hold its fixed part and its whole identifier, and must lie inside the
        // folder's bytes.
        if (len < kRecordFixedPart || p + len > bytes.size() ||
            kRecordFixedPart + bytes[p + kRecordIdLength] > len)
            return damaged(Damage::RecordPastEnd, extent);
        const std::uint8_t* r = &bytes[p];
        records.push_back(DirectoryRecord{
            get_u32_le(r + kRecordExtent), get_u32_le(r + kRecordDataLength), r[kRecordFlags],
            std::string(reinterpret_cast<const char*>(r + kRecordFixedPart), r[kRecordIdLength]), base + p});
        p += len;
    }
    return true;
}

bool Volume::walk_folder(std::uint32_t extent, const std::string& path, const Visitor& visit, FolderSet& seen,
                         std::vector<std::uint32_t>& active, bool& stopped) {
    // active holds the extents on the current descent; meeting one of them again is a loop.
    if (std::find(active.begin(), active.end(), extent) != active.end()) return damaged(Damage::Loop, extent);
    if (active.size() >= kMaxDepth) return damaged(Damage::TooDeep, extent);
    std::vector<DirectoryRecord> records;
    bool same = false;
    if (!read_folder(extent, records, &seen, &same)) return false;
    // A folder already walked under another path is skipped without an error.
    if (same) return true;  // walked already where it was listed first
    active.push_back(extent);
    for (const DirectoryRecord& r : records) {
        if (r.is_self_or_parent()) continue;
        // A visitor returning false ends the whole walk; stopped carries this up through every
        // level, and each level then returns true.
        if (!visit(r, path)) {
            stopped = true;
            break;
        }
        if (r.is_directory()) {
            // Child paths join with a backslash and drop the ;version, so a root child gets a path
            // like "\NAME".
            if (!walk_folder(r.extent, path + "\\" + without_version(r.identifier), visit, seen, active, stopped))
                return false;
            if (stopped) break;
        }
    }
    active.pop_back();
    return true;
}

bool Volume::walk_tree(const PrimaryDescriptor& pvd, const Visitor& visit) {
    FolderSet seen;
    std::vector<std::uint32_t> active;
    bool stopped = false;
    // Fresh seen and active sets for each call, so every walk starts anew.
    return walk_folder(pvd.root_extent, "", visit, seen, active, stopped);
}

// Resolves a path one component per level from the root; leading, doubled and trailing separators
// are skipped.
bool Volume::find(const PrimaryDescriptor& pvd, std::string_view path, DirectoryRecord& found) {
    std::uint32_t folder = pvd.root_extent;
    std::vector<DirectoryRecord> records;
    for (std::size_t depth = 0;; ++depth) {
        while (!path.empty() && is_separator(path.front())) path.remove_prefix(1);
        // kMaxDepth bounds the descent, so a chain of folders pointing back cannot run on forever.
        if (path.empty() || depth >= kMaxDepth) return false;
        // Splits at whichever separator comes first; when neither is present, npos takes the whole
        // rest.
        const std::size_t cut = std::min(path.find('/'), path.find('\\'));
        const std::string_view name = path.substr(0, cut);
        path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut);
        // No FolderSet is passed here, so folders are read without overlap checks.
        if (!read_folder(folder, records)) return false;
        auto match = std::find_if(records.begin(), records.end(), [&](const DirectoryRecord& r) {
            return !r.is_self_or_parent() && same_name(r.identifier, name);
        });
        if (match == records.end()) return false;
        // Only separators left means this component is the target, which may be a file or a
        // folder.
        const bool last = path.find_first_not_of("/\\") == std::string_view::npos;
        if (last) {
            found = *match;
            return true;
        }
        if (!match->is_directory()) return false;
        folder = match->extent;
    }
}

bool Volume::read_file(const DirectoryRecord& file, std::size_t limit, std::vector<std::uint8_t>& data) {
    // Reads at most limit bytes from the start of the file's extent; a limit of 0 reads nothing
    // and succeeds.
    const std::size_t n = std::min<std::size_t>(file.size, limit);
    data.resize(n);
    return read_bytes(std::uint64_t{file.extent} * kSectorSize, n, data.data());
}

}  // namespace redisc::iso
