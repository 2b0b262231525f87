#include "iso/iso_walker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_set>
#include <vector>

#include "platform/file.h"
#include "platform/sector.h"

namespace redisc {

namespace {

// Identification and directory fields, as image byte offsets.
constexpr std::uint64_t kLabelsOffset = 14 * kSectorSize;  // disc name, producer, copyright
constexpr std::size_t kLabelSize = 32;
constexpr std::uint64_t kAppIdCharOffset = 0x823F;
constexpr std::uint64_t kPathTableSizeOffset = 0x8084;
constexpr std::uint64_t kPathTableOffset = 0x808C;
constexpr std::uint64_t kOptionalPathTableOffset = 0x8090;
constexpr std::uint64_t kRootExtentOffset = 0x809E;

// Directory record fields.
constexpr std::size_t kRecordExtent = 2;
constexpr std::size_t kRecordDataLength = 10;
constexpr std::size_t kRecordFlags = 25;
constexpr std::size_t kRecordIdLength = 32;
constexpr std::size_t kRecordFixedPart = 33;

constexpr std::uint8_t kFlagHidden = 0x01;
constexpr std::uint8_t kFlagMultiExtent = 0x80;

// A UDF File Entry begins with tag identifier 261, descriptor version 2.
constexpr std::uint8_t kFileEntryTag[4] = {0x05, 0x01, 0x02, 0x00};

// Filler of each LBA index record; nothing reads it.
constexpr char kIndexTag[4] = {'Z', 'V', 'L', 'B'};

// No disc has a folder or path table anywhere near this; a larger length is damage.
constexpr std::uint32_t kMaxDirectoryBytes = 64u << 20;
// A longer path could not be opened here (PATH_MAX) nor rebuilt from; a path
// table that chains folders that deep is damage, and would otherwise make the
// folder paths grow with the square of the table's size.
constexpr std::size_t kMaxPathLength = 4095;

constexpr std::size_t kCopyChunk = 256 * kSectorSize;

struct DirectoryEntry {
    std::uint32_t number;
    std::uint32_t parent;
    std::uint32_t extent;
    std::string path;  // empty for the root, else "\DATA\MOVIE"
};

struct FileExtent {
    std::uint32_t lba;
    std::uint32_t size;
    std::uint32_t record_offset;
    std::string path;
};

std::uint64_t sectors_for(std::uint64_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize; }

std::string label_text(const std::uint8_t* p) {
    std::size_t n = 0;
    while (n < kLabelSize && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// A name as the list writes it: the identifier without its ";1" version.
std::string identifier(const std::uint8_t* p, std::size_t n) {
    std::string id(reinterpret_cast<const char*>(p), n);
    if (n >= 2 && id[n - 2] == ';') id.resize(n - 2);
    return id;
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

std::string damaged_text(const std::string& image, const std::string& what) {
    return "Error!!! Damaged ISO image " + image + ": " + what;
}

class Walker {
public:
    explicit Walker(ConversionContext& ctx) : ctx_(ctx) {}
    IsoWalkResult run();

private:
    bool fail(const std::string& text) {
        ctx_.fail(text);
        return false;
    }
    bool damaged(const std::string& what) { return fail(damaged_text(ctx_.input_path(), what)); }
    bool read_image(std::uint64_t offset, void* buffer, std::size_t n) {
        if (offset > image_size_ || n > image_size_ - offset) return damaged("it ends inside its directory tree");
        if (!image_.read_at(offset, buffer, n)) {
            ctx_.fail_io(image_);
            return false;
        }
        return true;
    }
    bool read_u32(std::uint64_t offset, std::uint32_t& value) {
        std::uint8_t b[4];
        if (!read_image(offset, b, 4)) return false;
        value = get_u32_le(b);
        return true;
    }
    bool copy_head(std::uint64_t from, std::uint64_t bytes, File& out);
    bool reopen(File& file, const std::string& path, const char* code);
    bool directory_area_end(const std::vector<std::uint8_t>& table);
    bool list_directories();
    bool list_files(const DirectoryEntry& dir);
    bool find_system_sectors();

    ConversionContext& ctx_;
    IsoWalkResult result_;
    File image_;
    std::uint64_t image_size_ = 0;
    std::uint32_t root_extent_ = 0;
    std::uint32_t path_table_ = 0;
    std::uint32_t path_table_size_ = 0;
    std::uint64_t dir_area_end_ = 0;
    std::uint64_t head_length_ = 0;
    std::uint32_t system_sectors_ = 0;
    std::vector<DirectoryEntry> dirs_;
    // Sectors of the folders listed so far, first sector to end, so that no
    // directory record is read for two folders.
    std::map<std::uint64_t, std::uint64_t> folder_sectors_;
    std::vector<FileExtent> files_;
    unsigned part_ = 0;
    unsigned parts_before_ = 0;
};

bool Walker::copy_head(std::uint64_t from, std::uint64_t bytes, File& out) {
    std::vector<std::uint8_t> buffer(kCopyChunk);
    while (bytes > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kCopyChunk));
        if (!read_image(from, buffer.data(), n)) return false;
        if (!out.write(buffer.data(), n)) {
            ctx_.fail_io(out);
            return false;
        }
        from += n;
        bytes -= n;
        for (std::uint64_t b = sectors_for(n); b > 0; --b) ctx_.pump_messages();
    }
    return true;
}

bool Walker::reopen(File& file, const std::string& path, const char* code) {
    if (!file.close()) {
        ctx_.fail_io(file);
        return false;
    }
    file = File::open(path, File::Mode::Read);
    if (!file.is_open()) return fail(std::string(code) + path);
    return true;
}

// The end of the directory area: the last folder's extent (by sector) plus the
// sectors its "." record gives.
bool Walker::directory_area_end(const std::vector<std::uint8_t>& table) {
    std::uint32_t last = 0;
    bool any = false;
    std::size_t p = 0;
    const std::size_t end = std::min<std::size_t>(table.size(), path_table_size_);
    while (p + 8 <= end) {
        std::uint16_t header = get_u16_le(&table[p]);
        if (header == 0) break;
        std::size_t n = header & 0xFF;
        if (p + 8 + n > end) break;
        last = std::max(last, get_u32_le(&table[p + 2]));
        any = true;
        p += 8 + n + (n & 1);
    }
    if (!any) return damaged("its path table is empty");
    std::uint32_t length = 0;
    if (!read_u32(static_cast<std::uint64_t>(last) * kSectorSize + kRecordDataLength, length)) return false;
    dir_area_end_ = last + sectors_for(length);
    if (dir_area_end_ * kSectorSize > image_size_) return damaged("it ends inside its directory tree");
    return true;
}

bool Walker::list_directories() {
    std::vector<std::uint8_t> table(path_table_size_);
    if (!read_image(static_cast<std::uint64_t>(path_table_) * kSectorSize, table.data(), table.size())) return false;
    std::size_t p = 0;
    std::uint32_t number = 0;
    std::unordered_set<std::uint32_t> extents;
    while (p + 8 <= table.size()) {
        std::size_t n = table[p];
        if (n == 0) break;  // padding after the last record
        if (p + 8 + n > table.size()) return damaged("a path table record runs past the table");
        DirectoryEntry entry{++number, get_u16_le(&table[p + 6]), get_u32_le(&table[p + 2]), {}};
        if (!extents.insert(entry.extent).second)
            return damaged("two folders share the sector " + std::to_string(entry.extent));
        if (number > 1) {
            // Keep path table order: after the last entry whose parent is not greater.
            std::size_t at = dirs_.size();
            while (at > 0 && dirs_[at - 1].parent > entry.parent) --at;
            std::size_t k = at;
            while (k > 0 && dirs_[k - 1].number != entry.parent) --k;
            if (k == 0) return damaged("a path table record names a parent folder that does not precede it");
            entry.path = dirs_[k - 1].path + "\\" + identifier(&table[p + 8], n);
            if (entry.path.size() > kMaxPathLength)
                return damaged("a folder's path is longer than " + std::to_string(kMaxPathLength) + " characters");
            dirs_.insert(dirs_.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
        } else {
            dirs_.push_back(std::move(entry));
        }
        p += 8 + n + (n & 1);
    }
    if (dirs_.empty()) return damaged("its path table is empty");
    return true;
}

bool Walker::list_files(const DirectoryEntry& dir) {
    const std::uint64_t base = static_cast<std::uint64_t>(dir.extent) * kSectorSize;
    std::uint32_t length = 0;
    if (!read_u32(base + kRecordDataLength, length)) return false;
    if (length > kMaxDirectoryBytes) return damaged("the folder " + dir.path + "\\ has an impossible length");
    // Folders never overlap; records read for two folders would list their
    // files twice, and as many times as there are folders over them.
    const std::uint64_t first = dir.extent;
    const std::uint64_t end = first + std::max<std::uint64_t>(sectors_for(length), 1);
    auto after = folder_sectors_.lower_bound(first);
    if ((after != folder_sectors_.end() && after->first < end) ||
        (after != folder_sectors_.begin() && std::prev(after)->second > first))
        return damaged("the folder " + dir.path + "\\ overlaps the sectors of another folder");
    folder_sectors_.emplace(first, end);
    std::vector<std::uint8_t> records(length);
    if (!read_image(base, records.data(), records.size())) return false;

    int seen = 0;
    std::size_t p = 0;
    while (p < records.size()) {
        std::size_t len = records[p];
        if (len == 0) {  // rest of the sector unused
            p = (p / kSectorSize + 1) * kSectorSize;
            continue;
        }
        if (len < kRecordFixedPart || p + len > records.size() ||
            kRecordFixedPart + records[p + kRecordIdLength] > len)
            return damaged("a directory record of the folder " + dir.path + "\\ runs past its end");
        ctx_.pump_messages();
        const std::uint8_t* r = &records[p];
        const std::size_t at = p;
        p += len;
        if (++seen <= 2) continue;  // "." and ".."

        std::uint8_t flags = r[kRecordFlags];
        if (flags != 0 && flags != kFlagHidden && flags != kFlagMultiExtent) continue;
        std::string name = identifier(r + kRecordFixedPart, r[kRecordIdLength]);
        if (flags == kFlagMultiExtent) {
            name = replace_dots(name, part_);
            ++part_;
            parts_before_ = part_;
        } else {
            part_ = 0;
            if (parts_before_ > 0) name = replace_dots(name, parts_before_);
            parts_before_ = 0;
        }
        files_.push_back(FileExtent{get_u32_le(r + kRecordExtent), get_u32_le(r + kRecordDataLength),
                                    static_cast<std::uint32_t>(base + at + kRecordExtent), dir.path + "\\" + name});
    }
    return true;
}

// DVD: the system area ends after the run of UDF File Entries that follows
// the ISO 9660 folders.
bool Walker::find_system_sectors() {
    if (!result_.dvd) {
        system_sectors_ = static_cast<std::uint32_t>(head_length_ / kSectorSize);
        return true;
    }
    const std::uint64_t total = image_size_ / kSectorSize;
    std::vector<std::uint8_t> buffer(kCopyChunk);
    bool in_run = false;
    for (std::uint64_t s = static_cast<std::uint64_t>(root_extent_) + 16; s < total;) {
        std::uint64_t n = std::min<std::uint64_t>(total - s, kCopyChunk / kSectorSize);
        if (!read_image(s * kSectorSize, buffer.data(), static_cast<std::size_t>(n * kSectorSize))) return false;
        for (std::uint64_t i = 0; i < n; ++i, ++s) {
            bool tagged = std::memcmp(&buffer[i * kSectorSize], kFileEntryTag, 4) == 0;
            if (tagged) {
                in_run = true;
            } else if (in_run) {
                system_sectors_ = static_cast<std::uint32_t>(s);
                return true;
            }
        }
        ctx_.pump_messages();
    }
    // No File Entries after the folders: images whose UDF structures come
    // before the ISO 9660 folders keep all of them within the directory area.
    system_sectors_ = static_cast<std::uint32_t>(dir_area_end_);
    return true;
}

IsoWalkResult Walker::run() {
    ctx_.read_source();
    ctx_.lock_commands();
    const std::string& folder = ctx_.source_folder();
    const std::string list_path = lba_list_path(folder, ctx_.source_file());
    const std::string index_path = lba_index_path(folder, ctx_.source_file());
    const std::string table_path = folder + "tmp.tmp";
    const std::string head_path = folder + "temp1.tmp";

    image_ = File::open(ctx_.input_path(), File::Mode::Read);
    if (!image_.is_open()) {
        fail("Code 101e - Error Opening " + ctx_.input_path());
        return result_;
    }
    image_size_ = image_.size();

    // Kind: the CD-XA mark, else the DVD mark.
    char mark[3] = {};
    if (image_size_ >= kCdXaMarkOffset + 3 && image_.read_at(kCdXaMarkOffset, mark, 3) &&
        std::memcmp(mark, "CD-", 3) == 0) {
        result_.dvd = false;
    } else if (image_size_ >= kDvdMarkOffset + 3 && image_.read_at(kDvdMarkOffset, mark, 3) &&
               std::memcmp(mark, "DVD", 3) == 0) {
        result_.dvd = true;
    } else if (image_.failed()) {
        ctx_.fail_io(image_);
        return result_;
    } else {
        fail("Code 9999 - invalid file header " + ctx_.input_path());
        return result_;
    }

    std::vector<std::uint8_t> head(kPvdOffset + kSectorSize);
    if (!read_image(0, head.data(), head.size())) return result_;
    result_.app_id_char = static_cast<char>(head[kAppIdCharOffset]);
    result_.disc_name = label_text(&head[kLabelsOffset]);
    result_.producer = label_text(&head[kLabelsOffset + kLabelSize]);
    result_.copyright = label_text(&head[kLabelsOffset + 2 * kLabelSize]);
    result_.xa_char = static_cast<char>(head[kCdXaMarkOffset]);
    result_.volume_sectors = get_u32_le(&head[kVolumeSizeOffset]);
    root_extent_ = get_u32_le(&head[kRootExtentOffset]);
    path_table_ = get_u32_le(&head[kPathTableOffset]);
    const std::uint32_t optional_table = get_u32_le(&head[kOptionalPathTableOffset]);
    path_table_size_ = get_u32_le(&head[kPathTableSizeOffset]);

    File head_copy = File::open(head_path, File::Mode::Write);
    if (!head_copy.is_open()) {
        fail("Code 1101a - Error Opening " + head_path);
        return result_;
    }
    File list = File::open(list_path, File::Mode::Write);
    if (!list.is_open()) {
        fail("Code 1101b - Error Opening " + list_path);
        return result_;
    }
    File table_copy = File::open(table_path, File::Mode::Write);
    if (!table_copy.is_open()) {
        fail("Code 1101c - Error Opening " + table_path);
        return result_;
    }
    File index = File::open(index_path, File::Mode::Write);
    if (!index.is_open()) {
        fail("Code 1104- Error Opening " + index_path);
        return result_;
    }

    // Path table copy: up to the optional table when that follows it closely,
    // otherwise the sectors the table's size needs.
    const std::uint64_t table_offset = static_cast<std::uint64_t>(path_table_) * kSectorSize;
    if (path_table_size_ == 0 || path_table_size_ > kMaxDirectoryBytes ||
        table_offset + path_table_size_ > image_size_) {
        damaged("its path table lies outside the image");
        return result_;
    }
    std::uint64_t table_sectors = sectors_for(path_table_size_);
    if (optional_table > path_table_ && optional_table - path_table_ >= table_sectors &&
        static_cast<std::uint64_t>(optional_table) * kSectorSize <= image_size_)
        table_sectors = optional_table - path_table_;
    const std::uint64_t table_bytes =
        std::min<std::uint64_t>(table_sectors * kSectorSize, image_size_ - table_offset);
    if (!copy_head(table_offset, table_bytes, table_copy)) return result_;
    if (!reopen(table_copy, table_path, "Code 1101d - Error Opening ")) return result_;
    std::vector<std::uint8_t> table(static_cast<std::size_t>(table_bytes));
    if (!table_copy.read(table.data(), table.size())) {
        ctx_.fail_io(table_copy);
        return result_;
    }
    if (!directory_area_end(table)) return result_;

    // Head copy: the image up to the end of the directory area.
    if (!copy_head(0, std::max<std::uint64_t>(dir_area_end_, 1) * kSectorSize, head_copy)) return result_;
    if (!reopen(head_copy, head_path, "Code 1101e - Error Opening ")) return result_;
    head_length_ = head_copy.size();

    if (!list_directories()) return result_;
    for (const DirectoryEntry& dir : dirs_) {
        if (!list_files(dir)) return result_;
        ctx_.pump_messages();
    }
    std::stable_sort(files_.begin(), files_.end(),
                     [](const FileExtent& a, const FileExtent& b) { return a.lba < b.lba; });

    if (!find_system_sectors()) return result_;

    std::string text;
    std::vector<std::uint8_t> records(std::max<std::size_t>(files_.size() * kLbaIndexRecord, 4));
    char line[64];
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const FileExtent& f = files_[i];
        std::snprintf(line, sizeof line, "%08X|%08X|%08X|", f.lba, f.size, f.record_offset);
        text += line;
        text += f.path;
        text += "\r\n";
        std::uint8_t* r = &records[i * kLbaIndexRecord];
        put_u32_le(r, i == 0 ? system_sectors_ : f.lba);
        std::memcpy(r + 4, kIndexTag, 4);
        std::memcpy(r + 8, kIndexTag, 4);
    }
    put_u32_le(records.data(), system_sectors_);
    if (!list.write(text.data(), text.size()) || !list.close()) {
        ctx_.fail_io(list);
        return result_;
    }
    if (!index.write(records.data(), records.size()) || !index.close()) {
        ctx_.fail_io(index);
        return result_;
    }
    result_.entry_count = static_cast<int>(records.size() / kLbaIndexRecord);

    table_copy.close();
    head_copy.close();
    image_.close();
    std::remove(table_path.c_str());
    std::remove(head_path.c_str());
    result_.failed = false;
    return result_;
}

}  // namespace

std::string lba_list_path(const std::string& source_folder, const std::string& source_file) {
    return source_folder + source_file + "-LBA.TXT";
}

std::string lba_index_path(const std::string& source_folder, const std::string& source_file) {
    return source_folder + source_file + ".qlt";
}

IsoWalkResult walk_iso(ConversionContext& ctx) { return Walker(ctx).run(); }

}  // namespace redisc
