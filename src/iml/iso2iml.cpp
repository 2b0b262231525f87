#include <time.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "iml/iml.h"
#include "iml/iml_format.h"
#include "iso/iso_walker.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/sector.h"

namespace redisc {

namespace {

using iml::MediaKind;

constexpr std::size_t kCopyChunk = 256 * kSectorSize;
constexpr std::size_t kFlushAt = 1 << 20;
constexpr char kQuote = '"';

// Characters of an LBA list line: lba, size and record offset, then the path
// with its leading backslash at 27.
constexpr std::size_t kListSizeColumn = 9;
constexpr std::size_t kListPathColumn = 28;

void disable(ConversionContext& ctx, std::initializer_list<ControlId> ids) {
    for (ControlId id : ids) ctx.set_enabled(id, false);
}

// The button state iso2iml leaves behind; the IML path buttons only after
// the writer ran.
void final_buttons(ConversionContext& ctx, bool path_buttons) {
    disable(ctx, {ControlId::Iso2Iml, ControlId::Redisc, ControlId::Iso2Bin, ControlId::Bin2Iso});
    ctx.set_enabled(ControlId::FullPath, path_buttons);
    ctx.set_enabled(ControlId::RelativePath, path_buttons);
    disable(ctx, {ControlId::CheckPostgap, ControlId::Iso2Dax, ControlId::Dax2Iso, ControlId::Iso2Cso,
                  ControlId::Cso2Iso, ControlId::AddPostgap});
    ctx.set_enabled(ControlId::Browse, true);
}

struct LocalStamp {
    std::string date;       // yyyy/MM/dd
    std::string time;       // hh:mm:ss, 12-hour clock
    std::string date_only;  // yyyyMMdd
};

LocalStamp local_stamp() {
    time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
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

const char* kTrackHeading = "#Track   Index   Time        Form        Control        LBN\r\n";
const char* kTrackLines =
    " 00      00      00:00:00    CDROM2_0    DATA\r\n"
    " 01      00      00:00:00    CDROM2_0    DATA\r\n"
    " 01      00      00:00:00    CDROM2_0    DATA           0\r\n";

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
    switch (kind) {
        case MediaKind::Dvd:
            t += "PSTYPE=2\r\nDISCCODE=01\r\n[/CUE]\r\n\r\n[LOC]\r\n";
            t += iml::format("# the number of entries: %d\r\n", walk.entry_count + 2);
            t += "#Start   End      Mode Fno Source\r\n";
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
            t += iml::format("# the number of entries: %d\r\n", walk.entry_count + 1);
            t += "#Start   End      Mode Fno Path\r\n";
            t += iml::format("0        %-8d 2.1  0   %c%s%c\r\n", end, kQuote, ims_name.c_str(), kQuote);
            break;
        case MediaKind::None: break;
    }
    return t;
}

class ImlWriter {
public:
    ImlWriter(ConversionContext& ctx, const IsoWalkResult& walk) : ctx_(ctx), walk_(walk) {}
    void run(const std::string& chosen);

private:
    bool failed_io(const File& file) {
        ctx_.fail_io(file);
        return false;
    }

    ConversionContext& ctx_;
    const IsoWalkResult& walk_;
};

void ImlWriter::run(const std::string& chosen) {
    ctx_.read_source();
    const std::string path_text = ctx_.iml_path_mode();
    disable(ctx_, {ControlId::FullPath, ControlId::RelativePath, ControlId::CheckPostgap, ControlId::Iso2Dax,
                   ControlId::Dax2Iso, ControlId::Iso2Cso, ControlId::Cso2Iso, ControlId::AddPostgap});
    ctx_.begin_busy();

    const std::string list_path = lba_list_path(ctx_.source_folder(), ctx_.source_file());
    const std::string index_path = lba_index_path(ctx_.source_folder(), ctx_.source_file());
    const PathParts chosen_parts = split_path(chosen);
    const std::string folder = chosen_parts.drive + chosen_parts.dir;
    const std::string ims_name = chosen_parts.name + ".ims";
    const std::string iml_path = folder + chosen_parts.name + ".iml";
    const std::string ims_path = folder + ims_name;
    const MediaKind kind = iml::media_kind(walk_.app_id_char, walk_.xa_char);

    File list = File::open(list_path, File::Mode::Read);
    if (!list.is_open()) return ctx_.fail("Code 4100 - Error Opening " + list_path);
    for (const std::string* out : {&ims_path, &iml_path})
        if (same_file(*out, ctx_.input_path())) return ctx_.fail(output_is_input_text(*out));
    File ims = File::open(ims_path, File::Mode::Write);
    if (!ims.is_open()) return ctx_.fail("Code 4101 - Error Opening " + ims_path);
    File index = File::open(index_path, File::Mode::Read);
    if (!index.is_open()) return ctx_.fail("Code 4102 - Error Opening " + index_path);
    File image = File::open(ctx_.input_path(), File::Mode::Read);
    if (!image.is_open()) return ctx_.fail("Code 4103 - Error Opening " + ctx_.input_path());
    File out = File::open(iml_path, File::Mode::Write);
    if (!out.is_open()) return ctx_.fail("Code 4104 - Error Opening " + iml_path);

    std::uint8_t first[4];
    if (!index.read(first, 4)) return ctx_.fail_io(index);
    const std::uint32_t system_sectors = get_u32_le(first);

    // System area file: the image's leading sectors, and for DVD a closing
    // sector that names the last sector of the source volume.
    std::vector<std::uint8_t> buffer(kCopyChunk);
    for (std::uint64_t left = static_cast<std::uint64_t>(system_sectors) * kSectorSize; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyChunk));
        if (!image.read(buffer.data(), n)) return ctx_.fail_io(image);
        if (!ims.write(buffer.data(), n)) return ctx_.fail_io(ims);
        left -= n;
        for (std::size_t b = 0; b < n / kSectorSize; ++b) ctx_.pump_messages();
    }
    if (kind == MediaKind::Dvd) {
        std::uint8_t extra[kSectorSize] = {};
        put_u32_le(extra + 12, walk_.volume_sectors - 1);
        if (!ims.write(extra, sizeof extra)) return ctx_.fail_io(ims);
    }
    if (!ims.close()) return ctx_.fail_io(ims);
    ims = File::open(ims_path, File::Mode::Read);
    if (!ims.is_open()) return ctx_.fail("Code 4101a - Error Opening " + ims_path);
    const std::uint64_t ims_sectors = ims.size() / kSectorSize;
    ims.close();
    const std::uint32_t system_end =
        static_cast<std::uint32_t>(ims_sectors - (kind == MediaKind::Dvd ? 2 : 1));

