#include "iso/iso_walker.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "iso/iso9660.h"
#include "platform/file.h"
#include "platform/sector.h"

namespace redisc {

namespace {

// Identification fields, as image byte offsets.
constexpr std::uint64_t kLabelsOffset = 14 * kSectorSize;  // disc name, producer, copyright
constexpr std::size_t kLabelSize = 32;
constexpr std::uint64_t kAppIdCharOffset = 0x823F;
constexpr std::uint64_t kHeadSectors = iso::kPrimarySector + 1;

// A UDF File Entry begins with tag identifier 261, descriptor version 2.
constexpr std::uint8_t kFileEntryTag[4] = {0x05, 0x01, 0x02, 0x00};

// A longer path could not be opened here (PATH_MAX) nor rebuilt from; a path
// table that chains folders that deep is damage, and would otherwise make the
// folder paths grow with the square of the table's size.
constexpr std::size_t kMaxPathLength = 4095;

constexpr std::uint64_t kScanChunk = 256;  // sectors per read of the sector scans

struct Folder {
    std::uint32_t number;
    std::uint32_t parent;
    std::uint32_t extent;
    std::string path;  // empty for the root, else "\DATA\MOVIE"
};

std::uint64_t sectors_for(std::uint64_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize; }

std::string label_text(const std::uint8_t* p) {
    std::size_t n = 0;
    while (n < kLabelSize && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

std::string replace_dots(const std::string& name, unsigned number) {
    std::string out;
    const std::string with = std::to_string(number) + ".";
    for (char c : name) {
        if (c == '.')
            out += with;
        else
            out.push_back(c);
    }
    return out;
}

class Walker {
public:
    Walker(const std::string& path, WorkProgress& progress, IsoWalkResult& result)
        : path_(path), progress_(progress), result_(result) {}
    Status run();

private:
    Status damaged(const std::string& what) const {
        return Status::failed("Error!!! Damaged ISO image " + path_ + ": " + what);
    }
    // The volume's fault in the walk's words; `folder` is the folder being read.
    Status fault(const std::string& folder = {}) const;
    Status directory_area_end(const std::vector<iso::PathTableRecord>& table);
    Status list_folders(const std::vector<iso::PathTableRecord>& table);
    Status list_files(const Folder& folder);
    Status find_system_sectors();
    Status holds_data(std::uint64_t first, std::uint64_t end, bool& found);

    const std::string& path_;
    WorkProgress& progress_;
    IsoWalkResult& result_;
    File image_;
    std::unique_ptr<iso::FileSectorSource> source_;
    std::unique_ptr<iso::Volume> volume_;
    iso::PrimaryDescriptor pvd_;
    std::vector<Folder> folders_;
    iso::FolderSet folder_sectors_;
    unsigned part_ = 0;
    unsigned parts_before_ = 0;
};

Status Walker::fault(const std::string& folder) const {
    const iso::Fault& f = volume_->fault();
    const std::string named = "the folder " + folder + "\\";
    switch (f.damage) {
        case iso::Damage::None: return f.io;
        case iso::Damage::PastEnd: return damaged("it ends inside its directory tree");
        case iso::Damage::PathTableOutside: return damaged("its path table lies outside the image");
        case iso::Damage::PathTableEmpty: return damaged("its path table is empty");
        case iso::Damage::PathTableRecordPastEnd: return damaged("a path table record runs past the table");
        case iso::Damage::FolderTooLong: return damaged(named + " has an impossible length");
        case iso::Damage::FolderOverlaps: return damaged(named + " overlaps the sectors of another folder");
        case iso::Damage::RecordPastEnd: return damaged("a directory record of " + named + " runs past its end");
        case iso::Damage::Loop:
        case iso::Damage::TooDeep: break;  // the path table walk has neither
    }
    return damaged("its directory tree cannot be read");
}

// The end of the directory area: the last folder's extent (by sector) plus
// the sectors its "." record gives.
Status Walker::directory_area_end(const std::vector<iso::PathTableRecord>& table) {
    std::uint32_t last = 0;
    for (const iso::PathTableRecord& r : table) last = std::max(last, r.extent);
    std::uint8_t length[4];
    if (!volume_->read_bytes(std::uint64_t{last} * kSectorSize + iso::kRecordDataLength, 4, length)) return fault();
    result_.directory_area_end = last + sectors_for(get_u32_le(length));
    if (result_.directory_area_end > volume_->sector_count()) return damaged("it ends inside its directory tree");
    return Status::done();
}

// Folders in path table order, each after the last one whose parent number
// is not greater than its own, with its full path.
Status Walker::list_folders(const std::vector<iso::PathTableRecord>& table) {
    std::unordered_set<std::uint32_t> extents;
    for (const iso::PathTableRecord& r : table) {
        Folder folder{r.number, r.parent, r.extent, {}};
        if (!extents.insert(folder.extent).second)
            return damaged("two folders share the sector " + std::to_string(folder.extent));
        if (r.number == 1) {
            folders_.push_back(std::move(folder));
            continue;
        }
        std::size_t at = folders_.size();
        while (at > 0 && folders_[at - 1].parent > folder.parent) --at;
        std::size_t k = at;
        while (k > 0 && folders_[k - 1].number != folder.parent) --k;
        if (k == 0) return damaged("a path table record names a parent folder that does not precede it");
        folder.path = folders_[k - 1].path + "\\" + iso::without_version(r.identifier);
        if (folder.path.size() > kMaxPathLength)
            return damaged("a folder's path is longer than " + std::to_string(kMaxPathLength) + " characters");
        folders_.insert(folders_.begin() + static_cast<std::ptrdiff_t>(at), std::move(folder));
    }
    return Status::done();
}

Status Walker::list_files(const Folder& folder) {
    std::vector<iso::DirectoryRecord> records;
    if (!volume_->read_folder(folder.extent, records, &folder_sectors_)) return fault(folder.path);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (progress_.stop_requested()) return Status::cancelled();
        if (i < 2) continue;  // "." and ".."
        const iso::DirectoryRecord& r = records[i];
        if (r.flags != 0 && r.flags != iso::kFlagHidden && r.flags != iso::kFlagMultiExtent) continue;
        std::string name = iso::without_version(r.identifier);
        if (r.flags == iso::kFlagMultiExtent) {
            name = replace_dots(name, part_);
            ++part_;
            parts_before_ = part_;
        } else {
            part_ = 0;
            if (parts_before_ > 0) name = replace_dots(name, parts_before_);
            parts_before_ = 0;
        }
        result_.files.push_back(IsoFileExtent{r.extent, r.size,
                                              static_cast<std::uint32_t>(r.position + iso::kRecordExtent),
                                              folder.path + "\\" + name});
    }
    return Status::done();
}

// Whether any sector in [first, end) holds a byte other than zero.
Status Walker::holds_data(std::uint64_t first, std::uint64_t end, bool& found) {
    found = false;
    std::vector<std::uint8_t> buffer;
    for (std::uint64_t s = first; s < end && !found;) {
        const std::uint64_t n = std::min(end - s, kScanChunk);
        if (!volume_->read(s, n, buffer)) return fault();
        found = std::any_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b != 0; });
        s += n;
        if (progress_.stop_requested()) return Status::cancelled();
    }
    return Status::done();
}

// CD and UMD: the system area ends with the directory area. DVD: after the
// run of UDF File Entries that follows the ISO 9660 folders. Either way it
// reaches up to the first file when the sectors in between hold data (path
// tables, supplementary trees, continuation areas written after the folders).
Status Walker::find_system_sectors() {
    const std::uint64_t total = volume_->sector_count();
    std::uint64_t system = std::max<std::uint64_t>(result_.directory_area_end, 1);
    if (result_.dvd) {
        // Without File Entries after the folders (images whose UDF structures
        // come first) the directory area's end stands.
        system = result_.directory_area_end;
        std::vector<std::uint8_t> buffer;
        bool in_run = false, ended = false;
        for (std::uint64_t s = std::uint64_t{pvd_.root_extent} + 16; s < total && !ended;) {
            const std::uint64_t n = std::min(total - s, kScanChunk);
            if (!volume_->read(s, n, buffer)) return fault();
            for (std::uint64_t i = 0; i < n; ++i, ++s) {
                const bool tagged = std::memcmp(&buffer[i * kSectorSize], kFileEntryTag, 4) == 0;
                if (tagged) {
                    in_run = true;
                } else if (in_run) {
                    system = s;
                    ended = true;
                    break;
                }
            }
            if (progress_.stop_requested()) return Status::cancelled();
        }
    }

    // A zero-length extent owns no sectors, whatever sector it names.
    std::uint64_t first_file = std::min<std::uint64_t>(result_.volume_sectors, total);
    for (const IsoFileExtent& f : result_.files)
        if (f.size != 0) first_file = std::min<std::uint64_t>(first_file, f.lba);
    const std::uint64_t end = std::min(first_file, total);
    if (end > system) {
        bool found = false;
        if (Status s = holds_data(system, end, found); !s.ok()) return s;
        if (found) system = end;
    }
    result_.system_sectors = static_cast<std::uint32_t>(system);
    return Status::done();
}

Status Walker::run() {
    image_ = File::open(path_, File::Mode::Read);
    if (!image_.is_open()) return Status::failed(with_reason("Code 101e - Error Opening " + path_, last_open_error()));
    const std::uint64_t image_size = image_.size();

    // Kind: the CD-XA mark, else the DVD mark.
    char mark[3] = {};
    if (image_size >= kCdXaMarkOffset + 3 && image_.read_at(kCdXaMarkOffset, mark, 3) &&
        std::memcmp(mark, "CD-", 3) == 0) {
        result_.dvd = false;
    } else if (image_size >= kDvdMarkOffset + 3 && image_.read_at(kDvdMarkOffset, mark, 3) &&
               std::memcmp(mark, "DVD", 3) == 0) {
        result_.dvd = true;
    } else if (image_.failed()) {
        return Status::io(image_);
    } else {
        return Status::failed("Code 9999 - invalid file header " + path_);
    }

    source_ = std::make_unique<iso::FileSectorSource>(image_);
    if (image_.failed()) return Status::io(image_);
    volume_ = std::make_unique<iso::Volume>(*source_);
    std::vector<std::uint8_t> head;
    if (!volume_->read(0, kHeadSectors, head) || !volume_->read_primary(pvd_)) return fault();
    result_.app_id_char = static_cast<char>(head[kAppIdCharOffset]);
    result_.disc_name = label_text(&head[kLabelsOffset]);
    result_.producer = label_text(&head[kLabelsOffset + kLabelSize]);
    result_.copyright = label_text(&head[kLabelsOffset + 2 * kLabelSize]);
    result_.xa_char = static_cast<char>(head[kCdXaMarkOffset]);
    result_.system_id_char = static_cast<char>(head[kSystemIdCharOffset]);
    result_.volume_sectors = pvd_.volume_sectors;

    std::vector<iso::PathTableRecord> table;
    if (!volume_->read_path_table(pvd_, table)) return fault();
    if (Status s = directory_area_end(table); !s.ok()) return s;
    if (Status s = list_folders(table); !s.ok()) return s;
    for (const Folder& folder : folders_) {
        if (Status s = list_files(folder); !s.ok()) return s;
        if (progress_.stop_requested()) return Status::cancelled();
    }
    std::stable_sort(result_.files.begin(), result_.files.end(),
                     [](const IsoFileExtent& a, const IsoFileExtent& b) { return a.lba < b.lba; });
    return find_system_sectors();
}

}  // namespace

Status walk_iso(const std::string& path, WorkProgress& progress, IsoWalkResult& result) {
    result = IsoWalkResult{};
    return Walker(path, progress, result).run();
}

}  // namespace redisc
