// A route: one run of convert's path (a reader, the ordered unit loop, a
// writer, the output committed by rename) with the hooks of the command
// that drives it. convert and the named commands (iso2cso, dax2iso, ...)
// differ only in their hooks: the checks and prompts before anything is
// created, the panes and log lines around the units, and their texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "compress/command_support.h"
#include "compress/image_reader.h"
#include "compress/pack_job.h"
#include "formats/image_writer.h"
#include "frame/conversion_context.h"
#include "platform/output_file.h"

namespace redisc {

struct ConvertRoute;
class ContentPuller;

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


// What the hooks of one run share.
struct RouteRun {
    RouteRun(ConversionContext& context, const ConvertRoute& of);
    ~RouteRun();

    ConversionContext& ctx;
    const ConvertRoute& route;
    const FormatRow* target = nullptr;  // the format written
    std::string output_path;
    std::unique_ptr<ImageReader> reader;
    WriterSettings settings;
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

    const std::string& input_path() const { return ctx.input_path(); }
    std::uint64_t units() const { return writer->unit_count(); }
};

// What a command does at each stage of the path. Each hook returns done to
// go on, or the failure or cancel that ends the command.
struct RouteHooks {
    // Everything before the first unit is read: the input opened and
    // checked, the options asked, the writer made and the output created.
    Status (*open)(RouteRun& run);
    // The panes and log lines before the loop; the writer's start.
    Status (*start)(RouteRun& run);
    // A worker's codec that cannot start, or did not end cleanly (nothing:
    // convert's words).
    std::string (*codec_refused)(const RouteRun& run, const CodecResult& setup);
    std::string (*codec_unended)(const RouteRun& run, const CodecResult& ended);
    // Unit j, read and packed: reported, checked and appended
    // (run.writer->append) in the command's order.
    Status (*turn)(RouteRun& run, std::uint64_t j, PackJob& job);
    // After the last unit: the writer's end and what is said around it.
    Status (*end)(RouteRun& run);
    // Once the output is committed: the done panes and texts.
    void (*done)(RouteRun& run);
};

// What the named commands that read an ISO share: "PSP" or "PLAYSTATION"
// (a PS2 game's) at the start of the application id, and the check of the
// image's id against the route's (a refusal names the image).
bool psp_image(const char* application_id);
bool ps2_image(const char* application_id);
Status check_application_id(const RouteRun& run, ByteSource& input);
// The refusal of NC areas for an image inside an archive.
std::string nc_in_archive_text(const std::string& input_path);

}  // namespace redisc
