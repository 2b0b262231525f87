// bin2chd and chd2bin: raw CD images (a cue sheet and its BINs, or a bare
// MODE2/2352 BIN) to the CD layout of a CHD and back, frames and tracks as
// they are. Both run convert's path: the hunks are read on the command's
// thread, compressed or decoded on the workers, written in order.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdrom/cue.h"
#include "cdrom/disc.h"
#include "chd/cd_tracks.h"
#include "chd/cd_writer.h"
#include "chd/hunk_writer.h"
#include "chd/reader.h"
#include "formats/command_support.h"
#include "compress/pipeline.h"
#include "formats/convert.h"
#include "formats/formats.h"
#include "formats/route.h"
#include "inspect/read_error_text.h"
#include "platform/output_file.h"
#include "platform/path.h"

namespace redisc {

namespace {

// A CD image's frames and tracks, recompressed as they are: each hunk read
// whole from the tracks' files (or a CD CHD's hunks), packed by the workers.
const Dialect kDiscToChd{
    .opening = Opening::Disc,
    .disc_frames = true,
    .memory = "Error: {path}: out of memory",
    .unit_failed = {.other = "{text}"},
    .pack_failed = "Error: {path}: {message}",
    .done_bytes = DoneBytes::FileSize,
    .start = {{Say::FilePane, "{output_name}"}, {Say::Bar}, {Say::UnitPanesOwn}, {Say::Begin}},
    .turn = {{Say::ReadFailed}, {Say::PackFailed}, {Say::Append}, {Say::UnitPanesShow}},
    .end = {{Say::Finish}, {Say::UnitPanesEnd}, {Say::Pump}},
    .done = {{Say::DoneBlock}},
};

// Differs from kDiscToChd only in view_choices: open_disc then takes the hunk size, codecs and
// best setting from the view instead of from convert_choices.
const Dialect kBin2Chd = [] {
    Dialect d = kDiscToChd;
    d.view_choices = true;
    return d;
}();

// ---------------------------------------------------------------------------
// CHD to BIN

// A CD CHD's hunks, decoded by the workers, as the BINs of its tracks: the
// cue sheet (the route's output) first, the BINs beside it. The SHA-1s of
// the header are checked before any is kept.
class BinWriter final : public ImageWriter {
public:
    BinWriter(chd::HunkReader& hunks, std::vector<chd::BinTrack> tracks, std::vector<std::string> bin_names,
              std::vector<OutputFile>& bins)
        : hunks_(hunks), tracks_(std::move(tracks)), bin_names_(std::move(bin_names)), bins_(bins) {}
    // Unit size and count are the CHD's, so the pipeline runs one job per hunk.
    std::uint32_t unit_size() const override { return hunks_.unit_size(); }
    std::uint64_t unit_count() const override { return hunks_.unit_count(); }
    // The cue sheet is written whole before any frame. windows_ gets one ChunkWriter per BIN, in
    // bins_ order, so a track's bin index picks both its window and its file.
    Status begin(OutputFile& cue) override {
        const std::string text = chd::cue_text(tracks_, bin_names_);
        if (!cue.file().write(text.data(), text.size())) return Status::io(cue.file());
        for (OutputFile& bin : bins_) windows_.push_back(std::make_unique<ChunkWriter>(bin.file(), kIoWindow));
        return Status::done();
    }
    std::unique_ptr<UnitPacker> make_packer() override { return std::make_unique<BinPacker>(tracks_); }
    Status append(std::uint64_t, const PackJob& job) override {
        // The hash needs the hunks in order, which the ordered pipeline gives; it covers
        // job.unit.length bytes, the hunk's logical bytes.
        raw_.update(job.unit.data.data(), job.unit.length);
        // The pieces were made by BinPacker on a worker; each goes to the BIN of its track, and
        // written_ grows by its size.
        for (const chd::BinHunk::Piece& p : static_cast<const BinExtra&>(*job.extra).pieces) {
            const std::size_t bin = tracks_[p.track].bin;
            if (!windows_[bin]->put(p.data, p.size)) return Status::io(bins_[bin].file());
            written_ += p.size;
        }
        return Status::done();
    }
    Status finish() override {
        std::string checked;
        chd::ChdReader& chd = hunks_.chd();
        // A hash mismatch returns before any window is flushed.
        if (const ReadError fault = chd.check_decoded(raw_.finish(), checked); !fault.ok())
            return Status::failed(read_error_text(fault, chd.path(), ImageFormat::Chd));
        // A failed flush is reported against the BIN with the same index.
        for (std::size_t i = 0; i < windows_.size(); ++i)
            if (!windows_[i]->flush()) return Status::io(bins_[i].file());
        return Status::done();
    }
    // Progress counts the bytes put into the BINs, not the hunk bytes read.
    std::uint64_t position() const override { return written_; }

private:
    struct BinExtra final : PackExtra {
        std::vector<chd::BinHunk::Piece> pieces;
    };
    // The hunk's frames at their tracks' sector sizes, into the job's out.
    class BinPacker final : public UnitPacker {
    public:
        explicit BinPacker(const std::vector<chd::BinTrack>& tracks) : tracks_(tracks) {}
        void pack(PackJob& job) override {
            // The extra is made the first time a job slot is packed and reused by later jobs in
            // that slot.
            if (!job.extra) job.extra = std::make_unique<BinExtra>();
            chd::bin_pieces(tracks_, job.unit.unit_size, job.unit.index, job.unit.data.data(), job.unit.length,
                            job.out, static_cast<BinExtra&>(*job.extra).pieces);
        }

