// convert: any image we read into any format we write, in one pass, the
// target named by the view (--to) or by the extension of the output's name.
#pragma once

#include <optional>
#include <string>

#include "compress/image_reader.h"
#include "formats/route.h"
#include "formats/targets.h"
#include "frame/conversion_context.h"

namespace redisc {

void convert(ConversionContext& ctx);

// The formats of a PS2 game's image, for the commands that write PSP images only.
inline constexpr const char* kPs2FormatsHint = "PS2 images are compressed as ZSO (iso2zso) or CHD (iso2chd)";

// A named command over convert's path: a fixed input format (or any) and
// target, with its own texts for the STATUS pane and the done message, and
// where it reports otherwise, its own dialect.
struct ConvertRoute {
    std::optional<ImageFormat> from{};  // nothing: any image (convert's opening refuses the others)
    std::optional<ImageFormat> to{};    // nothing: --to or the extension of -o
    std::string working{};              // empty: "Converting to CSO, please Wait"
    std::string done{};                 // empty: "Conversion to CSO Done !"
    std::string prefix{};               // of the output's default name ("new-")
    const Dialect* dialect = nullptr;   // nothing: convert's
    // The images the command takes, by their application id (nothing: any).
    bool (*accepts)(const char* application_id) = nullptr;
    std::string refusal{};  // the refusal of any other image, followed by its name
    std::string ps2_hint{};  // a line after the refusal of a PS2 game's image: what it is written as
    std::string word{};     // the codec or format its error texts name ("deflate", "ciso")
    bool cd_input = false;  // a CD image (cue sheet, BIN, CD CHD): a --for preset's CD output
};
// The path itself, the command's status returned.
Status run_route(ConversionContext& ctx, const ConvertRoute& route);
void convert_route(ConversionContext& ctx, const ConvertRoute& route);

// The CHD commands: rows over convert's path.
void iso2chd(ConversionContext& ctx);
void chd2iso(ConversionContext& ctx);

// The CD layout: a cue sheet or raw BIN to a CHD of its frames and tracks,
// and back to a BIN (or one per track) and its cue sheet.
void bin2chd(ConversionContext& ctx);
void chd2bin(ConversionContext& ctx);
// The ISO of a cue sheet's first data track, or of a bare MODE2 BIN.
void bin2iso(ConversionContext& ctx);
// An input convert turns into the CD layout when it writes a CHD (a .cue or
// .bin), and that conversion.
bool cd_layout_input(const std::string& path);
// A CHD of the CD layout (by its content): convert keeps it a CD.
bool cd_chd_input(const std::string& path);
void convert_disc_to_chd(ConversionContext& ctx);

// What convert writes for the input: the view's options over the --for
// preset's (for a CD image when `cd_input`).
OutputChoices convert_choices(ConversionContext& ctx, bool cd_input);

}  // namespace redisc
