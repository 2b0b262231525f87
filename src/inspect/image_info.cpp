/*
 * Builds the info report for one file. inspect_image chooses the report by the file's name: an IML
 * list, a cue sheet, or any other image. Each report fills Fields with the format, disc identity,
 * sizes and postgap state. A failed read goes into report.error, and a damaged or misnamed image
 * goes into report.damage together with a "damage" field. For compressed images, a SurveySource
 * lets survey_units walk every unit's index entry without reading the data, counting the units per
 * method for the reader's description. keep_going is asked before the survey and then every 4096
 * units or sources. field_line and json_text turn the fields into text.
 */
#include "inspect/image_info.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "cdrom/cue.h"
#include "compress/image_reader.h"
#include "frame/conversion_context.h"
#include "iml/iml_format.h"
#include "inspect/decoded_sectors.h"
#include "inspect/disc_id.h"
#include "inspect/read_error_text.h"
#include "formats/formats.h"
#include "open/open_image.h"
#include "platform/file.h"
#include "platform/fs_path.h"
#include "platform/path.h"
#include "platform/sector.h"

namespace redisc {

namespace {

// Units between two questions whether to go on.
constexpr std::uint64_t kAskEvery = 4096;
// An IML is a text of a few hundred KiB at most; a larger one is not read whole.
constexpr std::uint64_t kLargestIml = 64u << 20;
// Far more than any SYSTEM.CNF or PARAM.SFO holds.
constexpr std::size_t kIdentityReadLimit = 64 * 1024;

// Serves a reader its header and index from the file, and once `surveying`
// is set, zeros in place of the stored data (within the file's length, so a
// unit whose data would reach past the end is still refused). The reader's
// own fetch then judges every unit's index entry, method and stored length
// without reading the data behind them.
class SurveySource final : public ByteSource {
public:
    explicit SurveySource(std::unique_ptr<ByteSource> file) : file_(std::move(file)) {}

    const std::string& name() const override { return file_->name(); }
    std::uint64_t size() const override { return file_->size(); }
    // While surveying, got is the number of bytes left in the file, up to n, but the bytes are
    // zeros: at offset 100 of a 150-byte file with n = 80, got is 50. zeros_ only grows, so it is
    // reused at the largest size asked so far.
    const std::uint8_t* fetch(std::uint64_t offset, std::size_t n, std::size_t& got) override {
        if (!surveying_) return file_->fetch(offset, n, got);
        got = offset >= size() ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, size() - offset));
        if (zeros_.size() < n) zeros_.resize(n);
        return zeros_.data();
    }
    // While surveying, no file read happens, so there is nothing to see shrink.
    bool shrank() override { return surveying_ ? false : file_->shrank(); }
    std::string error_text() const override { return file_->error_text(); }

    void set_surveying(bool on) { surveying_ = on; }

private:
    std::unique_ptr<ByteSource> file_;
    std::vector<std::uint8_t> zeros_;
    bool surveying_ = false;
};

// Rounded to four decimals: 1234567 stored bytes for a 4700000-byte image gives 2626.74, rounded
// to 2627, so 0.2627. An empty image gives 0 instead of a division by zero.
double ratio(std::uint64_t stored, std::uint64_t image) {
    if (image == 0) return 0;
    return std::round(static_cast<double>(stored) / static_cast<double>(image) * 10000) / 10000;
}

// The fields of a CSO or ZSO header, as the file states them.
// A reader's description as info's fields.
class FieldsDescription final : public ImageDescription {
public:
    // Each call writes one named field; a second value under the same name replaces the first.
    // areas() turns the (start, count) pairs into an array of objects.
    explicit FieldsDescription(Fields& f) : f_(f) {}
    void number(std::string_view name, std::uint64_t value) override { f_[std::string(name)] = value; }
    void text(std::string_view name, const std::string& value) override { f_[std::string(name)] = value; }
    void areas(std::string_view name, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& list) override {
        Fields out = Fields::array();
        for (const auto& [start, count] : list) out.push_back(Fields{{"start", start}, {"count", count}});
        f_[std::string(name)] = out;
    }

private:
    Fields& f_;
};

// The units counted per method, the error of the first unit the reader refused, and whether the
// user stopped the walk.
struct Survey {
    std::map<Method, std::uint64_t> units;
    std::optional<ReadError> damage;
    bool cancelled = false;
};

