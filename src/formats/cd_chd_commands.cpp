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

// A bare BIN: one MODE2/2352 track over the whole file.
Status bare_bin_disc(const std::string& path, cdrom::Disc& disc) {
    File bin = File::open(path, File::Mode::Read);
    if (!bin.is_open()) return Status::failed(with_reason("Error opening " + path, last_open_error()));
    const std::uint64_t size = bin.size();
    if (bin.failed()) return Status::io(bin);
    if (size == 0) return Status::failed("Error: " + path + " is empty");
    if (size % cdrom::kFrameBytes != 0)
        return Status::failed("Error: " + path + " ends " + std::to_string(size % cdrom::kFrameBytes) +
                              " bytes into sector " + std::to_string(size / cdrom::kFrameBytes) +
                              ": a raw BIN holds whole 2352-byte sectors (a cut dump?)");
    if (size / cdrom::kFrameBytes > UINT32_MAX) return Status::failed("Error: " + path + " holds too many sectors for a CD");
    cdrom::Track track;
    track.number = 1;
    track.mode = cdrom::TrackMode::Mode2_2352;
    track.file = path;
    track.frames = static_cast<std::uint32_t>(size / cdrom::kFrameBytes);
    disc.tracks = {track};
    return Status::done();
}

Status disc_to_chd(ConversionContext& ctx, const CdTexts& texts, const OutputChoices& choices) {
    ctx.read_source();
    ctx.set_pane(Pane::Status, texts.working);
    const std::string& input = ctx.input_path();
    chd::WriterSettings settings;
    std::string why;
    if (!chd::cd_settings(choices.hunk_bytes.value_or(0), choices.codecs.value_or(""), choices.best, settings, why))
        return Status::failed("Error: " + input + " cannot be written as CHD: " + why);
    cdrom::Disc disc;
    if (cdrom::is_cue_name(input)) {
        if (!cdrom::read_cue(input, disc, why)) return Status::failed(why);
    } else if (Status read = bare_bin_disc(input, disc); !read.ok()) {
        return read;
    }
    chd::DiscFrames frames;
    if (!frames.open(disc, why)) return Status::failed(why);

    const std::string output_path = ctx.output_path("", ".chd");
    if (Status claimed = ctx.claim_output(output_path); !claimed.ok()) return claimed;
    ctx.lock_commands();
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
    if (!ctx.pump_messages()) return Status::cancelled();
    if (!output.commit()) return Status::io(output.file());
    ctx.set_pane(Pane::Percent, "100%");
    ctx.set_pane(Pane::Status, texts.done);
    ctx.finish(texts.done);
    ctx.set_pane(Pane::File, file_name(output_path));
    std::error_code ec;
    ctx.set_pane(Pane::Bytes, bytes_text(std::filesystem::file_size(output_path, ec)));
    ctx.end_command();
    return Status::done();
}

// ---------------------------------------------------------------------------
// CHD to BIN

// "04:02:17": frames as a cue sheet's minutes, seconds and frames.
std::string msf(std::uint64_t frames) {
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02u:%02u",
                  static_cast<unsigned long long>(frames / (60 * cdrom::kFramesPerSecond)),
                  static_cast<unsigned>(frames / cdrom::kFramesPerSecond % 60),
                  static_cast<unsigned>(frames % cdrom::kFramesPerSecond));
    return text;
}

struct OutTrack {
    const chd::Track* track;
    cdrom::TrackMode mode;
    std::size_t bin;  // which BIN it goes to
};

// The cue sheet of the tracks, each in its BIN: FILE lines where the BIN
// changes, a pregap in the file as INDEX 00, one outside it as PREGAP.
std::string cue_text(const std::vector<OutTrack>& tracks, const std::vector<std::string>& bin_names) {
    std::string text;
    std::size_t bin = SIZE_MAX;
    std::uint64_t at = 0;  // frames of the BIN before the track
    for (const OutTrack& o : tracks) {
        const chd::Track& t = *o.track;
        if (o.bin != bin) {
            bin = o.bin;
            at = 0;
            text += "FILE \"" + bin_names[bin] + "\" BINARY\n";
        }
        char number[8];
        std::snprintf(number, sizeof number, "%02d", t.number);
        text += "  TRACK " + std::string(number) + " " + std::string(cdrom::cue_mode_name(o.mode)) + "\n";
        const bool in_file = !t.pregap_type.empty() && t.pregap_type[0] == 'V' && t.pregap != 0;
        if (in_file) {
            text += "    INDEX 00 " + msf(at) + "\n";
            text += "    INDEX 01 " + msf(at + t.pregap) + "\n";
        } else {
            if (t.pregap != 0) text += "    PREGAP " + msf(t.pregap) + "\n";
            text += "    INDEX 01 " + msf(at) + "\n";
        }
        if (t.postgap != 0) text += "    POSTGAP " + msf(t.postgap) + "\n";
        at += t.frames;
    }
    return text;
}

