// bin2chd and chd2bin: raw CD images (a cue sheet and its BINs, or a bare
// MODE2/2352 BIN) to the CD layout of a CHD and back, frames and tracks as
// they are. The hunks go through the ordered pipeline: read on the
// command's thread, compressed or decoded on the workers, written in order.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdrom/cue.h"
#include "cdrom/disc.h"
#include "chd/cd_tracks.h"
#include "chd/cd_writer.h"
#include "chd/reader.h"
#include "compress/command_support.h"
#include "compress/pipeline.h"
#include "formats/convert.h"
#include "formats/route.h"
#include "inspect/read_error_text.h"
#include "platform/output_file.h"
#include "platform/path.h"

namespace redisc {

namespace {

struct CdTexts {
    std::string working;
    std::string done;
};

Status disc_to_chd(ConversionContext& ctx, const CdTexts& texts, const OutputChoices& choices) {
    ctx.read_source();
    ctx.set_pane(Pane::Status, texts.working);
    const std::string& input = ctx.input_path();
    chd::WriterSettings settings;
    std::string why;
    if (!chd::cd_settings(choices.hunk_bytes.value_or(0), choices.codecs.value_or(""), choices.best, settings, why))
        return Status::failed("Error: " + input + " cannot be written as CHD: " + why);
    cdrom::Disc disc;
    chd::DiscFrames frames;
    // A CD CHD stays a CD: its frames and tracks as they are, recompressed.
    std::unique_ptr<chd::ChdReader> chd;
    if (cd_chd_input(input)) {
        ReadError refused;
        chd::OpenOptions options;
        options.parent_path = ctx.view().chd_parent().value_or("");
        chd = chd::ChdReader::open_file(input, refused, options);
        if (!chd) return Status::failed(read_error_text(refused, input, ImageFormat::Chd));
        if (!chd::disc_of_chd(*chd, input, disc, why) || !frames.open_chd(*chd, disc, why)) return Status::failed(why);
    } else {
        if (cdrom::is_cue_name(input)) {
            if (!cdrom::read_cue(input, disc, why)) return Status::failed(why);
        } else if (!cdrom::read_bare_bin(input, disc, why)) {
            return Status::failed(why);
        }
        if (!frames.open(disc, why)) return Status::failed(why);
    }

    const std::string output_path = ctx.output_path("", ".chd");
    if (Status claimed = ctx.claim_output(output_path); !claimed.ok()) return claimed;
    ctx.report(Phase::Started);
    ctx.begin_busy();
    OutputFile output = create_output(output_path);
    if (!output.is_open()) return Status::failed(with_reason("Error: " + output_path + " cannot be created", output.error()));
    const std::uint64_t hunks = (frames.frames() * chd::kFrameBytes + settings.hunk_bytes - 1) / settings.hunk_bytes;
    ctx.set_pane(Pane::File, file_name(output_path));
    ctx.progress_begin(static_cast<std::int64_t>(hunks), ProgressStrip::Green);
    UnitProgress progress(ctx, hunks);
    const Status written = chd::write_disc(disc, frames, output.file(), settings, ctx.worker_threads(),
                                           [&progress](std::uint64_t done, std::uint64_t) { return progress.show(done); });
    if (!written.ok()) return written;
    progress.end();
    if (ctx.stop_requested()) return Status::cancelled();
    OutputCheck frames_kept;
    frames_kept.disc_frames = true;
    if (Status checked = ctx.verify_output(input, output, frames_kept); !checked.ok()) return checked;
    if (!output.commit()) return Status::io(output.file());
    std::error_code ec;
    ctx.report_done(texts.done, file_name(output_path), std::filesystem::file_size(output_path, ec));
    return Status::done();
}

// ---------------------------------------------------------------------------
// CHD to BIN

Status chd_to_bin(ConversionContext& ctx) {
    ctx.read_source();
    ctx.set_pane(Pane::Status, "DeCompression CHD2BIN, please Wait");
    const std::string& input = ctx.input_path();
    ReadError refused;
    chd::OpenOptions options;
    options.parent_path = ctx.view().chd_parent().value_or("");
    std::unique_ptr<chd::ChdReader> reader = chd::ChdReader::open_file(input, refused, options);
    if (!reader) return Status::failed(read_error_text(refused, input, ImageFormat::Chd));
    if (!reader->cd())
        return Status::failed("Error: " + input + " is a CHD of the DVD layout (an ISO image); chd2iso extracts it");
    std::vector<chd::BinTrack> tracks;
    std::string why;
    if (!chd::bin_tracks(*reader, input, tracks, why)) return Status::failed(why);

    // The BINs are named after the CUE, wherever it goes.
    const PathParts parts = split_path(ctx.output_path("new-", ".cue"));
    const std::string stem = parts.drive + parts.dir + parts.name;
    const std::string cue_path = stem + ".cue";
    const bool split = ctx.view().split_tracks() && tracks.size() > 1;
    const std::vector<std::string> bin_paths = chd::bin_paths(stem, tracks, split);
    std::vector<std::string> bin_names;
    for (const std::string& path : bin_paths) {
        bin_names.push_back(file_name(path));
        // A CUE names its BIN between quotes and has no way to write a quote inside them.
        if (bin_names.back().find('"') != std::string::npos)
            return Status::failed("Error: " + path + ": a CUE sheet cannot name a file whose name holds a quote (\"); "
                                  "nothing was written");
    }
    std::vector<std::string> outputs = bin_paths;
    outputs.insert(outputs.begin(), cue_path);
    for (const std::string& path : outputs)
        if (Status claimed = ctx.claim_output(path, false); !claimed.ok()) return claimed;
    for (const std::string& path : outputs)
        if (Status asked = ctx.may_replace(path); !asked.ok()) return asked;

    ctx.report(Phase::Started);
    ctx.begin_busy();
    std::vector<OutputFile> files;
    files.reserve(outputs.size());
    for (const std::string& path : outputs) {
        files.push_back(create_output(path));
        if (!files.back().is_open())
            return Status::failed(with_reason("Error: " + path + " cannot be created", files.back().error()));
    }
    const std::string cue = chd::cue_text(tracks, bin_names);
    if (!files[0].file().write(cue.data(), cue.size())) return Status::io(files[0].file());
    std::vector<std::unique_ptr<ChunkWriter>> bins;
    for (std::size_t i = 1; i < files.size(); ++i) bins.push_back(std::make_unique<ChunkWriter>(files[i].file(), kIoWindow));

    const chd::Header& h = reader->header();
    const std::uint64_t hunks = h.hunk_count();
    ctx.set_pane(Pane::File, file_name(cue_path));
    ctx.progress_begin(static_cast<std::int64_t>(hunks), ProgressStrip::Green);
    UnitProgress progress(ctx, hunks);

    std::uint64_t written = 0;
    chd::Sha1Hasher raw;  // of every hunk: the header's SHA-1s are checked before the BINs are kept
    const Status looped = chd::read_bin_tracks(
        *reader, tracks, ctx.worker_threads(),
        [&](const chd::BinHunk& hunk) -> Status {
            raw.update(hunk.raw, hunk.raw_length);
            for (const chd::BinHunk::Piece& p : hunk.pieces) {
                const std::size_t bin = tracks[p.track].bin;
                if (!bins[bin]->put(p.data, p.size)) return Status::io(files[1 + bin].file());
                written += p.size;
            }
            return progress.show(hunk.index + 1) ? Status::done() : Status::cancelled();
        },
        [&input](const ReadError& fault) { return read_error_text(fault, input, ImageFormat::Chd); });
    if (!looped.ok()) return looped;
    std::string checked;
    if (const ReadError fault = reader->check_decoded(raw.finish(), checked); !fault.ok())
        return Status::failed(read_error_text(fault, input, ImageFormat::Chd));
    for (std::size_t i = 0; i < bins.size(); ++i)
        if (!bins[i]->flush()) return Status::io(files[1 + i].file());
    progress.end();
    if (ctx.stop_requested()) return Status::cancelled();
    std::vector<OutputFile*> together;
    for (std::size_t i = 1; i < files.size(); ++i) together.push_back(&files[i]);
    together.push_back(&files[0]);  // the CUE last: it names the BINs
    if (OutputFile* failed = commit_together(together)) return Status::io(failed->file());
    ctx.report_done("chd decompress chd2bin Done !", file_name(cue_path), written);
    return Status::done();
}

}  // namespace

bool cd_layout_input(const std::string& path) {
    return cdrom::is_cue_name(path) || to_lower_ascii(split_path(path).ext) == ".bin";
}

bool cd_chd_input(const std::string& path) {
    if (cd_layout_input(path)) return false;
    ReadError refused;
    const std::unique_ptr<chd::ChdReader> chd = chd::ChdReader::open_file(path, refused);
    return chd && chd->cd();
}

void bin2chd(ConversionContext& ctx) {
    ConversionView& view = ctx.view();
    OutputChoices choices;
    choices.hunk_bytes = view.hunk_bytes();
    choices.codecs = view.chd_codecs();
    choices.best = view.chd_best();
    ctx.conclude(disc_to_chd(ctx, {"Compression BIN2CHD, please Wait", "Compression bin2chd Done !"}, choices));
}

void convert_disc_to_chd(ConversionContext& ctx, const OutputChoices& choices) {
    ctx.conclude(disc_to_chd(ctx, {"Converting to CHD, please Wait", "Conversion to CHD Done !"}, choices));
}

void chd2bin(ConversionContext& ctx) { ctx.conclude(chd_to_bin(ctx)); }

}  // namespace redisc
