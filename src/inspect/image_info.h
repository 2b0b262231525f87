// What info reports of one input: the format, the disc and game, sizes and
// postgap, the header and index of a compressed image, the IML's listing.
// Field names are those of the JSON output (README, "info and verify").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace redisc {

using Fields = nlohmann::ordered_json;

struct InfoReport {
    Fields fields;                      // in the order they are shown
    std::optional<std::string> damage;  // what is wrong with the image (also fields["damage"])
    std::optional<std::string> error;   // the input could not be read at all
    bool cancelled = false;
};

// `iml_path_text`: the IML path of Full Path mode (empty: relative), where an
// IML's Sources are looked for. `keep_going` is asked now and then during
// long scans; false stops with `cancelled`.
InfoReport inspect_image(const std::string& path, const std::string& iml_path_text,
                         const std::function<bool()>& keep_going);

class ImageReader;

// The `cut` field of a raw dump that ends inside a sector: "N bytes past the
// last whole 2352-byte sector (a cut dump)".
std::string cut_text(std::uint64_t trailing_bytes);

// When the file's extension names a compressed format (.cso, .zso, .dax, .chd)
// that `reader` did not find in it: what it holds instead, naming the file.
std::optional<std::string> misnamed_image(ImageReader& reader, const std::string& path);
// What a file holds, in words for a refusal: "it is empty", "it holds an ISO
// 9660 image", "it begins with "ABCD"". `image`: it holds an image of a format
// we read (a magic, or an ISO 9660 volume). False, with the read's error in
// `found`, when it cannot be read.
bool what_it_holds(ImageReader& reader, std::string& found, bool& image);

// The JSON text of a value. Names on disk, in an image or in a DAT need not
// be UTF-8: bytes that are not become U+FFFD rather than an exception.
std::string json_text(const Fields& value);

// One line per field, "name: value": lists joined by ", ", objects as
// "key=value" pairs.
std::string field_line(const std::string& name, const Fields& value);

}  // namespace redisc