// The tracks a CHD's metadata gives, checked against its frames: false with
// `error` when a track is of a kind no cue sheet writes here or the frames
// do not add up to the CHD's size.
bool out_tracks(const chd::ChdReader& reader, const std::string& input, std::vector<OutTrack>& out,
                std::string& error) {
    const chd::Info& info = reader.info();
    if (!info.cd) {
        error = "Error: " + input + " is a CHD of the DVD layout (an ISO image); chd2iso extracts it";
        return false;
    }
    std::uint64_t frames = 0;
    for (const chd::Track& t : info.tracks) {
        OutTrack o{&t, cdrom::TrackMode::Mode2_2352, 0};
        if (!chd::cd_type_of(t.type, o.mode)) {
            error = "Error: " + input + ": track " + std::to_string(t.number) + " is of type " + t.type +
                    ", which a BIN of MODE1/2048, MODE1/2352, MODE2/2352 or AUDIO tracks cannot hold";
            return false;
        }
        if (t.number < 1 || t.number > 99 || (!out.empty() && t.number != out.back().track->number + 1)) {
            error = "Error: " + input + ": its tracks are not numbered 1, 2, 3... (track " + std::to_string(t.number) +
                    " after " + (out.empty() ? std::string("none") : std::to_string(out.back().track->number)) + ")";
            return false;
        }
        if (t.pregap_type.rfind('V', 0) == 0 && t.pregap > t.frames) {
            error = "Error: " + input + ": track " + std::to_string(t.number) + "'s pregap of " +
                    std::to_string(t.pregap) + " frames is longer than its " + std::to_string(t.frames) + " frames";
            return false;
        }
        frames += (std::uint64_t{t.frames} + 3) / 4 * 4;
        out.push_back(o);
    }
    const std::uint64_t holds = reader.header().logical_bytes / chd::kFrameBytes;
    if (frames != holds || reader.header().logical_bytes % chd::kFrameBytes != 0) {
        error = "Error: " + input + ": its track entries give " + std::to_string(frames) +
                " frames (each track padded to a multiple of 4), but it holds " + std::to_string(holds) +
                (reader.header().logical_bytes % chd::kFrameBytes != 0 ? " and a part" : "");
        return false;
    }
    return true;
}

struct HunkOut {
    StoredUnit unit;
    std::vector<std::uint8_t> out;
    bool ok = false;
};

