/*
 * Turns an ISO image into an IML text and its ".ims" system area file. iso2iml walks the image,
 * refuses one whose media kind is None, asks for the save path and claims it, then hands the walk
 * to ImlWriter::run. run copies the leading system sectors into the .ims file and writes a head
 * from iml_head. It then writes one file line per walked extent, with Start and End taken from
 * file_range. UncoveredScan then reads the volume again for data that a rebuild would zero and
 * turns it into a warning. Both outputs are committed together only after that scan, and every
 * failure travels back as a Status to ConversionContext::conclude.
 */
#include <time.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <algorithm>
#include <limits>

#include "iml/iml.h"
#include "iml/iml_format.h"
#include "iso/iso9660.h"
#include "iso/iso_walker.h"
#include "platform/file.h"
#include "platform/native.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/sector.h"

namespace redisc {

namespace {

using iml::MediaKind;

// Copying and scanning both move 256 sectors per read.
constexpr std::uint64_t kCopyChunkSectors = 256;
constexpr std::size_t kCopyChunk = kCopyChunkSectors * kSectorSize;
// File-line text collects until it reaches 1 MiB and is then written out, so a disc with many
// files does not hold the whole list in memory.
constexpr std::size_t kFlushAt = 1 << 20;
constexpr char kQuote = '"';

struct LocalStamp {
    std::string date;       // yyyy/MM/dd
    std::string time;       // hh:mm:ss, 12-hour clock
    std::string date_only;  // yyyyMMdd
};

LocalStamp local_stamp() {
    time_t now = ::time(nullptr);
    const std::tm local = local_time(now);
    char buffer[32];
    LocalStamp s;
    ::strftime(buffer, sizeof buffer, "%Y/%m/%d", &local);
    s.date = buffer;
    ::strftime(buffer, sizeof buffer, "%I:%M:%S", &local);
    s.time = buffer;
    ::strftime(buffer, sizeof buffer, "%Y%m%d", &local);
    s.date_only = buffer;
    return s;
}

// A fixed track table for the CD and UMD heads. iml_head adds the closing AA line, which is the
// only line that varies.
const char* kTrackHeading = "#Track   Index   Time        Form        Control        LBN\r\n";
const char* kTrackLines =
    " 00      00      00:00:00    CDROM2_0    DATA\r\n"
    " 01      00      00:00:00    CDROM2_0    DATA\r\n"
    " 01      00      00:00:00    CDROM2_0    DATA           0\r\n";

// Builds the [SYS] and [CUE] sections and the start of [LOC], with CR LF endings. The entry count
// is the number of files plus 2 on DVD, which also has a closing .ims line, and plus 1 on CD or
// UMD. The first [LOC] line gives sectors 0 to system_end to the .ims file. The None kind writes
// no media lines and no [LOC] head.
std::string iml_head(const IsoWalkResult& walk, MediaKind kind, const LocalStamp& stamp,
                     std::uint32_t system_end, const std::string& ims_name) {
    std::string t = "[SYS]\r\nVERSION=1.00\r\n";
    switch (kind) {
        case MediaKind::Dvd: t += "MEDIA=DVD\r\nTARGET=PS2\r\n"; break;
        case MediaKind::Cd: t += "MEDIA=CD\r\nTARGET=PS2\r\n"; break;
        case MediaKind::Umd: t += "MEDIA=UMD\r\nTARGET=PSP\r\n"; break;
        case MediaKind::None: break;
    }
    t += "DISCVERSION=1.00\r\n";
    t += iml::format("DATE=%s-%s\r\n", stamp.date.c_str(), stamp.time.c_str());
    t += "[/SYS]\r\n\r\n[CUE]\r\n";
    t += iml::format("DISCNAME=%c%s%c\r\n", kQuote, walk.disc_name.c_str(), kQuote);
    t += iml::format("PRODUCER=%c%s%c\r\n", kQuote, walk.producer.c_str(), kQuote);
    t += iml::format("COPYRIGHT=%c%s%c\r\n", kQuote, walk.copyright.c_str(), kQuote);
    t += iml::format("CREATIONDATE=%s\r\n", stamp.date_only.c_str());
    const int end = static_cast<int>(system_end);
    const int entries = static_cast<int>(walk.files.size());
    switch (kind) {
        case MediaKind::Dvd:
            t += "PSTYPE=2\r\nDISCCODE=01\r\n[/CUE]\r\n\r\n[LOC]\r\n";
            t += iml::format("# the number of entries: %d\r\n", entries + 2);
            t += "#Start   End      Mode Fno Source\r\n";
            // "0" plus eight spaces puts End at kEndColumn (9). The %-8d field and the fixed text
            // after it put the opening quote at 27, so the Source starts at kSourceColumn (28).
            t += iml::format("0        %-8d 0.0  0   %c%s%c\r\n", end, kQuote, ims_name.c_str(), kQuote);
            break;
        case MediaKind::Cd:
        case MediaKind::Umd:
            t += kind == MediaKind::Cd ? "PSTYPE=2\r\nDISCCODE=01\r\n" : "PSTYPE=PSP\r\nDISCCODE=00\r\n";
            t += kTrackHeading;
            t += kTrackLines;
            t += iml::format(" AA      01      00:00:00    CDROM2_0    DATA           %d\r\n",
                             kind == MediaKind::Cd ? static_cast<int>(walk.volume_sectors) : 0);
            t += "[/CUE]\r\n\r\n[LOC]\r\n";
            t += iml::format("# the number of entries: %d\r\n", entries + 1);
            t += "#Start   End      Mode Fno Path\r\n";
            t += iml::format("0        %-8d 2.1  0   %c%s%c\r\n", end, kQuote, ims_name.c_str(), kQuote);
            break;
        case MediaKind::None: break;
    }
    return t;
}

// Sectors of the volume outside the system area and every file line that
// hold data a rebuild does not restore, as "a-b" ranges; empty when none.
class UncoveredScan {
public:
    UncoveredScan(ConversionContext& ctx, iso::Volume& volume) : ctx_(ctx), volume_(volume) {}
    Status run(const IsoWalkResult& walk, MediaKind kind, const std::vector<iml::Range>& ranges,
               std::string& warning);

private:
    // Whether `data` is nothing or what a rebuild writes at `sector` outside
    // the files: zero, except the postgap's first sector on a PS2 CD and the
    // trailing sector on DVD.
    bool restored(std::uint64_t sector, const std::uint8_t* data) const;
    // Sectors must arrive in ascending order. A sector right after the last run extends that run,
    // so 10, 11, 12 and 20 become 10-12 and 20.
    void add(std::uint64_t sector);

