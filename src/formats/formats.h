// The image formats as rows: one table says, per format, its name, the
// extension of the files it makes, how it is recognised, the word for its
// unit, and whether convert can write it. Opening any image goes through
// open_image (the magic decides); writing through convert.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "image_format/image_format.h"

namespace redisc {

struct FormatRow {
    ImageFormat format;
    std::string_view name;       // "CSO", as --to and info name it
    std::string_view extension;  // of the files it makes: ".cso"
    std::string_view unit;       // "block", "frame", "sector"
    bool writable;               // convert makes it
    std::string_view summary;    // for --help
    // The named commands that take a file of this format, in the order the
    // window enables them when one is chosen or dropped.
    std::vector<std::string_view> commands;
    // Further extensions of files opened as this format: a BIN's cue sheet.
    std::vector<std::string_view> also_opens = {};
};

// Every format, in the order of the help text and the window's file types.
const std::vector<FormatRow>& format_rows();
// The row of a format.
const FormatRow& format_row(ImageFormat format);
// The row named `name` ("cso", "CSO"), or nullptr.
const FormatRow* format_by_name(std::string_view name);
// The row of an extension (".ZSO" as ".zso", ".cue" as BIN's), or nullptr.
const FormatRow* format_of_extension(std::string_view extension);
// The row whose extension the path ends with (".ZSO" as ".zso"), or nullptr.
const FormatRow* format_by_extension(std::string_view path);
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

}  // namespace redisc