// keep_going is asked at units 4095, 8191 and so on. A refused unit ends the walk and its error is
// kept. Surveying is switched off on every exit, so later sector reads see the real data.
Survey survey_units(ImageReader& reader, SurveySource& source, const std::function<bool()>& keep_going) {
    Survey survey;
    StoredUnit unit;
    source.set_surveying(true);
    for (std::uint64_t j = 0; j < reader.unit_count(); ++j) {
        if (j % kAskEvery == kAskEvery - 1 && keep_going && !keep_going()) {
            survey.cancelled = true;
            break;
        }
        if (!reader.fetch(j, unit)) {
            survey.damage = unit.error;
            break;
        }
        ++survey.units[unit.method];
    }
    source.set_surveying(false);
    return survey;
}

// With a volume of 300000 sectors, an image of 300000 or 300150 sectors counts as "present" and
// one of 299000 as "missing".
std::string postgap_state(const DiscIdentity& id, std::uint64_t sectors) {
    // The postgap belongs to PS2 discs; a PSP disc has none.
    if (!id.has_descriptor || id.kind == DiscKind::Unknown) return "unknown";
    if (id.kind == DiscKind::PspUmd) return "not needed";
    // A dump may record the volume without its postgap and hold the 150
    // sectors after it all the same.
    const bool after_volume = sectors == std::uint64_t{id.volume_sectors} + kPostgapSectors;
    return sectors == id.volume_sectors || after_volume ? "present" : "missing";
}

// game_id and title are written only when the disc yielded them.
void disc_fields(const DiscIdentity& id, Fields& f) {
    f["disc"] = disc_kind_name(id.kind);
    if (id.game_id) f["game_id"] = *id.game_id;
    if (id.title) f["title"] = *id.title;
}

InfoReport image_report(const std::string& path, std::unique_ptr<ByteSource> file,
                        const std::function<bool()>& keep_going) {
    InfoReport report;
    Fields& f = report.fields;
    f["file"] = path;
    const std::uint64_t file_size = file->size();
    auto survey_source = std::make_unique<SurveySource>(std::move(file));
    SurveySource& source = *survey_source;

    std::size_t got = 0;
    // The header bytes are copied into `head` before the source passes to open_image, because a
    // refused header is described from them afterwards.
    const std::uint8_t* bytes = source.fetch(0, longest_header(), got);
    // No bytes at all is a failure to read the file, not damage.
    if (bytes == nullptr) {
        report.error = source.error_text();
        return report;
    }
    const std::vector<std::uint8_t> head(bytes, bytes + got);
    ReadError refused;
    // open_image takes the SurveySource, and `source` keeps naming it for the survey. When refused
    // names no format, the error text is worded as for an ISO image.
    std::unique_ptr<ImageReader> reader = open_image(std::move(survey_source), refused);
    if (!reader) {
        // The format its magic names, the header as it stands, and what the
        // reader found wrong with it.
        if (refused.format) f["format"] = format_name(*refused.format);
        f["file_size"] = file_size;
        FieldsDescription header(f);
        if (refused.format) {
            const FormatRow& row = format_row(*refused.format);
            if (row.describe_header != nullptr) row.describe_header(head.data(), got, header);
        }
        std::string text = read_error_text(refused, path, refused.format.value_or(ImageFormat::Iso));
        // Io and Shrunk are failures to read and go to report.error; any other refusal is damage,
        // reported together with the header fields.
        if (refused.kind == ReadError::Kind::Io || refused.kind == ReadError::Kind::Shrunk) {
            report.error = text;
            return report;
        }
        report.damage = text;
        f["damage"] = text;
        return report;
    }

    // The index of a large image took a while to read: the window gets its
    // turn before the survey and the sectors.
    if (keep_going && !keep_going()) {
        report.cancelled = true;
        return report;
    }
    if (std::optional<std::string> misnamed = misnamed_image(*reader, path)) {
        // No magic and no volume descriptor: no format to name.
        std::string found;
        bool image = false;
        // A format is named only when what_it_holds recognises an image.
        if (what_it_holds(*reader, found, image) && image) f["format"] = format_name(reader->format());
        f["file_size"] = file_size;
        report.damage = *misnamed;
        f["damage"] = *misnamed;
        return report;
    }
    const ImageFormat format = reader->format();
    const bool compressed = format_row(format).compressed;
    Survey survey;
    // Only compressed formats are surveyed; for the others the survey stays empty and is passed
    // empty to describe().
    if (compressed) survey = survey_units(*reader, source, keep_going);
    if (survey.cancelled) {
        report.cancelled = true;
        return report;
    }

    DecodedSectors sectors(*reader);
    DiscIdentity id;
    const Status identified = identify_disc(sectors, id);
    const std::uint64_t image_size = reader->size();
    // Whole sectors only: bytes past the last whole sector do not count here and show up as "cut".
    const std::uint64_t sector_count = image_size / kSectorSize;

    f["format"] = format_name(format);
    disc_fields(id, f);
    f["file_size"] = file_size;
    f["image_size"] = image_size;
    f["sectors"] = sector_count;
    if (id.has_descriptor) f["volume_sectors"] = id.volume_sectors;
    f["postgap"] = postgap_state(id, sector_count);
    if (reader->trailing_bytes() != 0) f["cut"] = cut_text(reader->trailing_bytes());

    FieldsDescription described(f);
    reader->describe(described, survey.units);
    // The ratio is the size of the file on disk over the size of the decoded image.
    if (compressed) f["ratio"] = ratio(file_size, image_size);

    // Survey damage takes precedence over an identification failure. A read failure during
    // identification ends the report as an error, without a damage field.
    if (survey.damage) {
        report.damage = read_error_text(*survey.damage, path, format);
    } else if (!identified.ok()) {
        const ReadError& e = sectors.error();
        if (e.kind == ReadError::Kind::Io || e.kind == ReadError::Kind::Shrunk) {
            report.error = identified.text();
            return report;
        }
        report.damage = identified.text();
    }
    if (report.damage) f["damage"] = *report.damage;
    return report;
}

