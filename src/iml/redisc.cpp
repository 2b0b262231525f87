
/*
 * Rebuilds a disc image from an IML text listing and the system area file (.ims) stored beside it.
 * redisc reads the IML's MEDIA byte and runs Rebuild as a CD rebuild (C, CR or U) or a DVD rebuild
 * (D). run resolves the paths, then parse_iml collects each file line's Start, End and Source,
 * open_system_area opens the .ims and decides the postgap, and check_size refuses an oversized
 * image before any output exists. The output then receives the system area, each listed file at
 * its Start sector with padding and zero gaps, the postgap or the DVD tail, and finally the volume
 * size field, before it is committed. done_ and total_ drive the progress shown through the
 * context, and buffer_ serves every copy.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "iml/iml.h"
#include "iml/iml_format.h"
#include "platform/file.h"
#include "platform/fs_path.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/sector.h"

namespace redisc {

namespace {

// Sectors per write when filling zeros; multiplied by kSectorSize this gives kChunk, the byte size
// of the copy buffer and of one read or write while copying.
constexpr std::uint64_t kRebuildChunkSectors = 256;
constexpr std::size_t kChunk = kRebuildChunkSectors * kSectorSize;
// Byte length of the postgap, used to find where the "postgap" marker goes in the last sectors of
// a CD image.
constexpr std::uint64_t kPostgapBytes = static_cast<std::uint64_t>(kPostgapSectors) * kSectorSize;
// Bytes 12 to 15 of a DVD image's trailing sector hold its own sector number.
constexpr std::uint64_t kTrailingNumberOffset = 12;

using iml::kEndColumn;
using iml::kSourceColumn;

// Prefix of the IML line whose text after the colon is the entry count.
constexpr std::string_view kEntriesLine = "# the number of entries";

// Offset of the IML's MEDIA byte: 'C', '\r' or 'U' selects a CD rebuild and 'D' a DVD rebuild,
// both here and in redisc.
constexpr std::uint64_t kMediaByteOffset = 27;

// Sizes the string to the file, then reads it in one call. A failed read returns an empty string,
// and callers check file.failed() to tell that apart from an empty file.
std::string read_whole(File& file) {
    std::string text(static_cast<std::size_t>(file.size()), '\0');
    if (!file.read(text.data(), text.size())) text.clear();
    return text;
}

// The largest disc of each MEDIA, in sectors; an IML that describes a larger
// image is damaged or hostile.
struct DiscLimit {
    std::uint64_t sectors;
    const char* disc;
};
// Any MEDIA other than 'C' or 'U', including 'D' and '\r', gets the DVD limit.
DiscLimit largest_disc(char media) {
    switch (media) {
        case 'C': return {kLargestCdSectors, "a 99-minute CD"};
        case 'U': return {kLargestUmdSectors, "a dual-layer UMD"};
        default: return {kLargestDvdSectors, "a dual-layer DVD"};
    }
}

// One file line of the IML: its Start and End sectors as listed, narrowed to 32 bits, and its
// Source path.
struct FileLine {
    std::uint32_t start;
    std::uint32_t end;
    std::string source;  // without drive designator
};

// One rebuild's state. run calls the steps in the order they depend on: parse_iml before
// open_system_area, which needs system_end_; check_size before the output is created;
// copy_system_area before rebuild_files, whose seeks assume the system area is already written.
class Rebuild {
public:
    Rebuild(ConversionContext& ctx, bool dvd) : ctx_(ctx), dvd_(dvd) {}
    Status run();

private:
    // Every parse failure is reported with the IML's path in front of the reason.
    Status damaged(const std::string& what) const {
        return Status::failed("Error!!! Damaged IML " + iml_path_ + ": " + what);
    }
    // Counts one sector of progress, refreshes the percent and lets the context process one step.
    // It returns false once a stop is requested, so each caller returns Cancelled.
    bool unit() {
        ++done_;
        ctx_.set_percent(done_, total_);
        ctx_.progress_step();
        return !ctx_.stop_requested();
    }
    Status write_zero_sectors(std::uint64_t count);
    Status parse_iml();
    Status open_system_area();
    Status check_size();
    Status copy_system_area();
    Status rebuild_files();
    Status place_file(std::size_t k);
    Status finish_dvd_tail();
    std::string source_path(const std::string& path) const;
    // The buffer is allocated on first use only; copy_system_area and every place_file call reuse
    // it.
    std::vector<std::uint8_t>& copy_buffer() {
        if (buffer_.empty()) buffer_.resize(kChunk);
        return buffer_;
    }
    // The sector after line k's room: the next line's Start, or its own End + 1.
    std::int64_t next_of(std::size_t k) const {
        // Example: a line with Start 30 and End 34 followed by one with Start 40 gives 40; a last
        // line with End 99 gives 100.
        return k + 1 < lines_.size() ? std::int64_t{lines_[k + 1].start} : std::int64_t{lines_[k].end} + 1;
    }

    ConversionContext& ctx_;
    const bool dvd_;
    // 0 when the IML is too short to reach the MEDIA byte.
    char media_ = 0;
    // Path mode from the context, passed to iml::source_location. It is fetched again after the
    // user browses for the game root.
    std::string path_text_;
    std::string iml_path_;
    std::string ims_path_;
    // Second candidate name for the .ims, tried only when the first one will not open.
    std::string ims_fallback_;
    std::string output_path_;

    // Count from the entries line. The number of file lines read is this count minus 2 for DVD or
    // minus 1 for CD, and at least 1.
    std::int64_t entry_count_ = 0;
    std::int64_t system_end_ = -1;  // End of the IML's system area line, when it has one
    std::vector<FileLine> lines_;
    File ims_;
    std::uint64_t ims_length_ = 0;
    // Bytes of the .ims copied to the start of the image: the whole file for CD, everything except
    // the trailing sector for DVD.
    std::uint64_t system_bytes_ = 0;  // P
    // Set for a CD whose system area has 'L' at kSystemIdCharOffset and 'C' at kCdXaMarkOffset. It
    // adds kPostgapSectors zero sectors to the end of the image and the "postgap" marker.
    bool postgap_ = false;            // a PS2 CD

    OutputFile output_;
    // Sectors counted so far against total_, the progress range that rebuild_files sets.
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    // Bytes reported to the context: the file sizes and, for CD, the padding of the file before
    // each one.
    std::uint64_t byte_count_ = 0;
    // Padding bytes written after the previous file, added to byte_count_ by the next CD file.
    std::uint32_t previous_pad_ = 0;
    // The copy buffer, allocated once: a disc may list many thousand files.
    std::vector<std::uint8_t> buffer_;
};

// Writes count zero sectors at the current output position, in runs of at most
// kRebuildChunkSectors, and counts each sector as a progress unit. Example: 600 sectors are
// written as 256, 256 and 88.
Status Rebuild::write_zero_sectors(std::uint64_t count) {
    // Built once and shared by all calls; it is never written.
    static const std::vector<std::uint8_t> zeros(kChunk, 0);
    File& out = output_.file();
    while (count > 0) {
        std::uint64_t n = std::min<std::uint64_t>(count, kRebuildChunkSectors);
        if (!out.write(zeros.data(), static_cast<std::size_t>(n * kSectorSize))) return Status::io(out);
        for (std::uint64_t i = 0; i < n; ++i)
            if (!unit()) return Status::cancelled();
        count -= n;
    }
    return Status::done();
}

std::string Rebuild::source_path(const std::string& path) const {
    return iml::source_location(path_text_, ctx_.source_folder(), path);
}

// Reads the IML's file lines: Start, End and Source of each.
Status Rebuild::parse_iml() {
    File text = File::open(iml_path_, File::Mode::Read);
    if (!text.is_open()) return Status::failed(
            with_reason((dvd_ ? "Code 2011 - Error Opening " : "Code 2011a - Error Opening ") + iml_path_, last_open_error()));
    const std::string iml = read_whole(text);
    if (text.failed()) return Status::io(text);
    // dvd_ was chosen from this same byte in redisc; the byte is checked again here against the
    // text actually parsed.
    media_ = iml.size() > kMediaByteOffset ? iml[kMediaByteOffset] : 0;
    if (dvd_ && media_ != 'D') return Status::failed("Error dvd !!!!!!!! This is not DVD verson of iml file");
    if (!dvd_ && media_ != 'C' && media_ != '\r' && media_ != 'U')
        return Status::failed("Error cd!!!!!!!! This is not CD verson of iml file");

    // The entry count, then the heading and the system area line.
    std::size_t pos = 0;
    std::string_view line;
    bool found = false;
    // Scans until a line starts with the entries prefix. pos is then left just after that line, so
    // the lines after it are read in order.
    while (iml::next_line(iml, pos, line)) {
        if (line.substr(0, kEntriesLine.size()) == kEntriesLine) {
            found = true;
            break;
        }
    }
    if (!found) return damaged("it has no \"# the number of entries\" line");
    std::size_t colon = line.find(':');
    // The count is the number after the first colon. A line without a colon, or without leading
    // digits, marks the IML as damaged.
    std::optional<std::int64_t> count =
        colon == std::string_view::npos ? std::nullopt : iml::leading_number(line.substr(colon + 1));
    if (!count) return damaged("its number of entries is not a number");
    entry_count_ = *count;
    std::string_view system_line;
    // The heading line is skipped. The line after it is the system area line, and a number in its
    // End column sets system_end_; without one, system_end_ stays -1 and open_system_area requires
    // no minimum length.
    iml::next_line(iml, pos, line);
    iml::next_line(iml, pos, system_line);
    if (auto end = iml::leading_number(system_line.substr(std::min(kEndColumn, system_line.size()))))
        system_end_ = *end;

    // Example: a count of 12 reads 10 file lines on DVD and 11 on CD; a count of 0 or 1 still
    // reads one.
    const std::int64_t wanted = std::max<std::int64_t>(entry_count_ - (dvd_ ? 2 : 1), 1);
    for (std::int64_t read = 0; read < wanted && iml::next_line(iml, pos, line); ++read) {
        // Source runs from kSourceColumn to the end of the line, minus the line's last character.
        // Reading stops at the first line without a source, even before wanted lines are read.
        std::string_view source =
            line.size() > kSourceColumn ? line.substr(kSourceColumn, line.size() - kSourceColumn - 1) : "";
        if (source.empty()) break;
        // Start is taken from the columns before kEndColumn, and End from the ten columns that
        // follow.
        auto start = iml::leading_number(line.substr(0, kEndColumn));
        auto last = iml::leading_number(line.substr(kEndColumn, 10));
        if (!start || !last)
            return damaged("file line " + std::to_string(read + 1) + " has no Start and End sector");
        // An empty path or one cut short at a NUL would leave the files after
        // it out of the image.
        std::string work_source = iml::without_drive(source);
        if (work_source.empty() || work_source.find('\0') != std::string::npos)
            return damaged("file line " + std::to_string(read + 1) + " has no valid Source");
        lines_.push_back(FileLine{static_cast<std::uint32_t>(*start), static_cast<std::uint32_t>(*last),
                                  std::move(work_source)});
    }
    if (lines_.empty()) return damaged("it lists no files");
    return Status::done();
}

// Finds the system area file, checks it against the IML and reads the kind.
Status Rebuild::open_system_area() {
    ims_ = File::open(ims_path_, File::Mode::Read);
    if (!ims_.is_open() && ims_fallback_ != ims_path_) ims_ = File::open(ims_fallback_, File::Mode::Read);
    if (!ims_.is_open()) return Status::failed("Code 204!!! file not found==> " + ims_path_);
    // From here ims_path_ names whichever candidate opened, so rebuild_files and finish_dvd_tail
    // reopen that same file.
    ims_path_ = ims_.path();
    ims_length_ = ims_.size();
    if (ims_.failed()) return Status::io(ims_);

    // The IML names the system area's last sector; a shorter file would
    // leave the image without its volume descriptors or folders.
    const std::uint64_t needed =
        system_end_ >= 0 ? (static_cast<std::uint64_t>(system_end_) + (dvd_ ? 2 : 1)) * kSectorSize : 0;
    if (ims_length_ < needed || (dvd_ && ims_length_ < kSectorSize))
        return Status::failed(iml::format("Error!!! The system area file %s is truncated: %llu bytes of %llu",
                                          ims_path_.c_str(), static_cast<unsigned long long>(ims_length_),
                                          static_cast<unsigned long long>(std::max<std::uint64_t>(needed, kSectorSize))));
    system_bytes_ = dvd_ ? ims_length_ - kSectorSize : ims_length_;

    if (!dvd_) {
        // Only a PS2 CD gets the postgap.
        std::uint8_t system_char = 0, xa_char = 0;
        // Both bytes are read only when the file reaches past the XA mark. A shorter file leaves
        // both at 0, so it gets no postgap.
        if (ims_length_ > kCdXaMarkOffset) {
            if (!ims_.read_at(kSystemIdCharOffset, &system_char, 1) || !ims_.read_at(kCdXaMarkOffset, &xa_char, 1))
                return Status::io(ims_);
        }
        postgap_ = system_char == 'L' && xa_char == 'C';
    }
    return Status::done();
}

// Before anything is written: the image the IML describes must fit on a disc
// of its MEDIA and on the output's volume. Nothing is written beyond the
// furthest sector a line names, plus the tail.
Status Rebuild::check_size() {
    // Image size in sectors: the system area rounded up, raised to one past the highest Start or
    // End of any line, plus the tail. The tail is kPostgapSectors + 1 for DVD (the postgap and the
    // trailing sector) and kPostgapSectors for a PS2 CD.
    std::uint64_t sectors = (system_bytes_ + kSectorSize - 1) / kSectorSize;
    for (const FileLine& line : lines_)
        sectors = std::max<std::uint64_t>(sectors, std::uint64_t{std::max(line.start, line.end)} + 1);
    sectors += dvd_ ? kPostgapSectors + 1 : postgap_ ? kPostgapSectors : 0;
    const DiscLimit limit = largest_disc(media_);
    if (sectors > limit.sectors)
        return Status::failed(iml::format(
            "Error!!! %s describes an image of %llu sectors, more than the %llu sectors of %s; nothing was written",
            iml_path_.c_str(), static_cast<unsigned long long>(sectors),
            static_cast<unsigned long long>(limit.sectors), limit.disc));
    std::error_code ec;
    // Free space is measured on the source folder's volume, or the current directory's when the
    // folder is empty. A failed query, or an amount with all bits set, skips the check.
    const std::filesystem::path folder = fs_path(ctx_.source_folder().empty() ? "." : ctx_.source_folder());
    const std::filesystem::space_info space = std::filesystem::space(folder, ec);
    const std::uint64_t bytes = sectors * kSectorSize;
    if (!ec && space.available != static_cast<std::uintmax_t>(-1) && bytes > space.available)
        return Status::failed(iml::format(
            "Error!!! %s describes an image of %llu sectors (%llu bytes), more than the %llu bytes free on the "
            "volume of %s; nothing was written",
            iml_path_.c_str(), static_cast<unsigned long long>(sectors), static_cast<unsigned long long>(bytes),
            static_cast<unsigned long long>(space.available), output_path_.c_str()));
    return Status::done();
}

// The system area file at the start of the image; for DVD without its
// trailing sector.
Status Rebuild::copy_system_area() {
    std::vector<std::uint8_t>& buffer = copy_buffer();
    if (!ims_.seek(0)) return Status::io(ims_);
    // Copies system_bytes_ from offset 0 in chunk-sized pieces. It counts one done_ per sector
    // begun, without refreshing the display, and stops on a cancel request.
    for (std::uint64_t left = system_bytes_; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
        if (!ims_.read(buffer.data(), n)) return Status::io(ims_);
        if (!output_.file().write(buffer.data(), n)) return Status::io(output_.file());
        left -= n;
        for (std::uint64_t b = (n + kSectorSize - 1) / kSectorSize; b > 0; --b) {
            ++done_;
            if (ctx_.stop_requested()) return Status::cancelled();
        }
    }
    // Closed here; rebuild_files and finish_dvd_tail reopen the .ims by path when they need it.
    ims_.close();
    return Status::done();
}

// Copies line k's source to its Start sector. It then writes the padding for the last sector,
// fills any gap before the next line with zero sectors, and on DVD moves the output to the next
// line's Start.
Status Rebuild::place_file(std::size_t k) {
    const FileLine& line = lines_[k];
    PathParts parts = split_path(line.source);
    ctx_.set_pane(Pane::File, parts.dir + "\\..\\" + parts.name + parts.ext);
    File& out = output_.file();
    const std::int64_t start = line.start;
    const std::int64_t end = line.end;
    const std::int64_t next = next_of(k);
    // A line's room reaches to the next line, and at least over its own
    // range: an empty file or a shared extent may name a sector inside it.
    const std::int64_t room = std::max(end + 1, next) - start;
    const std::int64_t gap = next - end - 1;

    std::string source_name = source_path(line.source);
    File source = File::open(iml::resolve_components(source_name), File::Mode::Read);
    // For CD, a source that will not open lets the user browse for the game root. The path mode is
    // fetched again and the path rebuilt, and this repeats until the file opens or the user
    // cancels. For DVD it fails at once.
    while (!source.is_open()) {
        if (dvd_) return Status::failed("Code 3041 - Error!!! Opening [" + source_name + "]");
        if (!ctx_.ask_ok_cancel("Code 3041a - Error!!! Opening [" + source_name +
                                "],\n browse to your game root directory and select the path"))
            return Status::cancelled();
        ctx_.view().run_full_path();
        path_text_ = ctx_.iml_path_mode();
        source_name = source_path(line.source);
        source = File::open(iml::resolve_components(source_name), File::Mode::Read);
    }

    const std::uint64_t size = source.size();
    if (source.failed()) return Status::io(source);
    // An empty file takes no room and writes nothing, wherever its line
    // stands: image tools give it the sector of a neighbour or one of its own.
    if (size == 0) return Status::done();
    // Sectors the file occupies, rounded up: a size of two sectors plus one byte needs 3 blocks.
    // More blocks than room is a size mismatch, reported with both counts.
    const std::uint64_t blocks = (size + kSectorSize - 1) / kSectorSize;
    if (room < 0 || static_cast<std::uint64_t>(room) < blocks)
        return Status::failed(iml::format("Code %s - Error!!! Wrong filesize %i block(s) \n[%s - %i block(s)]",
                                          dvd_ ? "3041b" : "3041c", static_cast<int>(room), source_name.c_str(),
                                          static_cast<int>(blocks)));
    // Writing starts at the line's own Start, not at the current position, so overlapping or
    // out-of-order lines land where listed.
    if (!out.seek(static_cast<std::uint64_t>(start) * kSectorSize)) return Status::io(out);

    // For CD, the padding of the previous file is counted as well; for DVD only the file's own
    // size.
    byte_count_ += size + (dvd_ ? 0 : previous_pad_);
    ctx_.set_bytes(byte_count_);

    std::vector<std::uint8_t>& buffer = copy_buffer();
    for (std::uint64_t left = size; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
        if (!source.read(buffer.data(), n)) return Status::io(source);
        if (!out.write(buffer.data(), n)) return Status::io(out);
        left -= n;
        // One progress unit per sector begun in this chunk, so a partial last sector still counts.
        for (std::uint64_t b = (n + kSectorSize - 1) / kSectorSize; b > 0; --b)
            if (!unit()) return Status::cancelled();
    }
    source.close();

    // The padding starts with kRebuildSignature, cut to pad bytes, and is zero after it. On DVD
    // the padding counts one progress unit, on CD none.
    const std::uint32_t pad = iml::pad_of(size);
    previous_pad_ = pad;
    if (pad > 0) {
        std::uint8_t padding[kSectorSize] = {};
        std::memcpy(padding, kRebuildSignature, std::min<std::size_t>(pad, sizeof kRebuildSignature));
        if (!out.write(padding, pad)) return Status::io(out);
        if (dvd_ && !unit()) return Status::cancelled();
    }
    if (gap > 0) {
        if (Status s = write_zero_sectors(static_cast<std::uint64_t>(gap)); !s.ok()) return s;
    }
    // DVD: every file keeps its listed sectors, so the rest of a short file's
    // range stays zero rather than moving what follows.
    if (dvd_ && out.position() < static_cast<std::uint64_t>(next) * kSectorSize &&
        !out.seek(static_cast<std::uint64_t>(next) * kSectorSize))
        return Status::io(out);
    return Status::done();
}

Status Rebuild::rebuild_files() {
    // One past the last line's End: where the image would continue after the files.
    const std::uint64_t last_next = std::uint64_t{lines_.back().end} + 1;
    // DVD: before the files are written, the .ims trailing sector is stamped with last_next +
    // kPostgapSectors. finish_dvd_tail stamps it again from the real output position.
    if (dvd_) {
        File ims = File::open(ims_path_, File::Mode::ReadWrite);
        if (!ims.is_open()) return Status::failed("Code 4000a!!! file not found==> " + ims_path_);
        std::uint8_t number[4];
        put_u32_le(number, static_cast<std::uint32_t>(last_next + kPostgapSectors));
        if (!ims.write_at(ims_length_ - kSectorSize + kTrailingNumberOffset, number, 4) || !ims.close())
            return Status::io(ims);
    }

    const std::uint64_t first_start = lines_.front().start;
    const std::int64_t lines = std::max<std::int64_t>(entry_count_ - (dvd_ ? 2 : 1), 1);
    // Example: for DVD, last_next 1000 with 10 lines gives 1008; for CD, last_next 1000 gives 1000
    // + kPostgapSectors.
    total_ = dvd_ ? static_cast<std::uint64_t>(std::max<std::int64_t>(
                        static_cast<std::int64_t>(last_next) + lines - 2, 0))
                  : last_next + kPostgapSectors;
    ctx_.progress_begin(static_cast<std::int64_t>(total_), dvd_ ? ProgressStrip::Pink : ProgressStrip::Green);
    ctx_.set_bytes(system_bytes_);

    // Zero sectors between the end of the system area, rounded down, and the first line's Start.
    // Example: 22 system sectors and a first Start of 24 write 2 zero sectors.
    const std::int64_t lead = static_cast<std::int64_t>(first_start) -
                              static_cast<std::int64_t>(system_bytes_ / kSectorSize);
    if (lead > 0) {
        if (Status s = write_zero_sectors(static_cast<std::uint64_t>(lead)); !s.ok()) return s;
    }
    for (std::size_t k = 0; k < lines_.size(); ++k)
        if (Status s = place_file(k); !s.ok()) return s;
    return Status::done();
}

// DVD: the postgap and then the trailing sector of the system area file,
// which carries its own sector number.
Status Rebuild::finish_dvd_tail() {
    File& out = output_.file();
    // The output position after the files and padding. Its sector number plus kPostgapSectors is
    // where the trailing sector lands, because the postgap is written in between.
    const std::uint64_t at = out.position();
    File ims = File::open(ims_path_, File::Mode::ReadWrite);
    if (!ims.is_open()) return Status::failed("Code 3042!!! file not found==> " + ims_path_);
    std::uint8_t number[4];
    put_u32_le(number, static_cast<std::uint32_t>(at / kSectorSize + kPostgapSectors));
    if (!ims.write_at(ims_length_ - kSectorSize + kTrailingNumberOffset, number, 4) || !ims.close())
        return Status::io(ims);
    if (Status s = write_zero_sectors(kPostgapSectors); !s.ok()) return s;
    // Reopened for reading after the stamp, so the copied sector carries the new number.
    ims = File::open(ims_path_, File::Mode::Read);
    if (!ims.is_open()) return Status::failed("Code 3043 - Error!!! Opening [" + ims_path_ + "]");
    std::uint8_t trailing[kSectorSize];
    if (!ims.read_at(ims_length_ - kSectorSize, trailing, sizeof trailing)) return Status::io(ims);
    if (!out.write(trailing, sizeof trailing)) return Status::io(out);
    // Reports the image bytes as the sectors up to the last End, plus two.
    ctx_.set_bytes((std::uint64_t{lines_.back().end} + 2) * kSectorSize);
    // Progress is forced to full regardless of how many units were counted.
    done_ = total_;
    ctx_.set_percent(done_, total_);
    ctx_.progress_step();
    if (ctx_.stop_requested()) return Status::cancelled();
    return Status::done();
}

Status Rebuild::run() {
    // The CD path goes busy before reading the source; the DVD path goes busy after reporting
    // Writing. Both show the same status text.
    if (dvd_) {
        path_text_ = ctx_.iml_path_mode();
        ctx_.read_source();
    } else {
        ctx_.begin_busy();
        path_text_ = ctx_.iml_path_mode();
        ctx_.read_source();
        ctx_.set_pane(Pane::Status, "Rebuilding ISO, please Wait");
    }
    ctx_.report(Phase::Writing);
    if (dvd_) {
        ctx_.begin_busy();
        ctx_.set_pane(Pane::Status, "Rebuilding ISO, please Wait");
    }
    iml_path_ = ctx_.input_path();
    const std::string folder = ctx_.source_folder();
    // The system area file carries the IML's file title, as iso2iml names it;
    // files named by BaseName are still found.
    ims_path_ = folder + file_title(ctx_.input_path()) + ".ims";
    ims_fallback_ = folder + derive_base_name(file_name(ctx_.input_path())) + ".ims";
    output_path_ = ctx_.output_path("", ".iso");

    // The output is claimed before any parsing, and the parse, .ims and size checks all run before
    // anything is created.
    if (Status s = ctx_.claim_output(output_path_); !s.ok()) return s;
    if (Status s = parse_iml(); !s.ok()) return s;
    if (Status s = open_system_area(); !s.ok()) return s;
    if (Status s = check_size(); !s.ok()) return s;

    // Written under a temporary name: a failed or cancelled rebuild leaves an
    // earlier image of this name (often the source image itself) as it was.
    output_ = OutputFile::create(output_path_);
    if (!output_.is_open())
        return Status::failed(with_reason("Code 203!!! file not found ==> " + output_path_, output_.error()));
    if (Status s = copy_system_area(); !s.ok()) return s;
    if (Status s = rebuild_files(); !s.ok()) return s;
    if (postgap_) {
        if (Status s = write_zero_sectors(kPostgapSectors); !s.ok()) return s;
    }
    if (dvd_) {
        if (Status s = finish_dvd_tail(); !s.ok()) return s;
    }

    File& out = output_.file();
    const std::uint64_t length = out.size();
    if (out.failed()) return Status::io(out);
    // Writes the image length in sectors in both byte orders at kVolumeSizeOffset, but only when
    // the image reaches past that field.
    if (length >= kVolumeSizeOffset + 8) {
        std::uint8_t both[8];
        put_u32_both(both, static_cast<std::uint32_t>(length / kSectorSize));
        if (!out.write_at(kVolumeSizeOffset, both, sizeof both)) return Status::io(out);
    }
    // The postgap forms the last kPostgapSectors of a CD image, so its first bytes get the
    // "postgap" marker.
    if (postgap_ && !out.write_at(length - kPostgapBytes, "postgap", 7)) return Status::io(out);
    ctx_.set_bytes(length);
    ctx_.set_pane(Pane::Percent, "100%");
    if (!output_.commit()) return Status::io(out);

    if (dvd_) {
        ctx_.set_pane(Pane::Status, "Rebuilding dvd ISO done !");
        ctx_.set_pane(Pane::File, output_path_);
        ctx_.finish("Rebuilding [dvd] ISO done!");
    } else {
        ctx_.set_pane(Pane::Status, "Rebuilding [cd] ISO done added postgap!");
        ctx_.set_pane(Pane::File, output_path_);
        ctx_.finish("Rebuilding [cd] ISO done added postgap!");
    }
    // Restores the idle state: drops are accepted again, busy ends and the percent resets, once
    // the success has been reported.
    ctx_.accept_drops();
    ctx_.end_busy();
    ctx_.set_pane(Pane::Percent, "0%");
    ctx_.report(Phase::Completed);
    ctx_.progress_end();
    ctx_.set_outcome(Outcome::Completed);
    return Status::done();
}

}  // namespace

// Entry point. It reads only the MEDIA byte to pick CD or DVD; a short or unreadable IML leaves
// the byte at 0 and ends with the version error. conclude receives whatever status the rebuild
// returns.
void redisc(ConversionContext& ctx) {
    ctx.read_source();
    ctx.report(Phase::Started);
    auto dispatch = [&]() -> Status {
        File iml = File::open(ctx.input_path(), File::Mode::Read);
        if (!iml.is_open()) return Status::failed(with_reason("Code 2011 - Error Opening " + ctx.input_path(), last_open_error()));
        char media = 0;
        if (iml.size() > kMediaByteOffset && !iml.read_at(kMediaByteOffset, &media, 1)) media = 0;
        iml.close();
        if (media == 'C' || media == '\r' || media == 'U') return Rebuild(ctx, false).run();
        if (media == 'D') return Rebuild(ctx, true).run();
        return Status::failed("Error!!!!!!!! This is not UMD or CD or DVD verson of iml file");
    };
    ctx.conclude(dispatch());
}

}  // namespace redisc
