/*
 * Decides whether a named player reads a disc image, and reads it well, from the image's header
 * and index plus the few sectors that identify the disc. check takes the player row named by the
 * view's target preset and hands the path to check_image. check_image opens the file, stops at a
 * misnamed file or a broken index, and identifies the disc. Then either disc_problem or judge
 * supplies the reasons, with image_facts copying the header fields that judge needs. judge sends
 * CSO and ZSO to judge_blocks and CHD to judge_chd, and each appends its reasons to one vector.
 */
#include "formats/target_check.h"

#include <algorithm>

#include "chd/format.h"
#include "chd/reader.h"
#include "compress/cso.h"
#include "formats/formats.h"
#include "formats/targets.h"
#include "inspect/decoded_sectors.h"
#include "inspect/image_info.h"
#include "inspect/read_error_text.h"
#include "open/open_image.h"
#include "platform/archive.h"
#include "platform/path.h"
#include "platform/sector.h"

namespace redisc {

namespace {

// Comma-separated with no spaces, because listed and spoken_list split on ',' alone and compare
// whole names.
constexpr std::string_view kDvdCodecs = "zlib,lzma,huff,flac,zstd";
constexpr std::string_view kCdCodecs = "cdzl,cdlz,cdfl,cdzs";
// Past this a ZSO's block positions need the index shift (bit 31 of an
// entry is its method).
constexpr std::uint64_t kTwoGiB = std::uint64_t{1} << 31;

// Matches whole items only: "zlib" is found in "lzma,zlib" but "zl" is not. An empty list finds
// nothing, and an empty name matches only an empty item, as in "a,,b".
bool listed(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (list.substr(0, comma) == name) return true;
        // npos marks the last item; without this break, remove_prefix(npos + 1) would wrap to
        // remove_prefix(0) and loop forever.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// "zlib" or "zlib and lzma" or "zlib, lzma and huff".
std::string spoken_list(std::string_view list) {
    std::vector<std::string_view> names;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        names.push_back(list.substr(0, comma));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    std::string text;
    // The first name gets no separator, the last gets " and " and the others get ", ":
    // "lzma,zlib,huff" becomes "lzma, zlib and huff", and "zlib,lzma" becomes "zlib and lzma".
    for (std::size_t i = 0; i < names.size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
    return text;
}

// The texts that say the same of every format: the player's name, or for
// the shelf, what keeps a disc smaller.
std::string not_read(const PlayerReads& p, ImageFormat format) {
    // A playing row just says the format is unread. The keeping row gives a size argument instead,
    // adding the uncompressed clause only when the format's row says it is not compressed.
    const std::string name = format_name(format);
    if (!p.keeping) return std::string(p.player) + " does not read " + name;
    return "a CHD keeps the disc smaller than " + with_article(name) +
           (format_row(format).compressed ? "" : ", which is not compressed");
}

// Every failing rule adds its own reason, so a file can collect several. The version rule applies
// to CSO only, and the last two rules to ZSO only.
void judge_blocks(const ImageFacts& f, const PlayerReads& p, std::vector<std::string>& problems) {
    const std::string name = format_name(f.format);
    const std::string player(p.player);
    // With the default limit of 1 the text reads "versions 0 and 1 only"; a limit of 2 would read
    // "0 to 2 only".
    if (f.format == ImageFormat::Cso && f.version > p.max_cso_version)
        problems.push_back("CSO version " + std::to_string(f.version) + ": " + player + " reads CSO versions 0 " +
                           (p.max_cso_version == 1 ? "and " : "to ") + std::to_string(p.max_cso_version) + " only");
    // Each format is judged against its own field, and 0 in the row lets any block size pass.
    const std::uint32_t wanted = f.format == ImageFormat::Cso ? p.cso_block : p.zso_block;
    if (wanted != 0 && f.block_bytes != wanted)
        problems.push_back("blocks of " + std::to_string(f.block_bytes) + " bytes: " + player + " reads " + name +
                           " of " + std::to_string(wanted) + "-byte blocks only");
    if (f.format != ImageFormat::Zso) return;
    // kSectorSize is the 2048-byte sector the text names. A 1,000,000-byte file leaves 576 bytes
    // past 488 whole sectors (999,424 bytes) and is flagged.
    if (p.zso_whole_sectors && f.file_bytes % kSectorSize != 0)
        problems.push_back("not padded to whole 2048-byte sectors (" + std::to_string(f.file_bytes) +
                           " bytes): hdl_dump cuts its last part sector off on the way to the PS2's disk");
    // The comparison is strictly greater, so an image of exactly 2 GiB passes without the shift;
    // index_shift is the header's align field.
    if (p.zso_shift_past_2gib && f.image_bytes > kTwoGiB && f.index_shift == 0)
        problems.push_back("an image past 2 GiB without the index shift: " + player +
                           " cannot reach the blocks past 2 GiB");
}

// An empty codec list for the file's layout ends the check with that one reason. Otherwise reasons
// accumulate: codecs the reader lacks, slow codecs in use, hunk size, CD-layout slowness, a needed
// parent, and for the shelf a missing smallest codec.
void judge_chd(const ImageFacts& f, const PlayerReads& p, std::vector<std::string>& problems) {
    const std::string player(p.player);
    const std::string layout = f.cd_layout ? "CD" : "DVD";
    const std::string_view takes = f.cd_layout ? p.cd_codecs : p.dvd_codecs;
    if (takes.empty()) {
        problems.push_back(player + " does not read a " + layout + "-layout CHD");
        return;
    }
    // A codec the reader lacks makes the whole file unopenable, used or not.
    std::string lacking;
    int lacked = 0;
    for (const std::string& codec : f.codecs)
        if (!listed(takes, codec)) lacking += (lacked++ == 0 ? "" : ",") + codec;
    if (lacked != 0)
        problems.push_back((lacked == 1 ? "codec " : "codecs ") + spoken_list(lacking) + ": " + player +
                           " opens a " + layout + "-layout CHD of " + spoken_list(takes) +
                           " only, so the file does not open");
    // Unlike a lacking codec, a slow codec counts only if it compressed at least one hunk. The
    // slot index pairs codecs with hunks_by_codec, which image_facts fills in step; for example,
    // lzma in 300 of 1000 hunks gives "lzma in 300 of 1000 hunks: ...".
    for (std::size_t slot = 0; slot < f.codecs.size(); ++slot)
        if (listed(p.slow_codecs, f.codecs[slot]) && f.hunks_by_codec[slot] != 0)
            problems.push_back(f.codecs[slot] + " in " + std::to_string(f.hunks_by_codec[slot]) + " of " +
                               std::to_string(f.hunks) + " hunks: " + std::string(p.slow_why));
    // The hunk size is judged for the DVD layout only.
    if (!f.cd_layout && p.dvd_hunk != 0 && f.hunk_bytes != p.dvd_hunk)
        problems.push_back("hunks of " + std::to_string(f.hunk_bytes) + " bytes: " + player + " reads hunks of " +
                           std::to_string(p.dvd_hunk) + " bytes best, larger ones slowly");
    if (f.cd_layout && p.cd_layout_slow)
        problems.push_back("a CD-layout CHD: " + player + " reads it slowly; the DVD layout of its ISO reads best");
    if (f.child && !p.child_chd)
        problems.push_back("a child CHD (it needs its parent): " + player + " opens no CHD with a parent");
    // Only the shelf row sets smallest_codecs. A file using none of them gets one reason that
    // names the codec of its own layout that would make it smaller.
    if (!p.smallest_codecs.empty() &&
        std::none_of(f.codecs.begin(), f.codecs.end(), [&](const std::string& c) { return listed(p.smallest_codecs, c); })) {
        // The codec of this layout that makes the smallest file.
        std::string smallest;
        // Keeps the last entry whose CD-ness, by chd::is_cd_codec, equals the file's layout, so a
        // list holding one codec per layout yields one name per layout. If nothing matches,
        // smallest stays empty.
        for (std::string_view rest = p.smallest_codecs; !rest.empty();) {
            const std::size_t comma = rest.find(',');
            const std::string codec(rest.substr(0, comma));
            if (chd::is_cd_codec(chd::codec_by_name(codec)) == f.cd_layout) smallest = codec;
            // Setting rest to an empty view ends the loop after the final item, which has no comma
            // after it.
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        std::string set;
        for (const std::string& codec : f.codecs) set += (set.empty() ? "" : ",") + codec;
        // A CHD with no codec slots is uncompressed, so that phrase takes the place of the codec
        // list.
        problems.push_back((set.empty() ? std::string("not compressed") : "codecs " + spoken_list(set) + ", no " + smallest) +
                           ": larger than the smallest CHD of the disc");
    }
}

// The one line of a verdict: "ok", or every reason.
std::string verdict_text(const CheckVerdict& verdict) {
    // Problems are joined in order with "; ", so two reasons A and B become "A; B".
    if (verdict.ok()) return "ok";
    std::string text;
    for (const std::string& problem : verdict.problems) text += (text.empty() ? "" : "; ") + problem;
    return text;
}

// A reader's text about `path` without the path in front, for a line that
// names the file already.
std::string about_file(std::string text, const std::string& path) {
    // Strips only a leading prefix (rfind at 0). The longer "Error: " form is tried first so it
    // wins, and text with neither prefix comes back unchanged.
    for (const std::string& prefix : {"Error: " + path + ": ", path + ": "})
        if (text.rfind(prefix, 0) == 0) return text.substr(prefix.size());
    return text;
}

}  // namespace

const std::vector<PlayerReads>& player_rows() {
    // Built once by an immediately called lambda. Being static, both this reference and the
    // pointers that player_reads returns stay valid. Each target string must match a preset name,
    // because check looks the row up by the view's preset.
    static const std::vector<PlayerReads> rows = [] {
        std::vector<PlayerReads> r(6);
        PlayerReads& pcsx2 = r[0];
        pcsx2.target = "pcsx2";
        pcsx2.player = "PCSX2";
        pcsx2.plays = Console::Ps2;
        pcsx2.formats = {ImageFormat::Iso, ImageFormat::Bin, ImageFormat::Cso, ImageFormat::Zso, ImageFormat::Chd};
        pcsx2.dvd_codecs = kDvdCodecs;
        pcsx2.cd_codecs = kCdCodecs;
        pcsx2.child_chd = true;  // its parent looked for in the same folder, as our reader does

        PlayerReads& nethersx2 = r[1];
        nethersx2.target = "nethersx2";
        nethersx2.player = "NetherSX2";
        nethersx2.plays = Console::Ps2;
        nethersx2.formats = {ImageFormat::Iso, ImageFormat::Bin, ImageFormat::Cso, ImageFormat::Chd};
        // The March 2023 core: no zstd at all, and a DVD-layout CHD of zlib alone.
        nethersx2.dvd_codecs = "zlib";
        // This list lacks cdzs and the DVD list lacks all but zlib, so judge_chd reports those
        // codecs as lacking and the file as unopenable.
        nethersx2.cd_codecs = "cdzl,cdlz,cdfl";

        PlayerReads& ppsspp = r[2];
        ppsspp.target = "ppsspp";
        ppsspp.player = "PPSSPP";
        ppsspp.plays = Console::Psp;
        ppsspp.formats = {ImageFormat::Iso, ImageFormat::Cso, ImageFormat::Chd};
        ppsspp.dvd_codecs = kDvdCodecs;
        ppsspp.cd_codecs = kCdCodecs;
        // Any hunk in lzma or cdlz draws the slow_why text. dvd_hunk flags DVD hunks other than
        // 2048 bytes, and every CD-layout CHD is flagged as slow.
        ppsspp.slow_codecs = "lzma,cdlz";
        ppsspp.slow_why = "lzma decodes several times slower than zlib or zstd, and PPSSPP stutters on weak phones";
        ppsspp.dvd_hunk = 2048;
        ppsspp.cd_layout_slow = true;

        PlayerReads& opl = r[3];
        opl.target = "opl";
        opl.player = "OPL";
        opl.plays = Console::Ps2;
        opl.formats = {ImageFormat::Iso, ImageFormat::Zso};
        // Only the ZSO rules are set here. CHD is not in formats, so a CHD gets the plain not-read
        // reason from judge.
        opl.zso_block = 2048;
        opl.zso_whole_sectors = true;
        opl.zso_shift_past_2gib = true;

        PlayerReads& psp = r[4];
        psp.target = "psp-cfw";
        psp.player = "most PSP firmware (PRO, ME)";
        psp.plays = Console::Psp;
        psp.formats = {ImageFormat::Iso, ImageFormat::Cso};
        // max_cso_version keeps its default of 1, so CSO versions above 1 are flagged too.
        psp.cso_block = 2048;

        PlayerReads& archive = r[5];
        archive.target = "archive";
        archive.player = "an archive";
        // keeping switches not_read to its size wording and skips the archive reason in
        // check_image. plays stays Any, so disc_problem passes any disc with a descriptor.
        archive.keeping = true;
        archive.formats = {ImageFormat::Chd};
        archive.dvd_codecs = kDvdCodecs;
        archive.cd_codecs = kCdCodecs;
        archive.smallest_codecs = "lzma,cdlz";
        archive.child_chd = true;
        return r;
    }();
    return rows;
}

const PlayerReads* player_reads(std::string_view target) {
    // Only the query is lower-cased, so the row targets must be lower-case literals.
    const std::string lower = to_lower_ascii(std::string(target));
    for (const PlayerReads& row : player_rows())
        if (row.target == lower) return &row;
    return nullptr;
}

// Fields that don't belong to the reader's kind keep their ImageFacts defaults, so an ISO yields
// only its format and sizes. The block fields come only through a cso::Reader.
ImageFacts image_facts(ImageReader& reader) {
    ImageFacts f;
    f.format = reader.format();
    // file_bytes is the stored file's size and image_bytes the decoded image's; judge_blocks uses
    // the first for padding and the second for the 2 GiB rule.
    f.file_bytes = reader.source().size();
    f.image_bytes = reader.size();
    if (const auto* blocks = dynamic_cast<const cso::Reader*>(&reader)) {
        f.version = blocks->header().version;
        f.block_bytes = blocks->header().block_size;
        f.index_shift = blocks->header().align;
    } else if (const auto* chd = dynamic_cast<const chd::ChdReader*>(&reader)) {
        const chd::Info& info = chd->info();
        f.cd_layout = chd->cd();
        f.hunk_bytes = info.hunk_bytes;
        f.hunks = info.hunks;
        f.child = chd->header().has_parent();
        // Slots end at the first zero codec id, so both vectors hold only the used slots, in
        // header order, and always have equal length.
        for (std::size_t slot = 0; slot < info.codecs.size() && info.codecs[slot] != 0; ++slot) {
            f.codecs.push_back(chd::codec_name(info.codecs[slot]));
            f.hunks_by_codec.push_back(info.codec_hunks[slot]);
        }
    }
    return f;
}

// A format missing from the row's list yields exactly one reason and nothing more. ISO and BIN in
// the list pass with no reasons, since neither sub-judge runs for them.
std::vector<std::string> judge(const ImageFacts& facts, const PlayerReads& player) {
    std::vector<std::string> problems;
    if (std::find(player.formats.begin(), player.formats.end(), facts.format) == player.formats.end()) {
        problems.push_back(not_read(player, facts.format));
        return problems;
    }
    if (facts.format == ImageFormat::Cso || facts.format == ImageFormat::Zso) judge_blocks(facts, player, problems);
    if (facts.format == ImageFormat::Chd) judge_chd(facts, player, problems);
    return problems;
}

bool cd_by_layout(const ImageReader& reader) {
    // A BIN counts as a CD only when it was opened through a cue sheet. A bare BIN has an empty
    // cue_path and is judged by its volume descriptor.
    if (const auto* bin = dynamic_cast<const BinReader*>(&reader)) return !bin->disc().cue_path.empty();
    const auto* chd = dynamic_cast<const chd::ChdReader*>(&reader);
    return chd != nullptr && chd->cd();
}

std::optional<std::string> disc_problem(const DiscIdentity& disc, bool cd_layout, const PlayerReads& player) {
    // This test comes before the Any shortcut, so it applies to every row; only a CD by layout
    // escapes it.
    if (!disc.has_descriptor && !cd_layout) return "not a disc image: it holds no ISO 9660 volume descriptor";
    if (player.plays == Console::Any) return std::nullopt;
    const bool ps2 = is_ps2(disc.kind);
    const bool psp = disc.kind == DiscKind::PspUmd;
    // A matching console ends the check. Otherwise the text tells an unknown disc from another
    // console's, adding the game id when one was found.
    if ((player.plays == Console::Ps2 && ps2) || (player.plays == Console::Psp && psp)) return std::nullopt;
    const std::string plays = std::string(player.player) + " plays " +
                              (player.plays == Console::Ps2 ? "PS2" : "PSP") + " games only";
    if (!ps2 && !psp)
        return "a disc of no console we know (neither its volume descriptor nor its files, SYSTEM.CNF, "
               "PSP_GAME/PARAM.SFO or UMD_DATA.BIN, name one): " + plays;
    return "a " + std::string(disc_kind_name(disc.kind)) + " image" + (disc.game_id ? " (" + *disc.game_id + ")" : "") +
           ": " + plays;
}

CheckVerdict check_image(const std::string& path, const PlayerReads& player) {
    CheckVerdict verdict;
    ReadError refused;
    // The first error wins, checked in order: no reader, a misnamed file, then a broken index.
    // With no reader there is no format to ask, so ISO is passed to read_error_text.
    std::unique_ptr<ImageReader> reader = open_image_file(path, refused);
    if (!reader) verdict.error = about_file(read_error_text(refused, path, ImageFormat::Iso), path);
    else if (std::optional<std::string> misnamed = misnamed_image(*reader, path))
        verdict.error = about_file(*misnamed, path);
    else if (const ReadError fault = reader->check_index(); !fault.ok())
        verdict.error = about_file(read_error_text(fault, path, reader->format()), path);
    // The disc names its console in its first sectors and files: the few
    // units that hold them are all that is decoded.
    DiscIdentity disc;
    // The disc is identified only for a file that opened cleanly, and DecodedSectors lives just
    // for this block.
    if (verdict.error.empty()) {
        DecodedSectors sectors(*reader);
        if (const Status identified = identify_disc(sectors, disc); !identified.ok())
            verdict.error = about_file(identified.text(), path);
    }
    // A read failure becomes the single prefixed problem, while error keeps the bare text for the
    // JSON field; no player rule runs on such a file.
    if (!verdict.error.empty()) {
        verdict.problems.push_back("cannot be read: " + verdict.error);
        return verdict;
    }
    // A disc problem replaces judge's reasons entirely, so a disc for the wrong console is not
    // also judged on its format. The archive reason below goes in front of either.
    if (std::optional<std::string> not_its = disc_problem(disc, cd_by_layout(*reader), player)) verdict.problems.push_back(*not_its);
    else verdict.problems = judge(image_facts(*reader), player);
    // A player opens image files, none inside an archive; a shelf keeps the archive as it is.
    if (!player.keeping)
        if (const std::optional<ArchivePath> inside = split_archive_path(path))
            verdict.problems.insert(verdict.problems.begin(),
                                    "inside an archive: " + std::string(player.player) + " reads no archive (convert " +
                                        file_name(inside->archive) + " --for " + std::string(player.target) +
                                        " writes the image beside it)");
    return verdict;
}

// Fails with the list of target names when --for is missing or names no row, and then reports
// nothing else. The judgement is Fine only with zero problems, so an unreadable file is Flagged.
void check(ConversionContext& ctx) {
    ctx.read_source();
    const std::string path = ctx.input_path();
    const std::optional<std::string> target = ctx.view().target_preset();
    const PlayerReads* player = target ? player_reads(*target) : nullptr;
    if (player == nullptr) {
        ctx.fail("Error: check needs the player to check for (--for): " + target_names());
        return;
    }
    ctx.report(Phase::Started);
    ctx.begin_busy();
    ctx.set_pane(Pane::Status, "Checking for " + std::string(player->target) + ", please Wait");
    ctx.set_pane(Pane::File, path);
    const CheckVerdict verdict = check_image(path, *player);
    if (ctx.view().wants_json()) {
        Fields fields{{"file", path}, {"target", std::string(player->target)}, {"ok", verdict.ok()}, {"problems", verdict.problems}};
        // error appears only for an unreadable file, beside a problems entry that repeats it after
        // the "cannot be read: " prefix.
        if (!verdict.error.empty()) fields["error"] = verdict.error;
        ctx.log_line(json_text(fields));
    } else {
        ctx.log_line(path + ": " + verdict_text(verdict));
    }
    ctx.set_judgement(verdict.ok() ? Judgement::Fine : Judgement::Flagged);
    ctx.end_command();
}

}  // namespace redisc