// A cue sheet: its disc's tracks, and the disc and game of its first data track.
InfoReport cue_report(const std::string& path) {
    // The cast relies on a cue sheet always opening as a BinReader, whose disc() lists the tracks.
    InfoReport report;
    Fields& f = report.fields;
    f["file"] = path;
    ReadError refused;
    std::unique_ptr<ImageReader> reader = open_image_file(path, refused);
    if (!reader) {
        // Open errors are worded as for a BIN image.
        report.error = read_error_text(refused, path, ImageFormat::Bin);
        return report;
    }
    const cdrom::Disc& disc = static_cast<const BinReader&>(*reader).disc();
    DecodedSectors sectors(*reader);
    DiscIdentity id;
    const Status identified = identify_disc(sectors, id);
    const std::uint64_t sector_count = reader->size() / kSectorSize;
    f["format"] = format_name(reader->format());
    disc_fields(id, f);
    f["image_size"] = reader->size();
    f["sectors"] = sector_count;
    if (id.has_descriptor) f["volume_sectors"] = id.volume_sectors;
    f["postgap"] = postgap_state(id, sector_count);
    Fields tracks = Fields::array();
    for (const cdrom::Track& t : disc.tracks)
        tracks.push_back(Fields{{"number", t.number},
                                {"mode", std::string(cdrom::cue_mode_name(t.mode))},
                                {"frames", t.frames},
                                {"bytes", t.bytes()},
                                {"file", t.file},
                                {"offset", t.file_offset},
                                {"pregap_in_file", t.index0_frames},
                                {"pregap", t.pregap},
                                {"postgap", t.postgap}});
    f["tracks"] = std::move(tracks);
    // As in image_report: a read failure becomes the error and any other failure becomes damage.
    if (!identified.ok()) {
        const ReadError& e = sectors.error();
        if (e.kind == ReadError::Kind::Io || e.kind == ReadError::Kind::Shrunk) {
            report.error = identified.text();
            return report;
        }
        report.damage = identified.text();
        f["damage"] = *report.damage;
    }
    return report;
}

