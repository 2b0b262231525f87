// The players people convert for, and what each reads best: one row per
// player, so `convert --for`, `targets` and the README say the same. A row
// names the format and every parameter for the two kinds of input: a DVD or
// UMD image (an ISO's content), and a raw CD image (a cue sheet or BIN).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compress/image_reader.h"
#include "frame/conversion_context.h"

namespace redisc {

// What a preset makes of one kind of input.
struct PresetOutput {
    ImageFormat format;
    std::uint32_t hunk_bytes = 0;   // CHD: 0 is the writer's own (2048 PSP, 4096 PS2; 8 frames CD)
    std::string_view codecs;        // CHD: empty is the writer's own
    bool best = false;              // CHD: every codec at its slowest setting
    bool pad_to_sector = false;     // CSO/ZSO: the file a multiple of 2048 bytes long
    bool as_iso = false;            // a CD image written from its data track's ISO content
};

struct TargetPreset {
    std::string_view name;    // as --for takes it: "pcsx2"
    std::string_view player;  // "PCSX2 on a desktop"
    PresetOutput image;       // a DVD or UMD image, or a CD's data track as its ISO
    PresetOutput cd;          // a raw CD image (cue sheet or BIN)
    std::string_view why;     // one line on what the player needs
};

// Every preset, in the order `targets` lists them.
const std::vector<TargetPreset>& target_presets();
// The preset named `name` (any case), or nullptr.
const TargetPreset* find_target(std::string_view name);
// "pcsx2, nethersx2, ppsspp, opl, psp-cfw and archive".
std::string target_names();
// "CHD (DVD layout), hunk 2048, codecs zstd": what a preset output sets.
std::string describe_output(const PresetOutput& output, bool cd_input);

// What convert writes for one input: the user's options, each one a preset
// does not set or the user gave explicitly.
struct OutputChoices {
    std::optional<std::string> target;        // the format's name
    std::optional<std::uint32_t> hunk_bytes;
    std::optional<std::string> codecs;
    bool best = false;
    bool pad_to_sector = false;
    bool as_iso = false;  // a CD image's data track as its ISO, even into a CHD
    // The options the user gave over the preset's own, for the log:
    // "--codecs lzma over ppsspp's zstd".
    std::vector<std::string> overridden;
};

// The user's explicit choices (from the view), before a preset fills the rest.
struct ExplicitChoices {
    std::optional<std::string> target;
    std::optional<std::uint32_t> hunk_bytes;
    std::optional<std::string> codecs;
    bool best = false;
};

// The `targets` command: every preset with what it sets, a few lines each.
void list_targets(ConversionContext& ctx);

// Merges the preset's output for the input's kind under the user's choices.
OutputChoices apply_preset(const TargetPreset& preset, bool cd_input, const ExplicitChoices& given);

}  // namespace redisc
