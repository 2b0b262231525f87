#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "iml/iml.h"
#include "iml/iml_format.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/sector.h"

namespace redisc {

namespace {

constexpr std::uint64_t kChunkSectors = 256;
constexpr std::size_t kChunk = kChunkSectors * kSectorSize;
constexpr std::uint64_t kPostgapBytes = static_cast<std::uint64_t>(kPostgapSectors) * kSectorSize;
// Bytes 12 to 15 of a DVD image's trailing sector hold its own sector number.
constexpr std::uint64_t kTrailingNumberOffset = 12;

// Columns of an IML file line and of a work list line.
constexpr std::size_t kEndColumn = 9;
constexpr std::size_t kSourceColumn = 28;
constexpr std::size_t kWorkPathColumn = 18;

constexpr std::string_view kEntriesLine = "# the number of entries";

constexpr std::uint64_t kMediaByteOffset = 27;

void disable(ConversionContext& ctx, std::initializer_list<ControlId> ids) {
    for (ControlId id : ids) ctx.set_enabled(id, false);
}

std::string replace_all(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Resolves every component without regard to case when the exact one is
// missing: discs list their names in upper case, extractors may not.
std::string resolve_components(const std::string& path) {
    if (exists(path)) return path;
    std::string current = !path.empty() && path[0] == '/' ? "/" : "";
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        std::string part = path.substr(pos, next - pos);
        if (!part.empty()) {
            if (!current.empty() && current.back() != '/') current += '/';
            current = resolve_existing(current + part);
        }
        pos = next + 1;
    }
    return current;
}

std::string read_whole(File& file) {
    std::string text(static_cast<std::size_t>(file.size()), '\0');
    if (!file.read(text.data(), text.size())) text.clear();
    return text;
}

class Rebuild {
public:
    Rebuild(ConversionContext& ctx, bool dvd) : ctx_(ctx), dvd_(dvd) {}
    void run();

private:
    bool fail(const std::string& text) {
        ctx_.fail(text);
        return false;
    }
    bool fail_io(const File& file) {
        ctx_.fail_io(file);
        return false;
    }
    bool damaged(const std::string& what) { return fail("Error!!! Damaged IML " + iml_path_ + ": " + what); }
    void unit() {
        ++done_;
        ctx_.set_percent(done_, total_);
        ctx_.progress_step();
        ctx_.pump_messages();
    }
    bool write_zero_sectors(std::uint64_t count);
    bool parse_iml();
    bool copy_system_area();
    bool rebuild_files();
    bool place_file(std::size_t k, const std::string& path);
    bool finish_dvd_tail();
    std::string source_path(const std::string& path) const;

    ConversionContext& ctx_;
    const bool dvd_;
    std::string path_text_;
    std::string iml_path_;
    std::string ims_path_;
    std::string ims_fallback_;
    std::string output_path_;
    std::string work_list_path_;
    std::string range_index_path_;

    std::int64_t entry_count_ = 0;
    std::int64_t system_end_ = -1;  // End of the IML's system area line, when it has one
    std::vector<std::uint32_t> ranges_;
    std::uint64_t ims_length_ = 0;
    std::uint64_t system_bytes_ = 0;  // P
    bool postgap_ = false;            // a PS2 CD

