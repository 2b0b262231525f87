/*
 * Holds the table of image formats, one row per format, and answers lookups over it: by format, by
 * name, by extension, by a path for files opened by name, and by a file's first bytes. Every
 * lookup scans in table order and takes the first match, so the order matters. The ISO row comes
 * first and has no probe, so it is the fallback both for a format with no row and for a head no
 * probe recognises. Each row binds its probe, opener, header describer and writer maker; the
 * helpers below fit the CSO module to those shapes for both CSO and ZSO.
 */
#include "formats/formats.h"

#include <algorithm>
#include <string>

#include "cdrom/cue.h"
#include "chd/hunk_writer.h"
#include "chd/reader.h"
#include "compress/cso.h"
#include "compress/dax.h"
#include "compress/image_writer.h"
#include "platform/path.h"
#include "platform/sector.h"

namespace redisc {

namespace {

// What a format's module gives, in the shapes the rows hold.

bool block_magic(const std::uint8_t* head, std::size_t got, cso::Kind kind) {
    // CSO and ZSO share one magic, so the decoded kind is what tells the two rows apart. The
    // length check keeps both reads inside the bytes got.
    return got >= sizeof cso::kMagic && cso::has_magic(head) && cso::decode_kind(head) == kind;
}

// One reader serves both the CSO and ZSO rows, and the hints are unused.
std::unique_ptr<ImageReader> open_blocks(std::unique_ptr<ByteSource> source, ReadError& error, const OpenHints&) {
    return cso::Reader::open(std::move(source), error);
}

// With fewer bytes than a full header, out is left as it came.
void describe_blocks(const std::uint8_t* head, std::size_t got, ImageDescription& out) {
    if (got >= cso::kHeaderSize) cso::describe_header(cso::decode(head), out);
}

}  // namespace

// This is a function-local static: it is built once on the first call and then shared by every
// lookup. Row order is lookup order.
const std::vector<FormatRow>& format_rows() {
    static const std::vector<FormatRow> rows = {
        {.format = ImageFormat::Iso, .name = "ISO", .extension = ".iso", .unit = "sector",
         .writable = true, .summary = "the plain image, 2048-byte sectors",
         .commands = {"iso2iml", "iso2bin", "iso2dax", "check-postgap", "iso2cso", "iso2zso", "iso2chd"},
         // No magic: what no other row recognises is read as a plain image.
         .open = [](std::unique_ptr<ByteSource> source, ReadError&, const OpenHints&) -> std::unique_ptr<ImageReader> {
             // This opener never sets error and never returns null, so any source reads as a plain
             // image.
             return std::make_unique<IsoReader>(std::move(source));
         },
         .make_writer = make_iso_writer},
        {.format = ImageFormat::Bin, .name = "BIN", .extension = ".bin", .unit = "sector",
         .writable = false, .summary = "raw MODE2/2352 sectors, or a cue sheet's first data track (read)",
         .commands = {"bin2iso", "bin2chd"}, .also_opens = {".cue"},
         // A raw sector's sync pattern and mode 2 at byte 0.
         .probe = [](const std::uint8_t* head, std::size_t got) {
             // got must exceed kRawModeOffset so that the mode byte lies inside the head that was
             // read.
             return got > kRawModeOffset && has_raw_sync(head) && head[kRawModeOffset] == 2;
         },
         .open = [](std::unique_ptr<ByteSource> source, ReadError& error,
                    const OpenHints&) -> std::unique_ptr<ImageReader> { return BinReader::open(std::move(source), error); },
         .open_named = [](const std::string& path, ReadError& error) -> std::unique_ptr<ImageReader> {
             // A cue sheet: the disc it describes, read as its first data track.
             error = {};
             cdrom::Disc disc;
             // error was cleared just above, so a cue sheet read without fault leaves no stale
             // kind. A failing read_cue fills error.text; the kind is then set to CueSheet and
             // nullptr is returned.
             if (!cdrom::read_cue(path, disc, error.text)) {
                 error.kind = ReadError::Kind::CueSheet;
                 return nullptr;
             }
             return BinReader::open_disc(std::move(disc), error);
         },
         .held_as = "a raw BIN image",
         .own_file_type = false},
        {.format = ImageFormat::Dax, .name = "DAX", .extension = ".dax", .unit = "frame",
         .writable = true, .summary = "8192-byte frames, each a zlib stream (below 4 GiB)", .commands = {"dax2iso"},
         .compressed = true, .header_size = dax::kHeaderSize, .magic_size = sizeof dax::kMagic,
         .probe = [](const std::uint8_t* head, std::size_t got) { return got >= sizeof dax::kMagic && dax::has_magic(head); },
         .open = [](std::unique_ptr<ByteSource> source, ReadError& error,
                    const OpenHints&) -> std::unique_ptr<ImageReader> { return dax::Reader::open(std::move(source), error); },
         .describe_header = [](const std::uint8_t* head, std::size_t got, ImageDescription& out) {
             // This is the same guard as describe_blocks: a short head describes nothing.
             if (got >= dax::kHeaderSize) dax::describe_header(dax::decode(head), out);
         },
         .zero_field_words = "total size 0", .index_words = "frame tables reach",
         .make_writer = dax::make_image_writer, .keeps_nc_areas = true},
        // A ZSO has the CSO layout: cso2iso and zso2iso read either.
        {.format = ImageFormat::Cso, .name = "CSO", .extension = ".cso", .unit = "block",
         .writable = true, .summary = "2048-byte blocks, each deflated", .commands = {"cso2iso", "zso2iso"},
         .compressed = true, .header_size = cso::kHeaderSize, .magic_size = sizeof cso::kMagic,
         .probe = [](const std::uint8_t* head, std::size_t got) { return block_magic(head, got, cso::Kind::Cso); },
         .open = open_blocks, .describe_header = describe_blocks,
         .make_writer = [](std::uint64_t size, const WriterSettings& settings,
                           std::string& refused) { return cso::make_image_writer(cso::Kind::Cso, size, settings, refused); }},
        {.format = ImageFormat::Zso, .name = "ZSO", .extension = ".zso", .unit = "block",
         .writable = true, .summary = "2048-byte blocks, each LZ4 compressed", .commands = {"cso2iso", "zso2iso"},
         .compressed = true, .header_size = cso::kHeaderSize, .magic_size = sizeof cso::kMagic,
         .probe = [](const std::uint8_t* head, std::size_t got) { return block_magic(head, got, cso::Kind::Zso); },
         .open = open_blocks, .describe_header = describe_blocks, .layout_of = ImageFormat::Cso,
         .make_writer = [](std::uint64_t size, const WriterSettings& settings,
                           std::string& refused) { return cso::make_image_writer(cso::Kind::Zso, size, settings, refused); },
         .takes_level_zero = true},
        {.format = ImageFormat::Chd, .name = "CHD", .extension = ".chd", .unit = "hunk",
         .writable = true, .summary = "hunks, each by the best of up to four codecs (DVD layout)",
         .commands = {"chd2iso", "chd2bin"},
         .compressed = true, .header_size = chd::kHeaderSize, .magic_size = sizeof chd::kMagic,
         .probe = [](const std::uint8_t* head, std::size_t got) { return got >= sizeof chd::kMagic && chd::has_magic(head); },
         .open = [](std::unique_ptr<ByteSource> source, ReadError& error,
                    const OpenHints& hints) -> std::unique_ptr<ImageReader> {
             // This is the only opener that uses the hints; it passes their parent on to the CHD
             // reader.
             return chd::ChdReader::open(std::move(source), error, {hints.parent});
         },
         .describe_header = [](const std::uint8_t* head, std::size_t got, ImageDescription& out) {
             if (got >= chd::kHeaderSize) chd::describe_header(chd::decode(head), out);
         },
         .make_writer = chd::make_image_writer,
         .take_options = [](const ChosenOptions& chosen, WriterSettings& settings) {
             // PSP players read hunks of one sector best; PS2 images take two.
             settings.psp = chosen.psp();
             // An unset hunk size passes 0, and unset codecs pass an empty string. What those then
             // mean is up to the writer.
             settings.hunk_bytes = chosen.hunk_bytes.value_or(0);
             settings.codecs = chosen.codecs.value_or("");
             settings.best = chosen.best;
         }},
    };
    return rows;
}

// This is a linear search. A format with no row gets the first row, ISO, rather than an error.
const FormatRow& format_row(ImageFormat format) {
    for (const FormatRow& row : format_rows())
        if (row.format == format) return row;
    return format_rows().front();
}

// Both sides are lowercased, so "cso", "Cso" and "CSO" all find the CSO row. An unknown name gives
// nullptr.
const FormatRow* format_by_name(std::string_view name) {
    const std::string wanted = to_lower_ascii(name);
    for (const FormatRow& row : format_rows())
        if (to_lower_ascii(row.name) == wanted) return &row;
    return nullptr;
}

// The lowercased extension is checked against each row's own extension, then its also_opens, in
// table order. For example, ".CUE" finds the BIN row through ".cue".
const FormatRow* format_of_extension(std::string_view extension) {
    const std::string ext = to_lower_ascii(extension);
    for (const FormatRow& row : format_rows()) {
        if (row.extension == ext) return &row;
        for (std::string_view also : row.also_opens)
            if (also == ext) return &row;
    }
    return nullptr;
}

// Only the also_opens entries of rows with an open_named count. So "disc.cue" gives the BIN row,
// while "disc.bin" gives nullptr.
const FormatRow* format_opening_by_name(std::string_view path) {
    const std::string ext = to_lower_ascii(split_path(path).ext);
    for (const FormatRow& row : format_rows())
        for (std::string_view also : row.also_opens)
            if (also == ext && row.open_named != nullptr) return &row;
    return nullptr;
}

const FormatRow* format_by_extension(std::string_view path) { return format_of_extension(split_path(path).ext); }

// Joins the writable rows' names with commas and " and " before the last, giving "ISO, DAX, CSO,
// ZSO and CHD" with BIN left out. One name stands alone, and two become "A and B".
std::string writable_format_names() {
    std::vector<std::string_view> names;
    for (const FormatRow& row : format_rows())
        if (row.writable) names.push_back(row.name);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
    return text;
}

// Lists each row's own extension only, space separated: ".iso .bin .dax .cso .zso .chd".
std::string readable_extensions() {
    std::string text;
    for (const FormatRow& row : format_rows()) text += (text.empty() ? "" : " ") + std::string(row.extension);
    return text;
}

// Works like readable_extensions but adds each row's also_opens after its extension, so ".cue"
// follows ".bin".
std::string image_file_extensions() {
    std::string text;
    for (const FormatRow& row : format_rows()) {
        text += (text.empty() ? "" : " ") + std::string(row.extension);
        for (std::string_view also : row.also_opens) text += " " + std::string(also);
    }
    return text;
}

// The article follows how the first letter sounds when spelled out: "an ISO", but "a CSO", "a
// DAX", "a CHD". An empty name gets "a ".
std::string with_article(std::string_view name) {
    const bool vowel_sound = !name.empty() && std::string_view("AEFHILMNORSX").find(name[0]) != std::string_view::npos;
    return (vowel_sound ? "an " : "a ") + std::string(name);
}

std::string_view unit_word(ImageFormat format) { return format_row(format).unit; }

// Rows with a probe are tried in order, and the first match wins. The first row without a probe,
// ISO, is remembered and returned when none matches. Each probe checks got itself, so a short head
// simply fails those probes.
const FormatRow& format_of_head(const std::uint8_t* head, std::size_t got) {
    const FormatRow* fallback = nullptr;
    for (const FormatRow& row : format_rows()) {
        if (row.probe == nullptr) {
            if (fallback == nullptr) fallback = &row;
        } else if (row.probe(head, got)) {
            return row;
        }
    }
    return *fallback;
}

const char* format_name(ImageFormat format) { return format_row(format).name.data(); }

// ZSO names CSO as its layout, so it reports CSO here; every other row reports its own format.
ImageFormat layout_format(const FormatRow& row) { return row.layout_of.value_or(row.format); }

// Returns the most header bytes any row declares; a header_size of 0 adds nothing.
std::size_t longest_header() {
    std::size_t n = 0;
    for (const FormatRow& row : format_rows()) n = std::max(n, row.header_size);
    return n;
}

// Returns the smallest non-zero header size, skipping rows with 0. It returns 0 only when every
// row has 0.
std::size_t shortest_header() {
    std::size_t n = 0;
    for (const FormatRow& row : format_rows())
        if (row.header_size != 0 && (n == 0 || row.header_size < n)) n = row.header_size;
    return n;
}

// Returns the widest magic over all rows.
std::size_t longest_magic() {
    std::size_t n = 0;
    for (const FormatRow& row : format_rows()) n = std::max(n, row.magic_size);
    return n;
}

}  // namespace redisc