    ConversionContext& ctx_;
    iso::Volume& volume_;
    // The first sector of the rebuild's own tail, set by run before any sector is checked.
    std::uint64_t tail_ = 0;
    bool postgap_ = false;
    bool dvd_ = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> found_;  // first, last
};

// At most this many runs are listed; the rest are only counted.
constexpr std::size_t kShownRanges = 16;

// An all-zero sector always passes. Otherwise the sector must equal what a rebuild writes there.
// With postgap_, the sector at tail_ begins with the text "postgap". On DVD, the sector
// kPostgapSectors past tail_ holds its own number as a little-endian u32 at byte 12. Every other
// sector must be zero.
bool UncoveredScan::restored(std::uint64_t sector, const std::uint8_t* data) const {
    if (std::all_of(data, data + kSectorSize, [](std::uint8_t b) { return b == 0; })) return true;
    std::uint8_t expected[kSectorSize] = {};
    if (postgap_ && sector == tail_) {
        std::memcpy(expected, "postgap", 7);
    } else if (dvd_ && sector == tail_ + kPostgapSectors) {
        put_u32_le(expected + 12, static_cast<std::uint32_t>(sector));
    }
    return std::memcmp(expected, data, kSectorSize) == 0;
}

void UncoveredScan::add(std::uint64_t sector) {
    if (!found_.empty() && found_.back().second + 1 == sector)
        found_.back().second = sector;
    else
        found_.emplace_back(sector, sector);
}

// The sectors of the system area file a rebuild leaves in place, as
// [first, end) runs: it writes the file first, then zeros up to the first
// line, then for each file with data its sectors and zeros up to the next
// line (a DVD skips the rest of a short file's range), and its own tail
// after the last: each of those replaces what the system area put there.
std::vector<std::pair<std::uint64_t, std::uint64_t>> system_area_kept(const IsoWalkResult& walk,
                                                                      const std::vector<iml::Range>& ranges,
                                                                      bool dvd) {
    const std::uint64_t system_end = walk.system_sectors;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> kept = {{0, system_end}};
    // Cuts [first, end) out of every kept run and splits a run that straddles it. For example,
    // {0,20} minus [5,10) leaves {0,5} and {10,20}.
    auto replace = [&kept](std::uint64_t first, std::uint64_t end) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> left;
        for (const auto& [a, b] : kept) {
            if (b <= first || a >= end) {
                left.emplace_back(a, b);
                continue;
            }
            if (a < first) left.emplace_back(a, first);
            if (b > end) left.emplace_back(end, b);
        }
        kept = std::move(left);
    };
    // Clamps a negative Start to sector 0.
    auto sector = [](std::int64_t n) { return static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0)); };
    // The zeros start at the end of the system area or at the first line's Start, whichever is
    // later.
    std::uint64_t at = ranges.empty() ? system_end : std::max(system_end, sector(ranges.front().start));
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // An empty file writes nothing, so it replaces nothing. files and ranges are indexed
        // together, one range per walked file.
        if (walk.files[i].size == 0) continue;
        const std::int64_t next = i + 1 < ranges.size() ? ranges[i + 1].start : ranges[i].end + 1;
        const std::uint64_t start = sector(ranges[i].start);
        // Data sectors are rounded up, and the gap runs up to the next line's Start. For example,
        // start 100 with size 5000 gives at 103; with End 102 and next 110 the gap is 7, so
        // [100,110) is replaced.
        at = start + (walk.files[i].size + kSectorSize - 1) / kSectorSize;
        const std::int64_t gap = next - ranges[i].end - 1;
        if (gap > 0) at += static_cast<std::uint64_t>(gap);
        replace(start, at);
        // at is recomputed for every file with data, so this raise only matters after the last
        // such file. On DVD it moves the final tail replacement to the next line's Start, leaving
        // the rest of a short file's range as the system area wrote it.
        if (dvd) at = std::max(at, sector(next));
    }
    // Everything from at onward is the rebuild's own tail.
    replace(at, std::numeric_limits<std::uint64_t>::max());
    return kept;
}

