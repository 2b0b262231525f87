/*
 * Holds the convert presets: for each target name, the output for a DVD or UMD image and for a CD
 * image, with a line on why. find_target looks a preset up in any case, and target_names lists the
 * names for error texts. list_targets prints each preset through describe_output. apply_preset
 * merges a preset with the user's explicit choices, recording each explicit value that replaces a
 * differing preset value.
 */
#include "formats/targets.h"

#include "formats/formats.h"
#include "platform/path.h"

namespace redisc {

namespace {

// The leading fields are brace-initialized to defaults and the named ones set after. A hunk of 0
// or empty codecs means the preset sets nothing: apply_preset leaves that choice unset, and
// describe_output prints its default codec text.
constexpr PresetOutput chd_output(std::uint32_t hunk_bytes, std::string_view codecs, bool best = false, bool as_iso = false) {
    PresetOutput output{ImageFormat::Chd, 0, {}, false, false, false};
    output.hunk_bytes = hunk_bytes;
    output.codecs = codecs;
    output.best = best;
    output.as_iso = as_iso;
    return output;
}
constexpr PresetOutput block_output(ImageFormat format, bool pad_to_sector) {
    PresetOutput output{format, 0, {}, false, false, false};
    output.pad_to_sector = pad_to_sector;
    return output;
}
// A CHD with neither a hunk size nor codecs set; describe_output calls it CD layout for a CD
// input.
constexpr PresetOutput kCdChd = chd_output(0, "");
constexpr PresetOutput kPaddedZso = block_output(ImageFormat::Zso, true);
constexpr PresetOutput kCso = block_output(ImageFormat::Cso, false);

}  // namespace

const std::vector<TargetPreset>& target_presets() {
    // Each entry holds the name, the player text, the image output, the CD output and the why
    // line. Names must be lower-case, because find_target lowers only the query.
    static const std::vector<TargetPreset> presets = {
        {"pcsx2", "PCSX2 on a desktop", chd_output(0, "lzma,zlib"), kCdChd,
         "reads CHDs of either layout; lzma,zlib opens in every build since 2023"},
        {"nethersx2", "AetherSX2 and NetherSX2 on a phone (the March 2023 core)", chd_output(0, "zlib"), kCdChd,
         "its CHD reader knows no huff, flac or zstd: the DVD layout with zlib alone, CDs as CD CHDs"},
        {"ppsspp", "PPSSPP", chd_output(2048, "zstd"), chd_output(2048, "zstd", false, true),
         "hunks of one sector read best; zstd decodes 1.7x faster than zlib and 6x faster than lzma, for 1 % "
         "more than zlib (PPSSPP 1.17.1 and later)"},
        {"opl", "Open PS2 Loader on a PS2", kPaddedZso, kPaddedZso,
         "reads ISO and ZSO; the ZSO padded to whole sectors so the HDD tools keep its end; CDs as their ISO"},
        {"psp-cfw", "custom firmware on a PSP", kCso, kCso, "every firmware reads CSO version 1 of 2048-byte blocks"},
        {"archive", "keeping, not playing: the smallest file", chd_output(0, "lzma,zlib,huff,flac", true), chd_output(0, "", true),
         "every codec at its slowest setting; some players lack huff and flac"},
    };
    return presets;
}

const TargetPreset* find_target(std::string_view name) {
    const std::string lower = to_lower_ascii(std::string(name));
    for (const TargetPreset& preset : target_presets())
        if (preset.name == lower) return &preset;
    return nullptr;
}

std::string target_names() {
    const std::vector<TargetPreset>& presets = target_presets();
    std::string text;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        // Gives comma-and-"and" joining, so three names a, b and c print as "a, b and c".
        if (i > 0) text += i + 1 == presets.size() ? " and " : ", ";
        text += presets[i].name;
    }
    return text;
}

std::string describe_output(const PresetOutput& output, bool cd_input) {
    std::string text(format_row(output.format).name);
    if (output.format == ImageFormat::Chd) {
        // as_iso writes a CD input as its ISO, so it is described with the DVD layout.
        const bool cd_layout = cd_input && !output.as_iso;
        text += cd_layout ? " (CD layout)" : " (DVD layout)";
        if (output.hunk_bytes != 0) text += ", hunk " + std::to_string(output.hunk_bytes);
        text += ", codecs ";
        text += output.codecs.empty() ? (cd_layout ? "cdlz,cdzl,cdfl" : "lzma,zlib") : std::string(output.codecs);
        if (output.best) text += ", --best";
    } else if (cd_input) {
        text += " of the data track's ISO";
    }
    if (output.pad_to_sector) text += ", padded to whole sectors";
    return text;
}

void list_targets(ConversionContext& ctx) {
    for (const TargetPreset& preset : target_presets()) {
        ctx.log_line(std::string(preset.name) + ": " + std::string(preset.player));
        ctx.log_line("  a DVD or UMD image: " + describe_output(preset.image, false));
        ctx.log_line("  a CD image (cue sheet or BIN): " + describe_output(preset.cd, true));
        ctx.log_line("  " + std::string(preset.why));
    }
    ctx.set_outcome(Outcome::Completed);
}

// Starts from the preset's output for the input's kind. If the preset writes codecs "zstd" and the
// user gives --codecs lzma, codecs becomes lzma and overridden records "--codecs lzma over NAME's
// zstd". An explicit --to equal to the preset's own format records nothing.
OutputChoices apply_preset(const TargetPreset& preset, bool cd_input, const ExplicitChoices& given) {
    const PresetOutput& own = cd_input ? preset.cd : preset.image;
    const std::string of = std::string(preset.name) + "'s ";
    OutputChoices choices;
    choices.target = to_lower_ascii(std::string(format_row(own.format).name));
    choices.as_iso = own.as_iso;
    if (given.target && *given.target != *choices.target) {
        choices.overridden.push_back("--to " + *given.target + " over " + of + *choices.target);
        choices.target = given.target;
    }
    // The preset's parameters are for its own format: another format
    // takes none of them.
    const bool own_format = format_by_name(*choices.target) == &format_row(own.format);
    if (own_format) {
        if (own.hunk_bytes != 0) choices.hunk_bytes = own.hunk_bytes;
        if (!own.codecs.empty()) choices.codecs = std::string(own.codecs);
        choices.best = own.best;
        choices.pad_to_sector = own.pad_to_sector;
    }
    if (given.hunk_bytes) {
        // An override is recorded only when both sides are set and differ; a given value with
        // nothing from the preset is simply set.
        if (choices.hunk_bytes && *choices.hunk_bytes != *given.hunk_bytes)
            choices.overridden.push_back("--hunk " + std::to_string(*given.hunk_bytes) + " over " + of +
                                         std::to_string(*choices.hunk_bytes));
        choices.hunk_bytes = given.hunk_bytes;
    }
    if (given.codecs) {
        if (choices.codecs && *choices.codecs != *given.codecs)
            choices.overridden.push_back("--codecs " + *given.codecs + " over " + of + *choices.codecs);
        choices.codecs = given.codecs;
    }
    // Either side can turn best on, but the user cannot turn it off.
    choices.best = choices.best || given.best;
    return choices;
}

}  // namespace redisc
