// A route: one run of convert's path (a reader, the ordered unit loop, a
// writer, the output committed by rename) in the dialect of the command
// that drives it. convert and the named commands (iso2cso, dax2iso, ...)
// differ only in their dialects: how the input is opened and checked, the
// panes and log lines around the units, and their texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/command_support.h"
#include "compress/image_reader.h"
#include "compress/pack_job.h"
#include "formats/image_writer.h"
#include "frame/conversion_context.h"
#include "platform/output_file.h"

namespace redisc {

struct ConvertRoute;
struct Dialect;
class ContentPuller;
namespace cdrom {
class SectorAudit;
}

// The panes and bar while units go out, once per percent of them.
class UnitProgress {
public:
    UnitProgress(ConversionContext& ctx, std::uint64_t units) : ctx_(ctx), units_(units), status_(ctx, units, 0) {}
    bool show(std::uint64_t j) {
        if (units_ != 0 && j % std::max<std::uint64_t>(units_ / 100, 1) == 0) ctx_.progress_fill(static_cast<std::int64_t>(j));
        return status_.show(j);
    }
    void end() {
        ctx_.progress_fill(static_cast<std::int64_t>(units_));
        status_.show_end();
    }

private:
    ConversionContext& ctx_;
    std::uint64_t units_;
    BlockStatus status_;
};


// What the stages of one run share.
struct RouteRun {
    RouteRun(ConversionContext& context, const ConvertRoute& of, const Dialect& in);
    ~RouteRun();

    ConversionContext& ctx;
    const ConvertRoute& route;
    const Dialect& dialect;
    const FormatRow* target = nullptr;  // the format written
    std::string output_path;
    std::unique_ptr<ImageReader> under;  // what `reader` reads through (a CD CHD under its hunks)
    std::unique_ptr<ImageReader> reader;
    WriterSettings settings;
    std::vector<OutputFile> beside;  // outputs kept with `output`, before it (the BINs its cue sheet names)
    std::unique_ptr<ImageWriter> writer;
    std::optional<OutputFile> output;
    // The units come from the decoded content when a route opens it (the
    // target's units need not be the reader's); else unit j is the reader's
    // unit j, decoded by the worker that packs it.
    std::unique_ptr<ContentPuller> content;
    // The set-up every worker's decoder must pass (nothing: none).
    std::optional<Method> decoder;
    std::optional<BlockStatus> status;         // the block commands' PERCENT and BYTES panes
    std::unique_ptr<UnitProgress> progress;    // convert's panes and bar
    // The EDC and ECC of the raw frames the writer took, checked on the way
    // (nothing: the input has none).
    const cdrom::SectorAudit* audit = nullptr;

    const std::string& input_path() const { return ctx.input_path(); }
    std::uint64_t units() const { return writer->unit_count(); }
};

// How a command reports, as data: the steps of its report in order at each
// stage of the path, and its words. Words are texts with fields in braces,
// filled from the run: {path} the input, {output} the output, {output_name},
// {input_name}, {input_title}, {word} the route's word, {units} the writer's
// units, {total} the units the bar counts, {j} the unit in hand; of a read
// error {unit}, {value}, {expected}, {sign} ("-" for a backwards length),
// {text}, {: text} (": " and the text, when there is one) and {engine} (the
// codec named for a damaged unit); of a codec {message} and {code}; of the
// result {written} (the output's bytes), {input_size}, {file_size} (the
// output's file), {kib_in}, {kib_out}, {ratio}, and a DAX's tables
// {index_bytes}, {sizes_bytes}, {tables_bytes}.
enum class Say : std::uint8_t {
    Pump,          // the view breathes; a quit ends the command
    PumpIfRaw,     // the same, for a unit stored as it is
    Log,           // a log line: the words
    BytesPane,     // the BYTES pane: the words
    FilePane,      // the FILE pane: the words
    PercentPane,   // the PERCENT pane: the words
    StatusPane,    // the STATUS pane: the words, or the done text when there are none
    Done,          // the completion: the done text
    Bar,           // the bar begins, of {total} steps, in the dialect's colour
    BarStep,       // the bar moves one step
    BarStepIfWhole,  // one step more (and a pump) when the image ends on a unit boundary
    BarFill,       // the bar full
    Begin,         // the writer begins (its memory refused: `memory` words), then the words are logged
    BlockPanes,    // the block panes (PERCENT and "N block"), first shown at unit 0
    BlockPanesLater,  // the same, first shown a hundredth of the units in
    BlockPanesShow,   // the block panes for the unit in hand, when due (a quit ends the command)
    BlockPanesEnd,    // the block panes after the last unit
    UnitPanes,     // convert's panes and bar (UnitProgress) and the decoded content it reads
    UnitPanesOwn,  // the same over the reader's own units, nothing decoded ahead
    UnitPanesShow, // convert's panes for the unit in hand
    UnitPanesEnd,  // convert's panes after the last unit
    PercentNext,   // the PERCENT pane after the unit in hand
    PercentAt,     // the PERCENT pane before it
    ReadFailed,    // a read error of the kinds in `kinds` (none: any) ends the command
    IfPacked,      // the steps up to EndIf are for a unit stored compressed only
    EndIf,
    PackFailed,    // the unit's codec refused it (a unit stored as it is has no codec result)
    Append,        // the unit goes to the writer
    Finish,        // the writer ends (a seek refused: `seek` words)
    CheckRead,     // what was read matches the checksums the input keeps
    Audit,         // the frames that failed their EDC or ECC are logged (nothing when none did)
    End,           // the command ends: Completed
    DoneBlock,     // the done block (ConversionContext::report_done): `done_file` in FILE, `done_bytes` in BYTES
};

// What the BYTES pane shows when the command is done.
enum class DoneBytes { Written, InputSize, FileSize };

// A read error's kinds, as a set.
using Kinds = std::uint32_t;
constexpr Kinds kind_bit(ReadError::Kind k) { return Kinds{1} << static_cast<unsigned>(k); }
template <class... K>
constexpr Kinds kinds(K... k) { return (kind_bit(k) | ...); }

struct Step {
    Say say;
    std::string words{};
    Kinds kinds = 0;
};
using Script = std::vector<Step>;

// Words per kind of read error; Io and Shrunk say the error's own text.
struct KindWords {
    Kinds kinds;
    std::string words;
};
struct ErrorWords {
    std::vector<KindWords> by_kind{};
    std::string other{};  // any other kind
};

// How the input is opened and checked before anything is created.
enum class Opening {
    Any,    // convert's: any image, the target by --to or the output's name
    Iso,    // an ISO of the console the route accepts, read as it is
    Image,  // an image of the formats in `takes`, its header and index checked
    Disc,   // a CD image (cue sheet, BIN, CD CHD) as its frames and tracks, to a CHD of the CD layout
    Bins,   // a CD CHD to a BIN (or one per track) and its cue sheet
    DataTrack,  // a cue sheet's first data track (or a bare MODE2 BIN) as its frames, to the ISO of their user data
};

// A command's dialect: its words and the steps of its report.
struct Dialect {
    Opening opening = Opening::Any;
    // Opening::Image (a dialect is a static aggregate: the list lives as long).
    std::initializer_list<ImageFormat> takes{};
    bool logs = false;        // the log is emptied and the working text logged first; failures until the lock empty it
    bool asks_level = true;   // the level is asked (none: the command stops)
    // The command holds the NC option list, and a failure gives it back; a
    // command that writes a DAX asks the option and locks it with the level.
    bool nc_option = false;
    bool early_output = false;  // the output is created before the buttons are locked (failures till then keep them)
    bool bar_whole_units = false;  // the bar and PERCENT count whole units of the input only
    bool view_choices = false;  // the view's CHD options alone, no --for preset's
    bool disc_frames = false;   // the output is checked to hold the input's frames and tracks
    bool verified = true;       // the output is checked against the input when asked
    bool format_words = false;  // a unit that cannot be read is said in its format's words, not unit_failed
    ProgressStrip bar_strip = ProgressStrip::Green;