// ---------------------------------------------------------------------------
// IML

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The text between the first two quotes from `from` on.
std::string quoted(std::string_view line, std::size_t from = 0) {
    // For `x "a b" y` this gives "a b". With no closing quote it gives the rest of the line, and
    // with no quote at all it gives an empty string.
    const std::size_t open = line.find('"', from);
    if (open == std::string_view::npos) return {};
    const std::size_t close = line.find('"', open + 1);
    return std::string(line.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
}

bool ends_with_path(const std::string& source, std::string_view tail) {
    // The match ignores case and must begin the string or follow a separator: "DISC\SYSTEM.CNF"
    // ends with "SYSTEM.CNF", but "XSYSTEM.CNF" does not.
    if (source.size() < tail.size()) return false;
    const std::string end = to_lower_ascii(std::string_view(source).substr(source.size() - tail.size()));
    if (end != to_lower_ascii(tail)) return false;
    return source.size() == tail.size() || is_separator(source[source.size() - tail.size() - 1]);
}

// SYSTEM.CNF or PARAM.SFO of an IML's game, from its extracted files.
void identity_from_sources(const std::vector<std::string>& sources, const std::string& path_text,
                           const std::string& folder, DiscIdentity& id) {
    // Reads at most 64 KiB and shrinks data to the bytes actually read. It gives false when the
    // file won't open or the read fails.
    auto read_source = [&](const std::string& source, std::vector<std::uint8_t>& data) {
        File file = File::open(iml::resolve_components(iml::source_location(path_text, folder, source)),
                               File::Mode::Read);
        if (!file.is_open()) return false;
        data.resize(kIdentityReadLimit);
        data.resize(file.read_some(data.data(), data.size()));
        return !file.failed();
    };
    std::vector<std::uint8_t> data;
    for (const std::string& source : sources) {
        // The first readable SYSTEM.CNF that yields a BOOT2 line names the game. A PARAM.SFO under
        // PSP_GAME sets the title and, when its DISC_ID is not empty, replaces the game id.
        if (!id.game_id && ends_with_path(source, "SYSTEM.CNF") && !ends_with_path(source, "PSP_GAME\\SYSTEM.CNF") &&
            read_source(source, data)) {
            if (auto boot = boot2_file(std::string(data.begin(), data.end()))) id.game_id = game_id_from_boot_file(*boot);
        }
        if (!id.title && (ends_with_path(source, "PSP_GAME\\PARAM.SFO") || ends_with_path(source, "PSP_GAME/PARAM.SFO")) &&
            read_source(source, data)) {
            if (auto entries = parse_param_sfo(data.data(), data.size())) {
                if (auto it = entries->find("DISC_ID"); it != entries->end() && !it->second.empty()) id.game_id = it->second;
                if (auto it = entries->find("TITLE"); it != entries->end() && !it->second.empty()) id.title = it->second;
            }
        }
    }
}

InfoReport iml_report(const std::string& path, const std::string& path_text, const std::function<bool()>& keep_going) {
    InfoReport report;
    Fields& f = report.fields;
    f["file"] = path;
    f["format"] = "IML";
    File file = File::open(path, File::Mode::Read);
    if (!file.is_open()) {
        report.error = "Error opening " + path + ": " + last_open_error();
        return report;
    }
    const std::uint64_t size = file.size();
    // A file over 64 MiB is reported as damage without being read.
    if (size > kLargestIml) {
        report.damage = path + ": " + std::to_string(size) + " bytes is far more than any IML holds";
        f["damage"] = *report.damage;
        return report;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!file.read(text.data(), text.size())) {
        report.error = io_error_text(file);
        return report;
    }

    std::string media;
    std::optional<std::int64_t> entries;
    std::size_t pos = 0;
    std::string_view line;
    // Keeps the first MEDIA= value, blanks trimmed, and stops at the entry count line. A MEDIA=
    // line after it is not seen.
    while (iml::next_line(text, pos, line)) {
        if (line.substr(0, 6) == "MEDIA=" && media.empty()) media = std::string(trim_blanks(line.substr(6)));
        if (line.substr(0, 23) == "# the number of entries") {
            const std::size_t colon = line.find(':');
            // The count is the leading number after the colon; a count line without a colon leaves
            // entries empty and the report ends as damage.
            if (colon != std::string_view::npos) entries = iml::leading_number(line.substr(colon + 1));
            break;
        }
    }
    f["media"] = media;
    if (!entries) {
        report.damage = path + ": damaged IML: it has no \"# the number of entries\" line with a number";
        f["damage"] = *report.damage;
        return report;
    }
    f["entries"] = *entries;

    // The heading, the system area line, then the file lines (a DVD's list
    // ends with one line more, for the system area file's trailing sector).
    std::string_view system_line;
    // The heading and the system area line follow the count line and are not taken as file lines.
    iml::next_line(text, pos, line);
    iml::next_line(text, pos, system_line);
    const bool dvd = text.size() > 27 && text[27] == 'D';
    // The DVD test reads the single character at offset 27 of the whole text. With 10 entries, a
    // DVD list reads 8 file lines and any other reads 9; it never reads fewer than 1.
    const std::int64_t wanted = std::max<std::int64_t>(*entries - (dvd ? 2 : 1), 1);
    std::vector<std::string> sources;
    // Reading stops early at a line too short to reach the source column, or at a line with no
    // quoted source after it.
    for (std::int64_t read = 0; read < wanted && iml::next_line(text, pos, line); ++read) {
        if (line.size() <= iml::kSourceColumn) break;
        std::string source = iml::without_drive(quoted(line, iml::kSourceColumn - 1));
        if (source.empty()) break;
        sources.push_back(std::move(source));
    }

    // The system area file, where redisc looks for it.
    const std::string folder = split_path(path).drive + split_path(path).dir;
    std::string ims = folder + file_title(path) + ".ims";
    const std::string fallback = folder + derive_base_name(file_name(path)) + ".ims";
    File system_area = File::open(ims, File::Mode::Read);
    if (!system_area.is_open() && fallback != ims) {
        system_area = File::open(fallback, File::Mode::Read);
        if (system_area.is_open()) ims = fallback;
    }
    // When no file is found, the path of the first try is recorded.
    f["system_area_file"] = system_area.is_open() ? system_area.path() : ims;
    f["system_area_found"] = system_area.is_open();

    DiscIdentity id;
    if (system_area.is_open()) {
        IsoReader reader(FileSource::adopt(std::move(system_area)));
        DecodedSectors sectors(reader);
        // An identification failure is recorded as the error, but the report goes on; the system
        // area still supplies the kind and volume size.
        const Status identified = identify_disc(sectors, id);
        if (!identified.ok()) report.error = identified.text();
        // The files of the game stand outside the system area file.
        id.game_id.reset();
        id.title.reset();
    }
    identity_from_sources(sources, path_text, folder, id);
    disc_fields(id, f);
    if (id.has_descriptor) f["volume_sectors"] = id.volume_sectors;

    f["sources"] = sources.size();
    Fields missing = Fields::array();
    // Each source must exist as a regular file. With the error_code overload, a failed check
    // throws nothing and the source counts as missing. If the user stops, the fields gathered so
    // far are returned.
    for (std::size_t k = 0; k < sources.size(); ++k) {
        if (k % kAskEvery == kAskEvery - 1 && keep_going && !keep_going()) {
            report.cancelled = true;
            return report;
        }
        const std::string where = iml::resolve_components(iml::source_location(path_text, folder, sources[k]));
        std::error_code ec;
        if (!std::filesystem::is_regular_file(fs_path(where), ec)) missing.push_back(sources[k]);
    }
    f["missing_sources"] = std::move(missing);
    return report;
}

// The extension is compared without regard to case, so "GAME.IML" also counts.
bool is_iml_name(const std::string& path) { return to_lower_ascii(split_path(path).ext) == ".iml"; }

}  // namespace