Status UncoveredScan::run(const IsoWalkResult& walk, MediaKind kind, const std::vector<iml::Range>& ranges,
                          std::string& warning) {
    warning.clear();
    // The postgap sector is expected only when system_id_char is 'L' and xa_char is 'C'.
    postgap_ = walk.system_id_char == 'L' && walk.xa_char == 'C';
    dvd_ = kind == MediaKind::Dvd;

    // covered begins with the system-area runs that a rebuild keeps, and then gains the range of
    // each file with data; the scan skips all of these.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> covered = system_area_kept(walk, ranges, dvd_);
    // Where the rebuild's own tail begins: after the last file with data and
    // the gap up to the line after it.
    tail_ = walk.system_sectors;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (walk.files[i].size == 0 || ranges[i].end < ranges[i].start) continue;
        const std::uint64_t end = static_cast<std::uint64_t>(ranges[i].end) + 1;
        covered.emplace_back(static_cast<std::uint64_t>(ranges[i].start), end);
        // tail_ ends up set by the last file with data: the later of its End + 1 and the next
        // line's Start.
        tail_ = i + 1 < ranges.size() ? std::max<std::uint64_t>(end, static_cast<std::uint64_t>(ranges[i + 1].start))
                                      : end;
    }
    // Sorting lets one pass walk the gaps. Overlapping runs are handled by the max in the loop
    // below.
    std::sort(covered.begin(), covered.end());

    // The scan stops at whichever is smaller: the volume size the walk recorded or the sectors the
    // source really holds.
    const std::uint64_t volume_end = std::min<std::uint64_t>(walk.volume_sectors, volume_.sector_count());
    std::vector<std::uint8_t> buffer;
    std::uint64_t at = 0;
    // A plain I/O fault returns the file's own Status, and any damage is reported as an unexpected
    // end of file. A stop request is checked after each chunk.
    auto scan = [&](std::uint64_t first, std::uint64_t end) -> Status {
        for (std::uint64_t s = first; s < end;) {
            const std::uint64_t n = std::min<std::uint64_t>(end - s, kCopyChunkSectors);
            if (!volume_.read(s, n, buffer)) {
                const iso::Fault& f = volume_.fault();
                return f.damage == iso::Damage::None
                           ? f.io
                           : Status::failed("Error reading " + ctx_.input_path() + ": unexpected end of file");
            }
            for (std::uint64_t i = 0; i < n; ++i)
                if (!restored(s + i, &buffer[i * kSectorSize])) add(s + i);
            s += n;
            if (ctx_.stop_requested()) return Status::cancelled();
        }
        return Status::done();
    };
    // at is the first sector that is neither covered nor scanned yet, and each gap before a run is
    // scanned up to volume_end.
    for (const auto& [first, end] : covered) {
        if (first > at) {
            if (Status s = scan(at, std::min(first, volume_end)); !s.ok()) return s;
        }
        at = std::max(at, end);
        if (at >= volume_end) break;
    }
    if (at < volume_end) {
        if (Status s = scan(at, volume_end); !s.ok()) return s;
    }
    if (found_.empty()) return Status::done();

    // A single sector appears as one number and a run as "a-b". For example, runs {5,5} and {9,12}
    // give "5, 9-12".
    std::string list;
    for (std::size_t i = 0; i < found_.size() && i < kShownRanges; ++i) {
        if (i > 0) list += ", ";
        list += std::to_string(found_[i].first);
        if (found_[i].second != found_[i].first) list += "-" + std::to_string(found_[i].second);
    }
    if (found_.size() > kShownRanges) list += " and " + std::to_string(found_.size() - kShownRanges) + " more ranges";
    warning = "Sectors " + list + " hold data that no file line covers; a rebuild leaves them zero.";
    return Status::done();
}