Status chd_to_bin(ConversionContext& ctx) {
    ctx.read_source();
    ctx.set_pane(Pane::Status, "DeCompression CHD2BIN, please Wait");
    const std::string& input = ctx.input_path();
    ReadError refused;
    chd::OpenOptions options;
    options.parent_path = ctx.view().chd_parent().value_or("");
    std::unique_ptr<chd::ChdReader> reader = chd::ChdReader::open_file(input, refused, options);
    if (!reader) return Status::failed(read_error_text(refused, input, ImageFormat::Chd));
    std::vector<OutTrack> tracks;
    std::string why;
    if (!out_tracks(*reader, input, tracks, why)) return Status::failed(why);

    // The BINs are named after the CUE, wherever it goes.
    const PathParts parts = split_path(ctx.output_path("new-", ".cue"));
    const std::string stem = parts.drive + parts.dir + parts.name;
    const std::string cue_path = stem + ".cue";
    const bool split = ctx.view().split_tracks() && tracks.size() > 1;
    std::vector<std::string> bin_paths;
    for (OutTrack& o : tracks) {
        if (!split) break;
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, " (Track %02d).bin", o.track->number);
        o.bin = bin_paths.size();
        bin_paths.push_back(stem + suffix);
    }
    if (!split) bin_paths.push_back(stem + ".bin");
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

    ctx.lock_commands();
    ctx.begin_busy();
    std::vector<OutputFile> files;
    files.reserve(outputs.size());
    for (const std::string& path : outputs) {
        files.push_back(create_output(path));
        if (!files.back().is_open())
            return Status::failed(with_reason("Error: " + path + " cannot be created", files.back().error()));
    }
    const std::string cue = cue_text(tracks, bin_names);
    if (!files[0].file().write(cue.data(), cue.size())) return Status::io(files[0].file());
    std::vector<std::unique_ptr<ChunkWriter>> bins;
    for (std::size_t i = 1; i < files.size(); ++i) bins.push_back(std::make_unique<ChunkWriter>(files[i].file(), kIoWindow));

    const chd::Header& h = reader->header();
    const std::uint64_t hunks = h.hunk_count();
    const std::uint32_t per_hunk = h.hunk_bytes / chd::kFrameBytes;
    ctx.set_pane(Pane::File, file_name(cue_path));
    ctx.progress_begin(static_cast<std::int64_t>(hunks), ProgressStrip::Green);
    UnitProgress progress(ctx, hunks);

    // The track of frame f (tracks.size(): a pad), for frames asked in order.
    struct Cursor {
        const std::vector<OutTrack>& tracks;
        std::size_t k = 0;
        std::size_t of(std::uint64_t f) {
            while (k < tracks.size() && f >= tracks[k].track->first_frame + tracks[k].track->frames) ++k;
            return k < tracks.size() && f >= tracks[k].track->first_frame ? k : tracks.size();
        }
    };
    const unsigned threads = std::max(1u, ctx.worker_threads());
    std::vector<std::unique_ptr<Decoders>> owned;
    for (unsigned i = 0; i < threads; ++i) {
        owned.push_back(std::make_unique<Decoders>());
        if (const CodecResult& setup = owned.back()->get(Method::Chd).setup(); !setup.ok())
            return Status::failed("Error: the decompressor could not start: " + setup.message);
    }
    Cursor writing{tracks};
    std::uint64_t written = 0;
    const Status looped = run_units<HunkOut>(
        hunks, pointers_to(owned), batching_for(threads, h.hunk_bytes, 3 * std::size_t{h.hunk_bytes}),
        [&](std::uint64_t j, HunkOut& job) { job.ok = reader->fetch_hunk(j, job.unit); },
        [&tracks, per_hunk](HunkOut& job, Decoders& codecs) {
            if (!job.ok) return;
            job.out.resize(job.unit.unit_size);
            job.ok = ImageReader::decode(job.unit, codecs, job.out.data());
            if (!job.ok) return;
            // Audio goes back to the little-endian samples of a BIN.
            Cursor cursor{tracks};
            const std::uint32_t frames = job.unit.length / chd::kFrameBytes;
            for (std::uint32_t i = 0; i < frames; ++i) {
                const std::size_t k = cursor.of(job.unit.index * per_hunk + i);
                if (k == tracks.size() || tracks[k].mode != cdrom::TrackMode::Audio) continue;
                std::uint8_t* frame = job.out.data() + std::size_t{i} * chd::kFrameBytes;
                for (std::uint32_t b = 0; b < chd::kSectorBytes; b += 2) std::swap(frame[b], frame[b + 1]);
            }
        },
        [&](std::uint64_t j, HunkOut& job) -> Status {
            if (!job.ok) return Status::failed(read_error_text(job.unit.error, input, ImageFormat::Chd));
            const std::uint32_t frames = job.unit.length / chd::kFrameBytes;
            for (std::uint32_t i = 0; i < frames; ++i) {
                const std::size_t k = writing.of(j * per_hunk + i);
                if (k == tracks.size()) continue;  // a pad frame
                const std::uint32_t bytes = cdrom::sector_bytes(tracks[k].mode);
                if (!bins[tracks[k].bin]->put(job.out.data() + std::size_t{i} * chd::kFrameBytes, bytes))
                    return Status::io(files[1 + tracks[k].bin].file());
                written += bytes;
            }
            return progress.show(j + 1) ? Status::done() : Status::cancelled();
        },
        input);
    if (!looped.ok()) return looped;
    for (std::size_t i = 0; i < bins.size(); ++i)
        if (!bins[i]->flush()) return Status::io(files[1 + i].file());
    progress.end();
    if (!ctx.pump_messages()) return Status::cancelled();
    std::vector<OutputFile*> together;
    for (std::size_t i = 1; i < files.size(); ++i) together.push_back(&files[i]);
    together.push_back(&files[0]);  // the CUE last: it names the BINs
    if (OutputFile* failed = commit_together(together)) return Status::io(failed->file());
    const std::string done = "chd decompress chd2bin Done !";
    ctx.set_pane(Pane::Percent, "100%");
    ctx.set_pane(Pane::Status, done);
    ctx.finish(done);
    ctx.set_pane(Pane::File, file_name(cue_path));
    ctx.set_bytes(written);
    ctx.end_command();
    return Status::done();
}

}  // namespace

bool cd_layout_input(const std::string& path) {
    return cdrom::is_cue_name(path) || to_lower_ascii(split_path(path).ext) == ".bin";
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