std::string cut_text(std::uint64_t trailing_bytes) {
    return std::to_string(trailing_bytes) + " bytes past the last whole 2352-byte sector (a cut dump)";
}

std::optional<std::string> misnamed_image(ImageReader& reader, const std::string& path) {
    // What the command that decodes a file of this name accepts.
    const std::string ext = split_path(path).ext;
    const std::string lower = to_lower_ascii(ext);
    // A compressed format's name promises its magic (or that of the format
    // whose layout it shares); a plain image's promises nothing.
    const FormatRow* named = format_of_extension(lower);
    // No opinion when the extension names no compressed format, or when the content has the layout
    // that format promises.
    if (named == nullptr || !named->compressed || layout_format(*named) == layout_format(format_row(reader.format())))
        return std::nullopt;

    std::string found;
    bool image = false;
    // If the content can't be read, the read error text alone is returned. Otherwise "game.cso"
    // holding a plain ISO gives "game.cso: named .cso but not a CSO image: it holds an ISO 9660
    // image"; the extension's leading dot is dropped and its letters are upper-cased.
    if (!what_it_holds(reader, found, image)) return found;
    std::string upper = lower.substr(1);
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    return path + ": named " + ext + " but not a " + upper + " image: " + found;
}

// Tests in order: a format found by magic, an empty file, a file too short for any magic, the ISO
// 9660 "CD001" mark, and then the first bytes. image is set only by the first and the fourth. A
// failed fetch gives false, with the source's error text in found.
bool what_it_holds(ImageReader& reader, std::string& found, bool& image) {
    ByteSource& source = reader.source();
    std::size_t got = 0;
    const std::uint8_t* bytes = nullptr;
    // The longest magic: a file shorter than it is no image of any format.
    const std::uint64_t shortest_image = longest_magic();
    const FormatRow& row = format_row(reader.format());
    // Read as a plain image: no row's probe knew its first bytes.
    image = row.probe != nullptr;
    if (image) {
        found = "it holds " + (row.held_as.empty() ? "a " + std::string(row.name) + " image" : std::string(row.held_as));
    } else if (source.size() == 0) {
        found = "it is empty";
    } else if (source.size() < shortest_image) {
        found = "it is only " + std::to_string(source.size()) + (source.size() == 1 ? " byte" : " bytes") +
                ", too short for any image's header";
    } else if ((bytes = source.fetch(kPvdOffset + 1, 5, got)) != nullptr && got == 5 &&
               std::memcmp(bytes, "CD001", 5) == 0) {
        found = "it holds an ISO 9660 image";
        image = true;
    } else if ((bytes = source.fetch(0, 4, got)) != nullptr) {
        // The first bytes as text where they are letters, else in hexadecimal.
        const bool text = std::all_of(bytes, bytes + got, [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; });
        found = "it begins with ";
        if (text) {
            found += "\"" + std::string(bytes, bytes + got) + "\"";
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            for (std::size_t i = 0; i < got; ++i) {
                if (i) found += ' ';
                found += kHex[bytes[i] >> 4];
                found += kHex[bytes[i] & 15];
            }
        }
    } else {
        found = source.error_text();
        return false;
    }
    return true;
}