// Borrows the context and the walk by reference, so both must outlive the writer.
class ImlWriter {
public:
    ImlWriter(ConversionContext& ctx, const IsoWalkResult& walk) : ctx_(ctx), walk_(walk) {}
    Status run(const std::string& chosen);

private:
    ConversionContext& ctx_;
    const IsoWalkResult& walk_;
};

Status ImlWriter::run(const std::string& chosen) {
    ctx_.read_source();
    const std::string path_text = ctx_.iml_path_mode();
    ctx_.report(Phase::Writing);
    ctx_.begin_busy();

    // The chosen name's extension is replaced for both outputs. For example, "D:\out\game.iml"
    // gives "D:\out\game.ims" and "D:\out\game.iml".
    const PathParts chosen_parts = split_path(chosen);
    const std::string folder = chosen_parts.drive + chosen_parts.dir;
    const std::string ims_name = chosen_parts.name + ".ims";
    const std::string iml_path = folder + chosen_parts.name + ".iml";
    const std::string ims_path = folder + ims_name;
    const MediaKind kind = iml::media_kind(walk_.app_id_char, walk_.xa_char);

    // Refuses before opening anything when either output is the input file itself.
    for (const std::string* out : {&ims_path, &iml_path})
        if (same_file(*out, ctx_.input_path())) return Status::failed(output_is_input_text(*out));
    // The IML's own name was chosen in the save dialog, which asked already.
    if (Status s = ctx_.may_replace(ims_path); !s.ok()) return s;
    // The .ims file is created before the input is opened, and neither output is committed until
    // commit_together succeeds.
    OutputFile ims = OutputFile::create(ims_path);
    if (!ims.is_open()) return Status::failed(with_reason("Code 4101 - Error Opening " + ims_path, ims.error()));
    File image = File::open(ctx_.input_path(), File::Mode::Read);
    if (!image.is_open()) return Status::failed(with_reason("Code 4103 - Error Opening " + ctx_.input_path(), last_open_error()));
    OutputFile out = OutputFile::create(iml_path);
    if (!out.is_open()) return Status::failed(with_reason("Code 4104 - Error Opening " + iml_path, out.error()));

    // System area file: the image's leading sectors, and for DVD a closing
    // sector that names the last sector of the source volume.
    const std::uint32_t system_sectors = walk_.system_sectors;
    std::vector<std::uint8_t> buffer(kCopyChunk);
    // Copies system_sectors × kSectorSize bytes from the start of the image. The stop request is
    // polled once per copied sector after each chunk is written.
    for (std::uint64_t left = static_cast<std::uint64_t>(system_sectors) * kSectorSize; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyChunk));
        if (!image.read(buffer.data(), n)) return Status::io(image);
        if (!ims.file().write(buffer.data(), n)) return Status::io(ims.file());
        left -= n;
        for (std::size_t b = 0; b < n / kSectorSize; ++b)
            if (ctx_.stop_requested()) return Status::cancelled();
    }
    if (kind == MediaKind::Dvd) {
        std::uint8_t extra[kSectorSize] = {};
        // This extra DVD sector is not counted in system_end, so the first [LOC] line still ends
        // at system_sectors - 1.
        put_u32_le(extra + 12, walk_.volume_sectors - 1);
        if (!ims.file().write(extra, sizeof extra)) return Status::io(ims.file());
    }
    // For example, 16 system sectors give an End of 15 on the system area line.
    const std::uint32_t system_end = system_sectors - 1;

    std::string text = iml_head(walk_, kind, local_stamp(), system_end, ims_name);

    // The same mode that iml_head used for the system area line.
    const char* mode = kind == MediaKind::Dvd ? "0.0" : "2.1";
    const std::uint64_t count = walk_.files.size();
    std::vector<iml::Range> ranges;
    ranges.reserve(walk_.files.size());
    ctx_.progress_begin(static_cast<std::int64_t>(count), ProgressStrip::Violet);
    std::optional<iml::Extent> previous;
    for (std::uint64_t j = 0; j < count; ++j) {
        const IsoFileExtent& file = walk_.files[j];
        const iml::Extent extent{file.lba, file.size};
        // Passing the previous extent lets a repeated extent claim only its last sector.
        const iml::Range range = iml::file_range(extent, previous);
        ranges.push_back(range);
        previous = extent;
        // substr(1) drops the walked path's first character, so every path must hold at least one
        // character.
        const std::string source = iml::source_text(path_text, std::string_view(file.path).substr(1));
        text += iml::format("%-8lld %-8lld %s  0   %c%s%c\r\n", static_cast<long long>(range.start),
                            static_cast<long long>(range.end), mode, kQuote, source.c_str(), kQuote);
        if (text.size() >= kFlushAt) {
            if (!out.file().write(text.data(), text.size())) return Status::io(out.file());
            text.clear();
        }
        // Progress moves one step per file. A stop here returns before commit, so neither output
        // is kept.
        ctx_.set_percent(j, count);
        ctx_.progress_step();
        if (ctx_.stop_requested()) return Status::cancelled();
    }
    if (kind == MediaKind::Dvd) {
        // The closing DVD line names the .ims file again: Start and End are both volume_sectors +
        // 148, followed by the system area's size in bytes.
        const long long last = static_cast<long long>(walk_.volume_sectors) + 148;
        text += iml::format("%-8lld %-8lld %s  0   %c%s%c %llu\r\n", last, last, mode, kQuote, ims_name.c_str(),
                            kQuote, static_cast<unsigned long long>(system_sectors) * kSectorSize);
    }
    text += "[/LOC]\r\n\r\n";
    // 100% is shown before the final write and the uncovered-sector scan.
    ctx_.set_pane(Pane::Percent, "100%");
    if (!out.file().write(text.data(), text.size())) return Status::io(out.file());

    // The scan reads through the same open File. image.failed() is checked afterwards because an
    // error stays sticky on it.
    iso::FileSectorSource source(image);
    iso::Volume volume(source);
    std::string warning;
    if (Status s = UncoveredScan(ctx_, volume).run(walk_, kind, ranges, warning); !s.ok()) return s;
    if (image.failed()) return Status::io(image);

    // commit_together returns the first output that failed, or null once both are committed.
    if (OutputFile* failed = commit_together({&ims, &out})) return Status::io(failed->file());

    ctx_.finish("Export iml done!");
    // The warning is logged after the completion line, and it does not change the outcome.
    if (!warning.empty()) ctx_.log_line(warning);
    ctx_.accept_drops();
    ctx_.end_busy();
    ctx_.set_pane(Pane::Percent, "0%");
    ctx_.progress_end();
    ctx_.set_outcome(Outcome::Completed);
    ctx_.report(Phase::Completed);
    return Status::done();
}

}  // namespace