    std::string open_failed{};  // the input cannot be opened (the reason follows)
    ErrorWords refused{};       // its header or index refused
    std::string size_failed{};  // its size cannot be read (none: the file's error)
    std::string too_large{};    // the writer refused its size (none: "Error: {path} " and the writer's reason)
    std::string create_failed{};  // the output cannot be created (the reason follows)
    std::string memory{};        // the writer's memory refused (none: its own failure)
    std::string seek{};          // the writer cannot seek back to its tables (none: its own failure)
    std::string codec_refused{}; // zlib's set-up refused
    std::string codec_memory{};  // another codec's set-up refused (none: codec_refused)
    std::string codec_unended{};  // (none: "Error: the compressor did not end cleanly: {message}")
    ErrorWords unit_failed{};    // a unit that cannot be read
    std::string pack_failed{};   // a unit the codec refused
    std::string pack_no_room{};  // ... for want of room (none: pack_failed)

    std::string done_file = "{output_name}";  // the FILE pane when done
    DoneBytes done_bytes = DoneBytes::Written;

    Script start{}, turn{}, end{}, done{};
};

// The words said for `e` (read while at unit `j`), and for a codec's result.
std::string say_error(const RouteRun& run, const ErrorWords& words, const ReadError& e, std::uint64_t j = 0);
std::string say_codec(const RouteRun& run, const std::string& words, const CodecResult& c);
// The content decoded ahead for convert's units (Say::UnitPanes), and the
// check of what was read against the checksums the input keeps.
void start_content(RouteRun& run);
Status check_content_read(RouteRun& run);
// Runs one stage's steps.
Status run_script(RouteRun& run, const Script& script, std::uint64_t j = 0, PackJob* job = nullptr);
// The opening of the named commands' inputs (Opening::Iso and Opening::Image).
Status open_iso(RouteRun& run);
Status open_image_input(RouteRun& run);
// The openings of the CD layout: a CD image for a CHD (Opening::Disc), a CD
// CHD for its BINs and cue sheet (Opening::Bins).
Status open_disc(RouteRun& run);
Status open_bins(RouteRun& run);
// The opening of bin2iso (Opening::DataTrack): the frames of the data track,
// its header judged before anything is created.
Status open_data_track(RouteRun& run);
// The NC areas of a DAX, found in the ISO's files and frames before the
// writer is made again with them.
Status find_nc_areas(RouteRun& run, int option);

// What the named commands that read an ISO share: "PSP" or "PLAYSTATION"
// (a PS2 game's) at the start of the application id, and the check of the
// image's id against the route's (a refusal names the image).
bool psp_image(const char* application_id);
bool ps2_image(const char* application_id);
Status check_application_id(const RouteRun& run, ByteSource& input);
// The refusal of NC areas for an image inside an archive.
std::string nc_in_archive_text(const std::string& input_path);

}  // namespace redisc