InfoReport inspect_image(const std::string& path, const std::string& iml_path_text,
                         const std::function<bool()>& keep_going) {
    // An IML or cue sheet is chosen by its name alone. Any other file must open as a byte source,
    // and if it doesn't, the report holds only the file field and the error.
    if (is_iml_name(path)) return iml_report(path, iml_path_text, keep_going);
    if (cdrom::is_cue_name(path)) return cue_report(path);
    std::string reason;
    std::unique_ptr<ByteSource> file = open_source(path, reason);
    if (!file) {
        InfoReport report;
        report.fields["file"] = path;
        report.error = "Error opening " + path + ": " + reason;
        return report;
    }
    return image_report(path, std::move(file), keep_going);
}

std::string json_text(const Fields& value) {
    // Compact output, with invalid UTF-8 replaced instead of throwing.
    return value.dump(-1, ' ', false, Fields::error_handler_t::replace);
}

std::string field_line(const std::string& name, const Fields& value) {
    // Strings appear bare and booleans as "yes" or "no". Objects become space-separated key=json
    // pairs, such as `number=1 mode="MODE2/2352"`. Arrays are joined with ", ", and an empty array
    // gives "none".
    auto text = [](const Fields& v) -> std::string {
        if (v.is_string()) return v.get<std::string>();
        if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
        if (v.is_object()) {
            std::string s;
            for (const auto& [k, item] : v.items()) s += (s.empty() ? "" : " ") + k + "=" + json_text(item);
            return s;
        }
        return json_text(v);
    };
    std::string line = name + ": ";
    if (value.is_array()) {
        if (value.empty()) return line + "none";
        for (std::size_t i = 0; i < value.size(); ++i) line += (i ? ", " : "") + text(value[i]);
        return line;
    }
    return line + text(value);
}

}  // namespace redisc
