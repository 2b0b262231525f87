// The image formats as rows: one table says, per format, its names, the
// files it makes, and what it does: how its first bytes are told, how a
// file of it is opened and described, how it is written and which of the
// user's choices it takes, and its words in texts. Opening by content,
// convert, info and the players' check ask the rows; a format's module
// (its reader, writer and header) knows nothing of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compress/image_reader.h"
#include "image_format/image_format.h"

namespace redisc {

class ImageWriter;
struct WriterSettings;

// What opening may need beyond the file: a CHD's parent named by the user
// (empty: the CHD in the same folder whose SHA-1 the child names).
struct OpenHints {
    std::string parent;
};

// The user's choices for an output, before a format takes its part of them.
struct ChosenOptions {
    std::optional<std::uint32_t> hunk_bytes;
    std::optional<std::string> codecs;
    bool best = false;
    // Whether the image read is a PSP UMD; asked only by a format that
    // needs it (it reads the disc's first sectors).
    std::function<bool()> psp;
};

struct FormatRow {
    ImageFormat format;
    std::string_view name;       // "CSO", as --to and info name it (a literal: format_name gives its data)
    std::string_view extension;  // of the files it makes: ".cso"
    std::string_view unit;       // "block", "frame", "sector"
    bool writable;               // convert makes it
    std::string_view summary;    // for --help
    // The named commands that take a file of this format, in the order the
    // window enables them when one is chosen or dropped.
    std::vector<std::string_view> commands;
    // Further extensions of files opened as this format: a BIN's cue sheet.
    std::vector<std::string_view> also_opens = {};

    // Its units are stored compressed: info surveys them and gives the
    // ratio, reading decodes them ahead. ISO and BIN hold the content as it is.
    bool compressed = false;
    // Bytes of its header (0: none); a file shorter than every header is
    // too short to tell, and info reads the longest.
    std::size_t header_size = 0;
    // Bytes of the magic that names it (0: none, told otherwise).
    std::size_t magic_size = 0;
    // Whether the first `got` bytes of a file are this format's. The row
    // without one is the fallback: what no magic tells is a plain image.
    bool (*probe)(const std::uint8_t* head, std::size_t got) = nullptr;
    // Opens a file the probe recognised: empty with `error` set when its
    // header or index is refused.
    std::unique_ptr<ImageReader> (*open)(std::unique_ptr<ByteSource> source, ReadError& error,
                                         const OpenHints& hints) = nullptr;
    // Opens a file of one of the further extensions it opens (`also_opens`),
    // which no magic tells: a cue sheet is text.
    std::unique_ptr<ImageReader> (*open_named)(const std::string& path, ReadError& error) = nullptr;
    // A refused file's header as it stands, for info (`got` bytes of it).
    void (*describe_header)(const std::uint8_t* head, std::size_t got, ImageDescription& out) = nullptr;
    // The format whose layout it shares: a file named for either may hold
    // the other (a .cso holding a ZSO is not misnamed).
    std::optional<ImageFormat> layout_of = std::nullopt;
    // "it holds a raw BIN image": what a file of it is called (empty: "a NAME image").
    std::string_view held_as = {};
    // Its words in read errors: a header field that is zero, and its index
    // running past the end of the file.
    std::string_view zero_field_words = "block size or total size 0";
    std::string_view index_words = "index reaches";

    // The writer of an image of `size` bytes; empty with `refused` saying
    // why when the format cannot hold it.
    std::unique_ptr<ImageWriter> (*make_writer)(std::uint64_t size, const WriterSettings& settings,
                                                std::string& refused) = nullptr;
    // It takes level 0 (ZSO: LZ4's fast compressor); the others take 1 to 9.
    bool takes_level_zero = false;
    // What of the user's choices it takes beyond the level, the engine and
    // the padding, which every writer is given.
    void (*take_options)(const ChosenOptions& chosen, WriterSettings& settings) = nullptr;
    // It keeps areas of an ISO uncompressed (--nc).
    bool keeps_nc_areas = false;
    // The window lists its files as a type of their own.
    bool own_file_type = true;
};

// Every format, in the order of the help text and the window's file types.
const std::vector<FormatRow>& format_rows();
// The row of a format.
const FormatRow& format_row(ImageFormat format);
// The row named `name` ("cso", "CSO"), or nullptr.
const FormatRow* format_by_name(std::string_view name);
// The row of an extension (".ZSO" as ".zso", ".cue" as BIN's), or nullptr.
const FormatRow* format_of_extension(std::string_view extension);
// The row that opens a path by its name, not its magic: the one whose
// further extensions hold the path's (".cue" as BIN's), or nullptr.
const FormatRow* format_opening_by_name(std::string_view path);
// The row whose extension the path ends with (".ZSO" as ".zso"), or nullptr.
const FormatRow* format_by_extension(std::string_view path);
// "CSO": the name of a format in texts and on the command line.
const char* format_name(ImageFormat format);
// "ISO, DAX, CSO and ZSO": the formats convert writes.
std::string writable_format_names();
// ".iso .bin .cso .zso .dax": the extensions of every format we read.
std::string readable_extensions();
// The same with the further extensions the rows open (".cue"): every file
// that holds or names an image.
std::string image_file_extensions();
// "an ISO", "a CSO": a format's name with its article, the names read
// letter by letter.
std::string with_article(std::string_view name);
// The word for a format's unit in texts: "block".
std::string_view unit_word(ImageFormat format);
// The row whose probe knows a file's first `got` bytes, or the fallback's
// (ISO) when none does.
const FormatRow& format_of_head(const std::uint8_t* head, std::size_t got);
// The format whose layout a row's files have (its own, or ZSO's CSO).
ImageFormat layout_format(const FormatRow& row);
// The longest header of any format, and the shortest: what info reads of a
// file, and the size below which a file is too short to tell.
std::size_t longest_header();
std::size_t shortest_header();
// The longest magic of any format: a file shorter than it is no image.
std::size_t longest_magic();

}  // namespace redisc