    private:
        // A reference to the writer's tracks_, so a packer must not outlive its BinWriter.
        const std::vector<chd::BinTrack>& tracks_;
    };

    chd::HunkReader& hunks_;
    std::vector<chd::BinTrack> tracks_;
    std::vector<std::string> bin_names_;
    // The OutputFiles of run.beside, which open_bins creates before the writer.
    std::vector<OutputFile>& bins_;
    std::vector<std::unique_ptr<ChunkWriter>> windows_;
    chd::Sha1Hasher raw_;  // of every hunk's logical bytes
    std::uint64_t written_ = 0;
};

// A CD CHD's frames as they are, in the BINs of its tracks.
const Dialect kChd2Bin{
    .opening = Opening::Bins,
    .verified = false,
    .format_words = true,
    .codec_refused = "Error: the decompressor could not start: {message}",
    .start = {{Say::Begin}, {Say::FilePane, "{output_name}"}, {Say::Bar}, {Say::UnitPanesOwn}},
    .turn = {{Say::ReadFailed}, {Say::Append}, {Say::UnitPanesShow}},
    .end = {{Say::Finish}, {Say::UnitPanesEnd}, {Say::Pump}},
    .done = {{Say::DoneBlock}},
};

}  // namespace

// Decides by the name alone: a cue sheet, or a ".bin" extension in any case. No file is opened.
bool cd_layout_input(const std::string& path) {
    return cdrom::is_cue_name(path) || to_lower_ascii(split_path(path).ext) == ".bin";
}

// A name that cd_layout_input accepts is never opened as a CHD. Anything else is true only if it
// opens as a CHD whose layout is CD; a file that does not open gives false.
bool cd_chd_input(const std::string& path) {
    if (cd_layout_input(path)) return false;
    ReadError refused;
    const std::unique_ptr<chd::ChdReader> chd = chd::ChdReader::open_file(path, refused);
    return chd && chd->cd();
}

Status open_disc(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    ctx.read_source();
    run.target = &format_row(ImageFormat::Chd);
    // convert_disc_to_chd gives no working text, so it gets this default.
    ctx.set_pane(Pane::Status, run.route.working.empty() ? "Converting to CHD, please Wait" : run.route.working);
    const std::string& input = ctx.input_path();
    OutputChoices choices;
    if (run.dialect.view_choices) {
        ConversionView& view = ctx.view();
        choices.hunk_bytes = view.hunk_bytes();
        choices.codecs = view.chd_codecs();
        choices.best = view.chd_best();
    } else {
        choices = convert_choices(ctx, true);
    }
    chd::WriterSettings settings;
    std::string why;
    // A hunk size or codec list left unset reaches cd_settings as 0 or an empty text. A refusal
    // names the input together with cd_settings' reason.
    if (!chd::cd_settings(choices.hunk_bytes.value_or(0), choices.codecs.value_or(""), choices.best, settings, why))
        return Status::failed("Error: " + input + " cannot be written as CHD: " + why);
    cdrom::Disc disc;
    auto frames = std::make_unique<chd::DiscFrames>();
    // A CD CHD stays a CD: its frames and tracks as they are, recompressed.
    std::unique_ptr<chd::ChdReader> chd;
    if (cd_chd_input(input)) {
        ReadError refused;
        chd::OpenOptions options;
        // A parent CHD chosen in the view is passed on for CHDs that depend on one.
        options.parent_path = ctx.view().chd_parent().value_or("");
        chd = chd::ChdReader::open_file(input, refused, options);
        if (!chd) return Status::failed(read_error_text(refused, input, ImageFormat::Chd));
        // The disc layout comes from the CHD's own records, and its frames are read through the
        // CHD. The reader is kept so it can be moved into the DiscReader.
        if (!chd::disc_of_chd(*chd, input, disc, why) || !frames->open_chd(*chd, disc, why)) return Status::failed(why);
    } else {
        if (cdrom::is_cue_name(input)) {
            if (!cdrom::read_cue(input, disc, why)) return Status::failed(why);
        } else if (!cdrom::read_bare_bin(input, disc, why)) {
            return Status::failed(why);
        }
        // For a cue sheet or a bare BIN, the frames come from the disc's track files.
        if (!frames->open(disc, why)) return Status::failed(why);
    }
    std::unique_ptr<ByteSource> source = open_source(input, why);
    if (!source) return Status::failed("Error opening " + input + ": " + why);
    // Read before the move below, which leaves `frames` empty.
    const std::uint64_t frame_count = frames->frames();
    run.reader = std::make_unique<chd::DiscReader>(std::move(source), std::move(chd), std::move(frames),
                                                   settings.hunk_bytes);
    run.writer = chd::make_cd_writer(disc, frame_count, settings);

    run.output_path = ctx.output_path(run.route.prefix, ".chd");
    // The output is claimed before Started is reported; a refused claim returns before any file is
    // created.
    if (Status claimed = ctx.claim_output(run.output_path); !claimed.ok()) return claimed;
    ctx.report(Phase::Started);
    ctx.begin_busy();
    run.output.emplace(create_output(run.output_path));
    if (!run.output->is_open())
        return Status::failed(with_reason("Error: " + run.output_path + " cannot be created", run.output->error()));
    return Status::done();
}

// The same route as convert_disc_to_chd, with bin2chd's own texts and the view-driven choices of
// kBin2Chd.
void bin2chd(ConversionContext& ctx) {
    convert_route(ctx, {.to = ImageFormat::Chd,
                        .working = "Compression BIN2CHD, please Wait",
                        .done = "Compression bin2chd Done !",
                        .dialect = &kBin2Chd,
                        .cd_input = true});
}

void convert_disc_to_chd(ConversionContext& ctx) {
    convert_route(ctx, {.to = ImageFormat::Chd, .dialect = &kDiscToChd, .cd_input = true});
}

Status open_bins(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    ctx.read_source();
    run.target = &format_row(ImageFormat::Bin);
    ctx.set_pane(Pane::Status, run.route.working);
    const std::string& input = ctx.input_path();
    ReadError refused;
    chd::OpenOptions options;
    options.parent_path = ctx.view().chd_parent().value_or("");
    std::unique_ptr<chd::ChdReader> opened = chd::ChdReader::open_file(input, refused, options);
    if (!opened) return Status::failed(read_error_text(refused, input, ImageFormat::Chd));
    chd::ChdReader& chd = *opened;
    // run.under owns the reader from here on; the HunkReader made below borrows it through `chd`.
    run.under = std::move(opened);
    // Only the CD layout has tracks to write as BINs; a DVD-layout CHD is refused with a pointer
    // to chd2iso.
    if (!chd.cd())
        return Status::failed("Error: " + input + " is a CHD of the DVD layout (an ISO image); chd2iso extracts it");
    std::vector<chd::BinTrack> tracks;
    std::string why;
    if (!chd::bin_tracks(chd, input, tracks, why)) return Status::failed(why);

    // The BINs are named after the CUE, wherever it goes.
    const PathParts parts = split_path(ctx.output_path(run.route.prefix, ".cue"));
    // The stem keeps the drive and directory of the cue's path, so the BINs are made beside the
    // cue wherever output_path puts it.
    const std::string stem = parts.drive + parts.dir + parts.name;
    run.output_path = stem + ".cue";
    // Tracks are split only when the view asks for it and the disc has more than one track; a
    // single-track disc gets one BIN either way.
    const bool split = ctx.view().split_tracks() && tracks.size() > 1;
    const std::vector<std::string> bin_paths = chd::bin_paths(stem, tracks, split);
    std::vector<std::string> bin_names;
    for (const std::string& path : bin_paths) {
        // Bare file names, because the cue refers to BINs that sit in its own directory.
        bin_names.push_back(file_name(path));
        // A CUE names its BIN between quotes and has no way to write a quote inside them.
        if (bin_names.back().find('"') != std::string::npos)
            return Status::failed("Error: " + path + ": a CUE sheet cannot name a file whose name holds a quote (\"); "
                                  "nothing was written");
    }
    std::vector<std::string> outputs = bin_paths;
    // The cue goes first, so claims and replace prompts come for the cue and then the BINs.
    outputs.insert(outputs.begin(), run.output_path);
    // Every output is claimed, then every replacement asked, before any file is created, so a
    // refusal at either step leaves nothing written.
    for (const std::string& path : outputs)
        if (Status claimed = ctx.claim_output(path, false); !claimed.ok()) return claimed;
    for (const std::string& path : outputs)
        if (Status asked = ctx.may_replace(path); !asked.ok()) return asked;

    ctx.report(Phase::Started);
    ctx.begin_busy();
    run.output.emplace(create_output(run.output_path));
    if (!run.output->is_open())
        return Status::failed(with_reason("Error: " + run.output_path + " cannot be created", run.output->error()));
    run.beside.reserve(bin_paths.size());
    for (const std::string& path : bin_paths) {
        run.beside.push_back(create_output(path));
        // A BIN that cannot be created ends the run after the cue and any earlier BINs have been
        // created.
        if (!run.beside.back().is_open())
            return Status::failed(with_reason("Error: " + path + " cannot be created", run.beside.back().error()));
    }
    // The writer holds a reference to *hunks. Moving the unique_ptr into run.reader keeps the
    // object where it is, so that reference stays valid.
    auto hunks = std::make_unique<chd::HunkReader>(chd);
    run.writer = std::make_unique<BinWriter>(*hunks, std::move(tracks), std::move(bin_names), run.beside);
    run.reader = std::move(hunks);
    run.decoder = Method::Chd;
    return Status::done();
}

// The output names get the "new-" prefix.
void chd2bin(ConversionContext& ctx) {
    convert_route(ctx, {.from = ImageFormat::Chd,
                        .working = "DeCompression CHD2BIN, please Wait",
                        .done = "chd decompress chd2bin Done !",
                        .prefix = "new-",
                        .dialect = &kChd2Bin});
}

}  // namespace redisc