    std::string text = iml_head(walk_, kind, local_stamp(), system_end, ims_name);

    std::string listing(static_cast<std::size_t>(list.size()), '\0');
    if (!list.read(listing.data(), listing.size())) return ctx_.fail_io(list);

    const char* mode = kind == MediaKind::Dvd ? "0.0" : "2.1";
    const std::uint64_t count = static_cast<std::uint64_t>(walk_.entry_count);
    ctx_.progress_begin(walk_.entry_count, ProgressStrip::Violet);
    std::optional<iml::Extent> previous;
    std::size_t pos = 0;
    for (std::uint64_t j = 0; j < count; ++j) {
        std::string_view line;
        if (!iml::next_line(listing, pos, line) || line.size() <= kListPathColumn) break;
        auto lba = parse_hex8(line);
        auto size = parse_hex8(line.substr(kListSizeColumn));
        if (!lba || !size) return ctx_.fail("Error!!! Damaged LBA list " + list_path);
        const iml::Extent extent{*lba, *size};
        const iml::Range range = iml::file_range(extent, previous);
        previous = extent;
        const std::string source = iml::source_text(path_text, line.substr(kListPathColumn));
        text += iml::format("%-8lld %-8lld %s  0   %c%s%c\r\n", static_cast<long long>(range.start),
                            static_cast<long long>(range.end), mode, kQuote, source.c_str(), kQuote);
        if (text.size() >= kFlushAt) {
            if (!out.write(text.data(), text.size())) return ctx_.fail_io(out);
            text.clear();
        }
        ctx_.set_percent(j, count);
        ctx_.progress_step();
        ctx_.pump_messages();
    }
    if (kind == MediaKind::Dvd) {
        const long long last = static_cast<long long>(walk_.volume_sectors) + 148;
        text += iml::format("%-8lld %-8lld %s  0   %c%s%c %llu\r\n", last, last, mode, kQuote, ims_name.c_str(),
                            kQuote, static_cast<unsigned long long>(system_sectors) * kSectorSize);
    }
    text += "[/LOC]\r\n\r\n";
    ctx_.set_pane(Pane::Percent, "100%");
    if (!out.write(text.data(), text.size()) || !out.close()) return ctx_.fail_io(out);
    list.close();
    index.close();
    image.close();
    std::remove(list_path.c_str());
    std::remove(index_path.c_str());

    ctx_.finish("Export iml done!");
    ctx_.accept_drops();
    ctx_.end_busy();
    ctx_.set_pane(Pane::Percent, "0%");
    ctx_.progress_end();
    ctx_.set_outcome(Outcome::Completed);
}

}  // namespace

void iso2iml(ConversionContext& ctx) {
    IsoWalkResult walk = walk_iso(ctx);
    if (!walk.failed && iml::media_kind(walk.app_id_char, walk.xa_char) == MediaKind::None) {
        // Without a kind the IML would have no [LOC] section to rebuild from.
        ctx.fail("Error!!! " + ctx.input_path() + " is neither a PS2 CD, a PS2 DVD nor a PSP UMD image");
        walk.failed = true;
    }
    if (walk.failed) {
        disable(ctx, {ControlId::Iso2Iml, ControlId::Redisc, ControlId::Iso2Bin, ControlId::Bin2Iso,
                      ControlId::FullPath, ControlId::RelativePath, ControlId::CheckPostgap, ControlId::Iso2Dax,
                      ControlId::Dax2Iso, ControlId::Iso2Cso, ControlId::Cso2Iso, ControlId::AddPostgap});
        ctx.set_enabled(ControlId::Browse, true);
        return;
    }
    std::optional<std::string> chosen = ctx.view().ask_iml_save_path(file_title(ctx.source_file()) + ".iml");
    if (!chosen) {
        ctx.show_message("You cancelled.", MessageKind::Info, "No File Chosen");
        ctx.cancel();
        return;
    }
    ImlWriter(ctx, walk).run(*chosen);
    final_buttons(ctx, true);
}

}  // namespace redisc
