// The library check: whether a player reads an image, and reads it well,
// judged from the file's header and index alone (nothing is decompressed).
// What each player reads is a row per preset, beside the presets, so that
// a file convert --for writes is one the check finds fine for that player.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compress/image_reader.h"
#include "frame/conversion_context.h"
#include "inspect/disc_id.h"

namespace redisc {

// The console whose games a player plays.
enum class Console { Any, Ps2, Psp };

// What one player reads, and reads slowly. Codec lists are comma-separated
// CHD codec names; an empty list for a layout means the player does not read
// that layout at all.
struct PlayerReads {
    std::string_view target;  // the preset's name: "pcsx2"
    std::string_view player;  // as the texts name it: "PCSX2"
    // Not a player but a shelf: the row says what keeps a disc smallest, and
    // its texts say why a file is larger than it need be.
    bool keeping = false;
    Console plays = Console::Any;      // the games it plays, by the disc's own marks
    std::vector<ImageFormat> formats;  // the formats it reads
    unsigned max_cso_version = 1;      // CSO versions 0 to this
    std::uint32_t cso_block = 0;       // the one CSO block size it takes (0: any)
    std::uint32_t zso_block = 0;       // the one ZSO block size it takes (0: any)
    bool zso_whole_sectors = false;    // the ZSO's file a whole number of 2048-byte sectors
    bool zso_shift_past_2gib = false;  // an image past 2 GiB with its index shifted
    std::string_view dvd_codecs;       // the codecs its CHD reader takes in the DVD layout
    std::string_view cd_codecs;        // and in the CD layout
    std::string_view slow_codecs;      // codecs it decodes too slowly, when any hunk uses them
    std::string_view slow_why;         // what that does: "decodes too slowly on a phone: ..."
    std::string_view smallest_codecs;  // keeping: one of these in the set makes the smallest file
    std::uint32_t dvd_hunk = 0;        // the DVD-layout hunk size it reads best (0: any)
    bool cd_layout_slow = false;       // reads a CD-layout CHD slowly
    bool child_chd = false;            // opens a child CHD through its parent beside it
};

// Every player's row, one per preset, in the presets' order.
const std::vector<PlayerReads>& player_rows();
// The row of a preset (any case), or nullptr.
const PlayerReads* player_reads(std::string_view target);

// What the check looks at: the header and index fields of one image.
struct ImageFacts {
    ImageFormat format = ImageFormat::Iso;
    std::uint64_t file_bytes = 0;
    std::uint64_t image_bytes = 0;
    // CSO and ZSO
    unsigned version = 0;
    std::uint32_t block_bytes = 0;
    unsigned index_shift = 0;
    // CHD
    bool cd_layout = false;
    std::uint32_t hunk_bytes = 0;
    std::vector<std::string> codecs;            // the header's, in slot order
    std::vector<std::uint64_t> hunks_by_codec;  // the hunks each of them compressed
    std::uint64_t hunks = 0;
    bool child = false;
};

// The facts of an open image.
ImageFacts image_facts(ImageReader& reader);
// Every reason the player will not read the image, or will read it badly,
// in the player's terms; empty when it reads it well.
std::vector<std::string> judge(const ImageFacts& facts, const PlayerReads& player);

struct CheckVerdict {
    std::vector<std::string> problems;  // empty: fine for the player as it is
    std::string error;                  // the file cannot be read: why (also the one problem)
    bool ok() const { return problems.empty(); }
};

// What the disc itself says against the player: a file with no volume
// descriptor is no disc image (for every row), unless its layout makes it a
// CD (a cue sheet's tracks, a CD CHD); a disc of another console, or of none
// we know, is not the player's game. Nothing when it is.
std::optional<std::string> disc_problem(const DiscIdentity& disc, bool cd_layout, const PlayerReads& player);
// A cue sheet's disc or a CD CHD: a CD by its layout, whatever its data track holds.
bool cd_by_layout(const ImageReader& reader);

// Opens the file (header and index, a CHD's parent beside it), reads the
// few sectors that name the disc, and judges it.
CheckVerdict check_image(const std::string& path, const PlayerReads& player);

// The `check` command: one line per input, "PATH: ok" or "PATH: " and every
// reason, for the player the view names (--for); with --json an object.
void check(ConversionContext& ctx);

}  // namespace redisc