    File output_;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t byte_count_ = 0;
    std::uint32_t previous_pad_ = 0;
};

bool Rebuild::write_zero_sectors(std::uint64_t count) {
    static const std::vector<std::uint8_t> zeros(kChunk, 0);
    while (count > 0) {
        std::uint64_t n = std::min<std::uint64_t>(count, kChunkSectors);
        if (!output_.write(zeros.data(), static_cast<std::size_t>(n * kSectorSize))) return fail_io(output_);
        for (std::uint64_t i = 0; i < n; ++i) unit();
        count -= n;
    }
    return true;
}

std::string Rebuild::source_path(const std::string& path) const {
    std::string joined = path_text_;
    if (!joined.empty() && !path.empty() && !is_separator(joined.back()) && !is_separator(path.front()))
        joined += kNativeSeparator;
    joined = replace_all(joined + path, '\\', '/');
    // Relative mode: Sources are relative to the IML's own folder.
    if (path_text_.empty() && (joined.empty() || joined[0] != '/'))
        joined = replace_all(ctx_.source_folder(), '\\', '/') + joined;
    return joined;
}

// Reads the IML's file lines into the work list and the range index.
bool Rebuild::parse_iml() {
    File bytes, text;
    if (dvd_) {
        text = File::open(iml_path_, File::Mode::Read);
        if (!text.is_open()) return fail("Code 2011 - Error Opening " + iml_path_);
    } else {
        bytes = File::open(iml_path_, File::Mode::Read);
        if (!bytes.is_open()) return fail("Code 2011a - Error Opening " + iml_path_);
        text = File::open(iml_path_, File::Mode::Read);
        if (!text.is_open()) return fail("Code 2011 - Error Opening " + iml_path_);
    }
    File work = File::open(work_list_path_, File::Mode::Write);
    if (!work.is_open()) return fail("Code 202 - Error Opening " + work_list_path_);
    File index = File::open(range_index_path_, File::Mode::Write);
    if (!index.is_open()) return fail("Code 2021 - Error Opening " + range_index_path_);
    if (dvd_) {
        bytes = File::open(iml_path_, File::Mode::Read);
        if (!bytes.is_open()) return fail("Code 2021a - Error Opening " + iml_path_);
    }

    const std::string iml = read_whole(text);
    if (text.failed()) return fail_io(text);
    const char media = iml.size() > kMediaByteOffset ? iml[kMediaByteOffset] : 0;
    if (dvd_ && media != 'D') return fail("Error dvd !!!!!!!! This is not DVD verson of iml file");
    if (!dvd_ && media != 'C' && media != '\r' && media != 'U')
        return fail("Error cd!!!!!!!! This is not CD verson of iml file");
    bytes.close();

    // The entry count, then the heading and the system area line.
    std::size_t pos = 0;
    std::string_view line;
    bool found = false;
    while (iml::next_line(iml, pos, line)) {
        if (line.substr(0, kEntriesLine.size()) == kEntriesLine) {
            found = true;
            break;
        }
    }
    if (!found) return damaged("it has no \"# the number of entries\" line");
    std::size_t colon = line.find(':');
    std::optional<std::int64_t> count =
        colon == std::string_view::npos ? std::nullopt : iml::leading_number(line.substr(colon + 1));
    if (!count) return damaged("its number of entries is not a number");
    entry_count_ = *count;
    std::string_view system_line;
    iml::next_line(iml, pos, line);
    iml::next_line(iml, pos, system_line);
    if (auto end = iml::leading_number(system_line.substr(std::min(kEndColumn, system_line.size()))))
        system_end_ = *end;

    File again = File::open(iml_path_, File::Mode::Read);
    if (!again.is_open()) return fail("Code 2012 - Error Opening " + iml_path_);
    again.close();

    const std::int64_t lines = std::max<std::int64_t>(entry_count_ - (dvd_ ? 2 : 1), 1);
    std::string list;
    std::int64_t end = 0;
    std::int64_t read = 0;
    for (; read < lines && iml::next_line(iml, pos, line); ++read) {
        std::string_view source =
            line.size() > kSourceColumn ? line.substr(kSourceColumn, line.size() - kSourceColumn - 1) : "";
        if (source.empty()) break;
        auto start = iml::leading_number(line.substr(0, kEndColumn));
        auto last = iml::leading_number(line.substr(kEndColumn, 10));
        if (!start || !last)
            return damaged("file line " + std::to_string(read + 1) + " has no Start and End sector");
        // The work list ends at an empty path, and a NUL would cut the path
        // short: either would leave the files after it out of the image.
        const std::string work_source = iml::without_drive(source);
        if (work_source.empty() || work_source.find('\0') != std::string::npos)
            return damaged("file line " + std::to_string(read + 1) + " has no valid Source");
        end = *last;
        list += iml::format("%08X|%08X|%s\r\n", static_cast<unsigned>(*start), static_cast<unsigned>(*last),
                            work_source.c_str());
        ranges_.push_back(static_cast<std::uint32_t>(*start));
        ranges_.push_back(static_cast<std::uint32_t>(*last));
    }
    if (ranges_.empty()) return damaged("it lists no files");
    ranges_.push_back(static_cast<std::uint32_t>(end + 1));
    ranges_.push_back(static_cast<std::uint32_t>(end + 2));

    std::vector<std::uint8_t> raw(ranges_.size() * 4);
    for (std::size_t i = 0; i < ranges_.size(); ++i) put_u32_le(&raw[i * 4], ranges_[i]);
    if (!work.write(list.data(), list.size()) || !work.close()) return fail_io(work);
    if (!index.write(raw.data(), raw.size()) || !index.close()) return fail_io(index);
    return true;
}

// The system area file at the start of the image; for DVD without its
// trailing sector.
bool Rebuild::copy_system_area() {
    output_ = File::open(output_path_, File::Mode::Write);
    if (!output_.is_open()) return fail("Code 203!!! file not found ==> " + output_path_);
    File ims = File::open(ims_path_, File::Mode::Read);
    if (!ims.is_open() && ims_fallback_ != ims_path_) ims = File::open(ims_fallback_, File::Mode::Read);
    if (!ims.is_open()) return fail("Code 204!!! file not found==> " + ims_path_);
    ims_path_ = ims.path();
    ims_length_ = ims.size();

    // The IML names the system area's last sector; a shorter file would
    // leave the image without its volume descriptors or folders.
    const std::uint64_t needed =
        system_end_ >= 0 ? (static_cast<std::uint64_t>(system_end_) + (dvd_ ? 2 : 1)) * kSectorSize : 0;
    if (ims_length_ < needed || (dvd_ && ims_length_ < kSectorSize))
        return fail(iml::format("Error!!! The system area file %s is truncated: %llu bytes of %llu",
                                ims_path_.c_str(), static_cast<unsigned long long>(ims_length_),
                                static_cast<unsigned long long>(std::max<std::uint64_t>(needed, kSectorSize))));

    system_bytes_ = dvd_ ? ims_length_ - kSectorSize : ims_length_;
    std::vector<std::uint8_t> buffer(kChunk);
    for (std::uint64_t left = system_bytes_; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
        if (!ims.read(buffer.data(), n)) return fail_io(ims);
        if (!output_.write(buffer.data(), n)) return fail_io(output_);
        left -= n;
        for (std::uint64_t b = (n + kSectorSize - 1) / kSectorSize; b > 0; --b) {
            ++done_;
            ctx_.pump_messages();
        }
    }
    if (!output_.close()) return fail_io(output_);

    if (!dvd_) {
        // Only a PS2 CD gets the postgap.
        std::uint8_t system_char = 0, xa_char = 0;
        if (ims_length_ > kCdXaMarkOffset) {
            if (!ims.read_at(kSystemIdCharOffset, &system_char, 1) || !ims.read_at(kCdXaMarkOffset, &xa_char, 1))
                return fail_io(ims);
        }
        postgap_ = system_char == 'L' && xa_char == 'C';
    }
    return true;
}

bool Rebuild::place_file(std::size_t k, const std::string& path) {
    PathParts parts = split_path(path);
    ctx_.set_pane(Pane::File, parts.dir + "\\..\\" + parts.name + parts.ext);
    if (2 * k + 2 >= ranges_.size()) return damaged("its work list and range index disagree");
    const std::int64_t start = ranges_[2 * k];
    const std::int64_t end = ranges_[2 * k + 1];
    const std::int64_t next = ranges_[2 * k + 2];
    const std::int64_t room = next - start;
    const std::int64_t gap = next - end - 1;
    if (!output_.seek(static_cast<std::uint64_t>(start) * kSectorSize)) return fail_io(output_);

    std::string source_name = source_path(path);
    File source = File::open(resolve_components(source_name), File::Mode::Read);
    while (!source.is_open()) {
        if (dvd_) {
            output_.close();
            return fail("Code 3041 - Error!!! Opening [" + source_name + "]");
        }
        if (!ctx_.ask_ok_cancel("Code 3041a - Error!!! Opening [" + source_name +
                                "],\n browse to your game root directory and select the path")) {
            output_.close();
            ctx_.cancel();
            return false;
        }
        ctx_.view().run_full_path();
        path_text_ = ctx_.iml_path_mode();
        source_name = source_path(path);
        source = File::open(resolve_components(source_name), File::Mode::Read);
    }

    const std::uint64_t size = source.size();
    if (source.failed()) return fail_io(source);
    // An empty file whose range is empty (image tools give it the sector of
    // the file after it) takes no sectors.
    if (size == 0 && room == 0) return true;
    const std::uint64_t blocks = size == 0 ? 1 : (size + kSectorSize - 1) / kSectorSize;
    if (room < 0 || static_cast<std::uint64_t>(room) < blocks) {
        source.close();
        output_.close();
        return fail(iml::format("Code %s - Error!!! Wrong filesize %i block(s) \n[%s - %i block(s)]",
                                dvd_ ? "3041b" : "3041c", static_cast<int>(room), source_name.c_str(),
                                static_cast<int>(blocks)));
    }

    byte_count_ += size + (dvd_ ? 0 : previous_pad_);
    ctx_.set_bytes(byte_count_);

    std::vector<std::uint8_t> buffer(kChunk);
    for (std::uint64_t left = size; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
        if (!source.read(buffer.data(), n)) return fail_io(source);
        if (!output_.write(buffer.data(), n)) return fail_io(output_);
        left -= n;
        for (std::uint64_t b = (n + kSectorSize - 1) / kSectorSize; b > 0; --b) unit();
    }
    source.close();

    const std::uint32_t pad = size == 0 ? kSectorSize : iml::pad_of(size);
    previous_pad_ = pad;
    if (pad > 0) {
        std::uint8_t padding[kSectorSize] = {};
        std::memcpy(padding, kRebuildSignature, std::min<std::size_t>(pad, sizeof kRebuildSignature));
        if (!output_.write(padding, pad)) return fail_io(output_);
        if (dvd_) unit();
    }
    if (gap > 0 && !write_zero_sectors(static_cast<std::uint64_t>(gap))) return false;
    // DVD: every file keeps its listed sectors, so the rest of a short file's
    // range stays zero rather than moving what follows.
    if (dvd_ && output_.position() < static_cast<std::uint64_t>(next) * kSectorSize &&
        !output_.seek(static_cast<std::uint64_t>(next) * kSectorSize))
        return fail_io(output_);
    return true;
}

bool Rebuild::rebuild_files() {
    File work = File::open(work_list_path_, File::Mode::Read);
    if (!work.is_open()) return fail("Code 206 !!! file not found ==> " + work_list_path_);
    File index = File::open(range_index_path_, File::Mode::Read);
    if (!index.is_open()) return fail("Code 2022 - Error Opening " + range_index_path_);
    output_ = File::open(output_path_, File::Mode::ReadWrite);
    if (!output_.is_open()) return fail("Code 2022a - Error Opening " + output_path_);
    if (!output_.seek(system_bytes_)) return fail_io(output_);

    if (dvd_) {
        File ims = File::open(ims_path_, File::Mode::ReadWrite);
        if (!ims.is_open()) return fail("Code 4000a!!! file not found==> " + ims_path_);
        std::uint8_t number[4];
        put_u32_le(number, ranges_[ranges_.size() - 2] + kPostgapSectors);
        if (!ims.write_at(ims_length_ - kSectorSize + kTrailingNumberOffset, number, 4) || !ims.close())
            return fail_io(ims);
    }

    const std::string list = read_whole(work);
    if (work.failed()) return fail_io(work);
    const std::uint64_t last_next = ranges_[ranges_.size() - 2];
    const std::uint64_t first_start = ranges_[0];
    const std::int64_t lines = std::max<std::int64_t>(entry_count_ - (dvd_ ? 2 : 1), 1);
    total_ = dvd_ ? static_cast<std::uint64_t>(std::max<std::int64_t>(
                        static_cast<std::int64_t>(last_next) + lines - 2, 0))
                  : last_next + kPostgapSectors;
    ctx_.progress_begin(static_cast<std::int64_t>(total_), dvd_ ? ProgressStrip::Pink : ProgressStrip::Green);
    ctx_.set_bytes(system_bytes_);

    const std::int64_t lead = static_cast<std::int64_t>(first_start) -
                              static_cast<std::int64_t>(system_bytes_ / kSectorSize);
    if (lead > 0 && !write_zero_sectors(static_cast<std::uint64_t>(lead))) return false;

    std::size_t pos = 0;
    std::string_view line;
    for (std::size_t k = 0; static_cast<std::int64_t>(k) < lines && iml::next_line(list, pos, line); ++k) {
        if (!parse_hex8(line)) return damaged("its work list " + work_list_path_ + " is damaged");
        std::string path(line.size() > kWorkPathColumn ? line.substr(kWorkPathColumn) : "");
        if (path.empty()) break;
        if (!place_file(k, path)) return false;
    }
    return true;
}

// DVD: the postgap and then the trailing sector of the system area file,
// which carries its own sector number.
bool Rebuild::finish_dvd_tail() {
    const std::uint64_t at = output_.position();
    File ims = File::open(ims_path_, File::Mode::ReadWrite);
    if (!ims.is_open()) return fail("Code 3042!!! file not found==> " + ims_path_);
    std::uint8_t number[4];
    put_u32_le(number, static_cast<std::uint32_t>(at / kSectorSize + kPostgapSectors));
    if (!ims.write_at(ims_length_ - kSectorSize + kTrailingNumberOffset, number, 4) || !ims.close())
        return fail_io(ims);
    if (!write_zero_sectors(kPostgapSectors)) return false;
    ims = File::open(ims_path_, File::Mode::Read);
    if (!ims.is_open()) return fail("Code 3043 - Error!!! Opening [" + ims_path_ + "]");
    std::uint8_t trailing[kSectorSize];
    if (!ims.read_at(ims_length_ - kSectorSize, trailing, sizeof trailing)) return fail_io(ims);
    if (!output_.write(trailing, sizeof trailing)) return fail_io(output_);
    ctx_.set_bytes((static_cast<std::uint64_t>(ranges_[ranges_.size() - 2]) + 1) * kSectorSize);
    done_ = total_;
    ctx_.set_percent(done_, total_);
    ctx_.progress_step();
    ctx_.pump_messages();
    return true;
}

void Rebuild::run() {
    if (dvd_) {
        path_text_ = ctx_.iml_path_mode();
        ctx_.read_source();
    } else {
        ctx_.begin_busy();
        path_text_ = ctx_.iml_path_mode();
        ctx_.read_source();
        ctx_.set_pane(Pane::Status, "Rebuilding ISO, please Wait");
    }
    disable(ctx_, {ControlId::Iso2Iml, ControlId::Redisc, ControlId::Iso2Bin, ControlId::Bin2Iso,
                   ControlId::Browse, ControlId::CheckPostgap, ControlId::Iso2Dax, ControlId::Dax2Iso,
                   ControlId::Iso2Cso, ControlId::Cso2Iso, ControlId::FullPath, ControlId::RelativePath});
    if (dvd_) {
        ctx_.begin_busy();
        ctx_.set_pane(Pane::Status, "Rebuilding ISO, please Wait");
    }
    iml_path_ = ctx_.input_path();
    const std::string folder = ctx_.source_folder();
    ctx_.base_name();
    const std::string& base = ctx_.base();
    // The system area file carries the IML's file title, as iso2iml names it.
    ims_path_ = folder + file_title(ctx_.input_path()) + ".ims";
    ims_fallback_ = folder + base + ".ims";
    output_path_ = folder + base + ".iso";
    work_list_path_ = folder + base + ".txt";
    range_index_path_ = folder + base + ".qlt";

    if (!parse_iml() || !copy_system_area() || !rebuild_files()) return;
    if (postgap_ && !write_zero_sectors(kPostgapSectors)) return;
    if (dvd_ && !finish_dvd_tail()) return;

    const std::uint64_t length = output_.size();
    if (output_.failed()) return ctx_.fail_io(output_);
    if (length >= kVolumeSizeOffset + 8) {
        std::uint8_t both[8];
        put_u32_both(both, static_cast<std::uint32_t>(length / kSectorSize));
        if (!output_.write_at(kVolumeSizeOffset, both, sizeof both)) return ctx_.fail_io(output_);
    }
    if (postgap_ && !output_.write_at(length - kPostgapBytes, "postgap", 7)) return ctx_.fail_io(output_);
    ctx_.set_bytes(length);
    ctx_.set_pane(Pane::Percent, "100%");
    if (!output_.close()) return ctx_.fail_io(output_);

    if (dvd_) {
        ctx_.set_pane(Pane::Status, "Rebuilding dvd ISO done !");
        ctx_.set_pane(Pane::File, output_path_);
        ctx_.finish("Rebuilding [dvd] ISO done!");
    } else {
        ctx_.set_pane(Pane::Status, "Rebuilding [cd] ISO done added postgap!");
        ctx_.set_pane(Pane::File, output_path_);
        ctx_.finish("Rebuilding [cd] ISO done added postgap!");
    }
    ctx_.accept_drops();
    ctx_.end_busy();
    ctx_.set_pane(Pane::Percent, "0%");
    std::remove(range_index_path_.c_str());
    std::remove(work_list_path_.c_str());
    ctx_.set_enabled(ControlId::FullPath, true);
    ctx_.set_enabled(ControlId::RelativePath, true);
    ctx_.progress_end();
    ctx_.set_outcome(Outcome::Completed);
}

}  // namespace

void redisc(ConversionContext& ctx) {
    ctx.read_source();
    ctx.lock_commands();
    ctx.base_name();
    File iml = File::open(ctx.input_path(), File::Mode::Read);
    if (!iml.is_open()) {
        ctx.fail("Code 2011 - Error Opening " + ctx.input_path());
    } else {
        char media = 0;
        if (iml.size() > kMediaByteOffset && !iml.read_at(kMediaByteOffset, &media, 1)) media = 0;
        iml.close();
        if (media == 'C' || media == '\r' || media == 'U')
            Rebuild(ctx, false).run();
        else if (media == 'D')
            Rebuild(ctx, true).run();
        else
            ctx.fail("Error!!!!!!!! This is not UMD or CD or DVD verson of iml file");
    }
    disable(ctx, {ControlId::Iso2Iml, ControlId::Redisc, ControlId::Iso2Bin, ControlId::Bin2Iso});
    ctx.set_enabled(ControlId::Browse, true);
}

}  // namespace redisc