// Reports Started, walks the image, then reports Asking before the save dialog. Every path ends in
// conclude, which runs the one shared failure path for a non-Done Status.
void iso2iml(ConversionContext& ctx) {
    IsoWalkResult walk;
    ctx.read_source();
    ctx.report(Phase::Started);
    Status walked = walk_iso(ctx.input_path(), ctx, walk);
    // A walk that succeeds still fails when the app id and XA characters match no media kind.
    if (walked.ok() && iml::media_kind(walk.app_id_char, walk.xa_char) == MediaKind::None) {
        // Without a kind the IML would have no [LOC] section to rebuild from.
        walked = Status::failed("Error!!! " + ctx.input_path() + " is neither a PS2 CD, a PS2 DVD nor a PSP UMD image");
    }
    if (!walked.ok()) {
        ctx.conclude(walked);
        return;
    }
    ctx.report(Phase::Asking);
    // The dialog is offered the input's name with ".iml"; nullopt means the user cancelled.
    std::optional<std::string> chosen = ctx.view().ask_iml_save_path(ctx.output_path("", ".iml"));
    if (!chosen) {
        ctx.show_message("You cancelled.", MessageKind::Info, "No File Chosen");
        ctx.conclude(Status::cancelled());
        return;
    }
    // The save dialog asked before replacing a file; the claim only keeps two
    // inputs of one run apart.
    if (Status claimed = ctx.claim_output(*chosen, false); !claimed.ok()) {
        ctx.conclude(claimed);
        return;
    }
    // run reports Completed itself; conclude receives its Status either way.
    ctx.conclude(ImlWriter(ctx, walk).run(*chosen));
}

}  // namespace redisc
