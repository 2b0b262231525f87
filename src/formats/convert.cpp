// convert: any image we read into any format we write, in one pass. The
// input is decoded as a stream of its content (workers decode ahead); the
// content goes through the target's writer unit by unit (workers compress
// ahead); nothing is written in between. The bytes are those the two steps
// through an ISO give: the same writers, the same levels.
//
// The named commands run the same path (run_route) in dialects of their own;
// their units are the reader's own, decoded by the workers that pack them.
#include "formats/convert.h"

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "cdrom/cue.h"
#include "cdrom/disc.h"
#include "chd/reader.h"
#include "compress/codec.h"
#include "formats/command_support.h"
#include "compress/nc_areas.h"
#include "compress/pipeline.h"
#include "formats/formats.h"
#include "formats/image_writer.h"
#include "formats/target_check.h"
#include "inspect/content_stream.h"
#include "iso/sector_source.h"
#include "inspect/decoded_sectors.h"
#include "inspect/disc_id.h"
#include "inspect/image_info.h"
#include "inspect/inspect.h"
#include "inspect/read_error_text.h"
#include "open/open_image.h"
#include "platform/archive.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/sector.h"

namespace redisc {

// The content of an image as bytes in order, pulled any amount at a time.
class ContentPuller {
public:
    ContentPuller(ImageReader& reader, unsigned threads) : stream_(reader, decode_workers(reader, threads)) {
        // A CHD keeps the SHA-1 of its data: what was read is checked against it at the end.
        if (reader.format() == ImageFormat::Chd) hasher_ = std::make_unique<chd::Sha1Hasher>();
    }

    // Copies up to `n` bytes to `out`; `got` is below n only at the end.
    // False when the content could not be read (error() says why).
    bool pull(std::uint8_t* out, std::size_t n, std::size_t& got) {
        got = 0;
        while (got < n) {
            if (offset_ == size_) {
                if (ended_) return true;
                const ContentStream::Batch* batch = stream_.next();
                if (batch == nullptr) {
                    ended_ = true;
                    if (!stream_.failure().ok()) {
                        error_ = stream_.failure().text();
                        return false;
                    }
                    return true;
                }
                if (!batch->error.ok()) {
                    ImageReader& r = stream_.reader();
                    error_ = read_error_text(batch->error, r.path(), r.format());
                    // The bytes before the damaged unit are not handed on.
                    return false;
                }
                data_ = batch->bytes.data();
                size_ = batch->size;
                if (hasher_) hasher_->update(data_, size_);
                offset_ = 0;
                continue;
            }
            const std::size_t take = std::min(n - got, size_ - offset_);
            std::memcpy(out + got, data_ + offset_, take);
            offset_ += take;
            got += take;
        }
        return true;
    }
    const std::string& error() const { return error_; }
    // The SHA-1 of every byte pulled (a CHD's content alone).
    chd::Sha1 sha1() { return hasher_ ? hasher_->finish() : chd::Sha1{}; }

private:
    ContentStream stream_;
    std::unique_ptr<chd::Sha1Hasher> hasher_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t offset_ = 0;
    bool ended_ = false;
    std::string error_;
};

RouteRun::RouteRun(ConversionContext& context, const ConvertRoute& of, const Dialect& in)
    : ctx(context), route(of), dialect(in) {}
RouteRun::~RouteRun() = default;

std::string nc_in_archive_text(const std::string& input_path) {
    return "Error: " + input_path + " is inside an archive; the NC areas are found by walking the ISO's files, "
           "which takes the ISO on disk: extract it first, or use NC option 0";
}

bool psp_image(const char* application_id) { return std::memcmp(application_id, "PSP", 3) == 0; }
bool ps2_image(const char* application_id) { return std::memcmp(application_id, "PLA", 3) == 0; }

namespace {

// The whole sectors of a file as an ISO 9660 reader reads them.
class ByteSectors final : public iso::SectorSource {
public:
    explicit ByteSectors(ByteSource& source) : source_(source) {}
    std::uint64_t sector_count() override { return source_.size() / kSectorSize; }
    Status read(std::uint64_t first, std::size_t count, std::uint8_t* out) override {
        std::uint64_t at = first * kSectorSize;
        std::size_t left = count * kSectorSize;
        while (left > 0) {
            std::size_t got = 0;
            const std::uint8_t* bytes = source_.fetch(at, left, got);
            if (bytes == nullptr) return Status::failed(source_.error_text());
            if (got == 0) return Status::failed("Error reading " + source_.name() + ": the file ends early");
            std::memcpy(out, bytes, got);
            out += got;
            at += got;
            left -= got;
        }
        return Status::done();
    }

private:
    ByteSource& source_;
};

}  // namespace

Status check_application_id(const RouteRun& run, ByteSource& input) {
    char id[3] = {};
    std::size_t got = 0;
    const std::uint8_t* bytes = input.fetch(kApplicationIdOffset, sizeof id, got);
    if (bytes == nullptr) return Status::failed(input.error_text());
    const bool id_read = got == sizeof id;
    if (id_read) std::memcpy(id, bytes, sizeof id);
    if (id_read && run.route.accepts(id)) return Status::done();
    // A disc whose application id is not the console's (a homebrew image
    // mastered by a PC tool) is the console's all the same when its
    // descriptor or files say so: PSP_GAME/PARAM.SFO, UMD_DATA.BIN, SYSTEM.CNF.
    ByteSectors sectors(input);
    DiscIdentity disc;
    if (identify_disc(sectors, disc).ok() && disc.kind != DiscKind::Unknown) {
        std::memcpy(id, disc.kind == DiscKind::PspUmd ? "PSP" : "PLA", sizeof id);
        if (run.route.accepts(id)) return Status::done();
    }
    std::string refusal = run.route.refusal + file_name(run.ctx.input_path());
    if (id_read && ps2_image(id) && !run.route.ps2_hint.empty()) refusal += "\n" + run.route.ps2_hint;
    return Status::failed(refusal);
}

namespace {

// Fills a unit from the content: its bytes, or the failure to read them.
void pull_unit(ContentPuller& content, StoredUnit& unit, std::uint64_t j, std::uint32_t unit_size) {
    unit.index = j;
    unit.error = {};
    unit.method = Method::Stored;
    unit.data.resize(unit_size);
    const bool pulled = content.pull(unit.data.data(), unit_size, unit.stored);
    unit.length = static_cast<std::uint32_t>(unit.stored);
    if (!pulled) {
        unit.error.kind = ReadError::Kind::Io;
        unit.error.unit = j;
        unit.error.text = content.error();
    }
}

struct Target {
    const FormatRow* row = nullptr;
    std::string error;
};

// The format to write: --to (or the --for preset's), or else the extension
// of the output the user named.
Target target_format(ConversionContext& ctx, const OutputChoices& choices) {
    Target t;
    if (const std::optional<std::string>& named = choices.target) {
        t.row = format_by_name(*named);
        if (t.row == nullptr || !t.row->writable) {
            t.error = "Error: convert writes " + writable_format_names() + ", not '" + *named + "'";
            return t;
        }
        // An output whose extension names another format would be taken for one.
        if (std::optional<std::string> output = ctx.view().output_override())
            if (const FormatRow* named_by = format_by_extension(*output); named_by != nullptr && named_by != t.row) {
                t.error = "Error: " + *output + " is named as " + with_article(named_by->name) + " image, and convert "
                          "would write " + with_article(t.row->name) + " one to it (" +
                          (ctx.view().convert_target() ? "--to " + *named
                                                        : "the preset of --for " + ctx.view().target_preset().value_or("")) +
                          "); name it " + std::string(t.row->extension) + ", or leave out one of the two";
                t.row = nullptr;
            }
        return t;
    }
    if (std::optional<std::string> output = ctx.view().output_override()) {
        t.row = format_by_extension(*output);
        if (t.row == nullptr || !t.row->writable)
            t.error = "Error: the extension of " + *output + " names no format convert writes (" +
                      writable_format_names() + "); name one with --to";
        return t;
    }
    t.error = "Error: convert needs the format to write: --to " + writable_format_names() +
              ", or an output name (-o) with its extension";
    return t;
}

// The tracks of a CD that an image of its data track leaves out: "2 audio
// tracks are left out of the ZSO"; nothing for a disc of one track.
std::optional<std::string> tracks_left_out(const ImageReader& reader, const FormatRow& to) {
    if (!content_is_part_of_disc(reader)) return std::nullopt;
    std::vector<bool> data;  // per track: a data track
    if (const auto* bin = dynamic_cast<const BinReader*>(&reader)) {
        for (const cdrom::Track& t : bin->disc().tracks) data.push_back(cdrom::is_data(t.mode));
    } else if (const auto* chd = dynamic_cast<const chd::ChdReader*>(&reader)) {
        for (const chd::Track& t : chd->info().tracks) data.push_back(t.type != "AUDIO");
    }
    return cdrom::tracks_left_out(data, to.name);
}

// What each worker owns: the target's packer, and the decoders of the
// reader's units when they come straight from the reader.
struct UnitWorker {
    std::unique_ptr<UnitPacker> packer;
    Decoders decoders;
};

// A unit of the reader as the image's bytes in unit.data: stored as they
// are, or decoded here (unit.method still says how it was stored).
void decode_unit(PackJob& job, Decoders& decoders) {
    StoredUnit& unit = job.unit;
    if (unit.holds_image() || !unit.error.ok()) return;
    job.out.resize(unit.unit_size);
    if (!ImageReader::decode(unit, decoders, job.out.data())) return;
    std::swap(unit.data, job.out);
    unit.stored = unit.length;
}

// The one unit loop: every unit of the image through the writer, read in
// order, decoded and packed by the workers on the way, handed to the
// route's turn in order.
Status write_units(RouteRun& run) {
    const Dialect& d = run.dialect;
    // LZ4 and libdeflate need only their state's memory.
    const bool zlib = run.target->takes_engine && run.settings.engine == Engine::Zlib;
    const std::string& refused_words = zlib || d.codec_memory.empty() ? d.codec_refused : d.codec_memory;
    const auto refused = [&](const CodecResult& setup) { return Status::failed(say_codec(run, refused_words, setup)); };
    ImageWriter& writer = *run.writer;
    std::vector<std::unique_ptr<UnitWorker>> owned;
    for (unsigned t = std::max(1u, run.ctx.worker_threads()); t > 0; --t) {
        owned.push_back(std::make_unique<UnitWorker>());
        UnitWorker& worker = *owned.back();
        worker.packer = writer.make_packer();
        if (const CodecResult setup = worker.packer->started(); !setup.ok()) return refused(setup);
        if (!run.decoder) continue;
        if (const CodecResult& setup = worker.decoders.get(*run.decoder).setup(); !setup.ok()) return refused(setup);
    }
    const std::vector<UnitWorker*> workers = pointers_to(owned);
    const std::uint32_t unit_size = writer.unit_size();
    ContentPuller* content = run.content.get();
    Status looped = run_units<PackJob>(
        writer.unit_count(), workers, batching_for(workers.size(), unit_size, 5 * std::size_t{unit_size}),
        [&](std::uint64_t j, PackJob& job) {
            if (content) pull_unit(*content, job.unit, j, unit_size);
            else run.reader->fetch(j, job.unit);
            writer.prepare(j, job);
        },
        [content](PackJob& job, UnitWorker& worker) {
            if (!content) decode_unit(job, worker.decoders);
            if (job.unit.error.ok()) worker.packer->pack(job);
        },
        [&](std::uint64_t j, PackJob& job) { return run_script(run, d.turn, j, &job); }, run.input_path());
    if (!looped.ok()) return looped;
    for (const std::unique_ptr<UnitWorker>& worker : owned)
        if (const CodecResult ended = worker->packer->close(); !ended.ok())
            return Status::failed(say_codec(
                run, d.codec_unended.empty() ? "Error: the compressor did not end cleanly: {message}" : d.codec_unended,
                ended));
    return Status::done();
}

// ---------------------------------------------------------------------------
// convert's own opening and dialect

Status convert_open(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    const ConvertRoute& route = run.route;
    ctx.read_source();
    const OutputChoices choices = convert_choices(ctx, route.cd_input || cd_layout_input(ctx.input_path()));
    Target target;
    if (route.to) target.row = &format_row(*route.to);
    else target = target_format(ctx, choices);
    if (!target.row) return Status::failed(target.error);
    const FormatRow& to = *target.row;
    run.target = &to;
    const std::string& input_path = ctx.input_path();
    const std::string working = route.working.empty() ? "Converting to " + std::string(to.name) + ", please Wait"
                                                      : route.working;
    ctx.set_pane(Pane::Status, working);

    // The input is read whole (header, index) before anything is created.
    ReadError refused;
    run.reader = open_image_file(input_path, refused, {}, {ctx.view().chd_parent().value_or("")});
    if (!run.reader) return Status::failed(read_error_text(refused, input_path, ImageFormat::Iso));
    ImageReader& reader = *run.reader;
    if (route.from && reader.format() != *route.from) {
        // A file of no format (empty, too short for a magic) is named by what it lacks.
        std::string found;
        bool image = true;
        if (!what_it_holds(reader, found, image)) return Status::failed(found);
        if (!image)
            return Status::failed("Error: " + input_path + " is not " + with_article(format_row(*route.from).name) +
                                  " image: " + found);
        return Status::failed("Error: " + input_path + " holds " + with_article(format_row(reader.format()).name) +
                              " image, not " + with_article(format_row(*route.from).name) + " one; convert takes any");
    }
    // An input is removed only when its output holds it whole.
    if (ctx.view().removes_input() && content_is_part_of_disc(reader))
        return Status::failed("Error: " + input_path + " was not converted, and is kept: " + with_article(to.name) +
                              " of it would hold 2048 bytes of each 2352-byte frame of its data track and none of "
                              "its other tracks, so --delete-input would lose the rest (a CD image is removed once a "
                              "CD CHD holds it: convert --to chd)");
    // What a CD's data track leaves behind, said as bin2iso says it.
    if (std::optional<std::string> left = tracks_left_out(reader, to)) ctx.log_line(input_path + ": " + *left);
    // What the user chose, and the NC areas of a DAX (found in an ISO's files
    // and frames, so only an ISO on disk has them).
    WriterSettings& settings = run.settings;
    settings.level = ctx.compression_level().value_or(9);
    if (settings.level == 0 && !to.takes_level_zero)
        return Status::failed("Error: level 0 is LZ4's fast compressor, for ZSO only; " + std::string(to.name) +
                              " takes 1 to 9");
    settings.engine = ctx.compression_engine();
    if (to.take_options != nullptr) {
        const ChosenOptions chosen{choices.hunk_bytes, choices.codecs, choices.best, [&reader] {
                                       DecodedSectors sectors(reader);
                                       DiscIdentity id;
                                       return identify_disc(sectors, id).ok() && id.kind == DiscKind::PspUmd;
                                   }};
        to.take_options(chosen, settings);
    }
    settings.pad_to_sector = choices.pad_to_sector;
    if (to.keeps_nc_areas && ctx.nc_option().value_or(0) != 0 && reader.format() != ImageFormat::Iso)
        return Status::failed("Error: --nc needs an ISO input; " + input_path + " is " +
                              std::string(format_row(reader.format()).name));
    if (to.keeps_nc_areas && ctx.nc_option().value_or(0) != 0 && split_archive_path(input_path))
        return Status::failed(nc_in_archive_text(input_path));
    std::string refused_size;
    run.writer = make_image_writer(to, reader.size(), settings, refused_size);
    if (!run.writer) return Status::failed("Error: " + input_path + " " + refused_size);
    run.output_path = ctx.output_path(route.prefix, to.extension);
    if (Status claimed = ctx.claim_output(run.output_path); !claimed.ok()) return claimed;

    ctx.report(Phase::Started);
    ctx.begin_busy();
    if (to.keeps_nc_areas && ctx.nc_option().value_or(0) != 0)
        if (Status found = find_nc_areas(run, *ctx.nc_option()); !found.ok()) return found;
    run.output.emplace(create_output(run.output_path));
    if (!run.output->is_open())
        return Status::failed(with_reason("Error: " + run.output_path + " cannot be created", run.output->error()));
    return Status::done();
}

const Dialect kConvert{
    .codec_refused = "Error: the compressor could not start: {message}",
    .unit_failed = {.other = "{text}"},
    .done_bytes = DoneBytes::FileSize,
    .start = {{Say::FilePane, "{output_name}"}, {Say::Bar}, {Say::UnitPanes}, {Say::Begin}},
    .turn = {{Say::ReadFailed}, {Say::Append}, {Say::UnitPanesShow}},
    .end = {{Say::CheckRead}, {Say::Finish}, {Say::UnitPanesEnd}, {Say::Pump}},
    .done = {{Say::DoneBlock}},
};

}  // namespace

void start_content(RouteRun& run) {
    // Decoding and compressing share the threads.
    const unsigned threads = run.ctx.worker_threads();
    const bool packs = run.target->compressed;
    run.content = std::make_unique<ContentPuller>(*run.reader, packs ? std::max(1u, threads / 2) : threads);
}

Status check_content_read(RouteRun& run) {
    // Every byte the CHD gave has been read: its SHA-1s are checked before the output is kept.
    if (run.reader->format() != ImageFormat::Chd) return Status::done();
    const ReadError fault = static_cast<chd::ChdReader&>(*run.reader).check_read(run.content->sha1());
    if (fault.ok()) return Status::done();
    return Status::failed(read_error_text(fault, run.input_path(), ImageFormat::Chd));
}

namespace {

Status open_input(RouteRun& run) {
    switch (run.dialect.opening) {
        case Opening::Any: return convert_open(run);
        case Opening::Iso: return open_iso(run);
        case Opening::Image: return open_image_input(run);
        case Opening::Disc: return open_disc(run);
        case Opening::Bins: return open_bins(run);
        case Opening::DataTrack: return open_data_track(run);
    }
    return convert_open(run);
}

}  // namespace

Status run_route(ConversionContext& ctx, const ConvertRoute& route) {
    const Dialect& d = route.dialect != nullptr ? *route.dialect : kConvert;
    RouteRun run(ctx, route, d);
    if (Status opened = open_input(run); !opened.ok()) return opened;
    if (Status started = run_script(run, d.start); !started.ok()) return started;
    if (Status written = write_units(run); !written.ok()) return written;
    if (Status ended = run_script(run, d.end); !ended.ok()) return ended;
    OutputCheck check;
    check.disc_frames = d.disc_frames;
    if (d.verified)
        if (Status checked = ctx.verify_output(ctx.input_path(), *run.output, check); !checked.ok()) return checked;
    if (!run.beside.empty()) {
        std::vector<OutputFile*> together;
        for (OutputFile& file : run.beside) together.push_back(&file);
        together.push_back(&*run.output);  // the last: it names the others
        if (OutputFile* failed = commit_together(together)) return Status::io(failed->file());
    } else if (!run.output->commit()) {
        return Status::io(run.output->file());
    }
    return run_script(run, d.done);
}

OutputChoices convert_choices(ConversionContext& ctx, bool cd_input) {
    ConversionView& view = ctx.view();
    const ExplicitChoices given{view.convert_target(), view.hunk_bytes(), view.chd_codecs(), view.chd_best()};
    if (const std::optional<std::string> name = view.target_preset())
        if (const TargetPreset* preset = find_target(*name)) return apply_preset(*preset, cd_input, given);
    OutputChoices choices;
    choices.target = given.target;
    choices.hunk_bytes = given.hunk_bytes;
    choices.codecs = given.codecs;
    choices.best = given.best;
    return choices;
}

namespace {

// The disc the input holds, looked at before anything is written: a file with
// no volume descriptor is no disc image, a file named as a compressed format
// it does not hold is misnamed, and a player's preset takes its console's
// games alone. An input that cannot be opened is left to the conversion,
// which says why.
Status input_is_a_disc(ConversionContext& ctx) {
    const std::string& path = ctx.input_path();
    ReadError refused;
    std::unique_ptr<ImageReader> reader = open_image_file(path, refused, {}, {ctx.view().chd_parent().value_or("")});
    if (!reader) return Status::done();
    if (std::optional<std::string> misnamed = misnamed_image(*reader, path)) return Status::failed("Error: " + *misnamed);
    DecodedSectors sectors(*reader);
    DiscIdentity disc;
    if (!identify_disc(sectors, disc).ok()) return Status::done();
    if (!disc.has_descriptor && !cd_by_layout(*reader))
        return Status::failed("Error: " + path + " is not a disc image: it holds no ISO 9660 volume descriptor; "
                              "nothing was converted");
    const std::optional<std::string> preset = ctx.view().target_preset();
    const PlayerReads* player = preset ? player_reads(*preset) : nullptr;
    if (player == nullptr) return Status::done();
    if (std::optional<std::string> not_its = disc_problem(disc, cd_by_layout(*reader), *player))
        return Status::failed("Error: " + path + " was not converted for " + std::string(player->target) + ": " +
                              *not_its + " (--to FORMAT, without --for, converts it all the same)");
    return Status::done();
}

}  // namespace

void convert(ConversionContext& ctx) {
    ctx.read_source();
    // An input the player reads well as it is stays as it is: the check reads
    // only its header and index.
    if (ctx.view().only_needed()) {
        const std::optional<std::string> target = ctx.view().target_preset();
        const PlayerReads* player = target ? player_reads(*target) : nullptr;
        if (player == nullptr) {
            ctx.fail("Error: --only-needed needs the player to check for (--for): " + target_names());
            return;
        }
        if (check_image(ctx.input_path(), *player).ok()) {
            ctx.log_line(ctx.input_path() + ": fine for " + std::string(player->target) + " as it is; left untouched");
            ctx.set_judgement(Judgement::Fine);
            ctx.end_command();
            return;
        }
    }
    if (Status disc = input_is_a_disc(ctx); !disc.ok()) {
        ctx.conclude(disc);
        return;
    }
    const bool cd_input = cd_layout_input(ctx.input_path()) || cd_chd_input(ctx.input_path());
    const OutputChoices choices = convert_choices(ctx, cd_input);
    // The user's options that win over the preset's, said once per input.
    for (const std::string& note : choices.overridden) ctx.log_line(ctx.input_path() + ": " + note);
    // A raw CD image or a CD CHD becomes a CD CHD: its frames and tracks as
    // they are, not the ISO of its first track (unless the preset's player
    // reads the ISO's).
    if (cd_input && !choices.as_iso) {
        const Target target = target_format(ctx, choices);
        if (target.row != nullptr && target.row->format == ImageFormat::Chd) {
            convert_disc_to_chd(ctx);
            return;
        }
    }
    convert_route(ctx, {.cd_input = cd_input});
}

void convert_route(ConversionContext& ctx, const ConvertRoute& route) { ctx.conclude(run_route(ctx, route)); }

void iso2chd(ConversionContext& ctx) {
    convert_route(ctx, {.from = ImageFormat::Iso,
                        .to = ImageFormat::Chd,
                        .working = "Compression ISO2CHD, please Wait",
                        .done = "Compression iso2chd Done !"});
}

void chd2iso(ConversionContext& ctx) {
    convert_route(ctx, {.from = ImageFormat::Chd,
                        .to = ImageFormat::Iso,
                        .working = "DeCompression CHD2ISO, please Wait",
                        .done = "chd decompress chd2iso Done !",
                        .prefix = "new-"});
}

}  // namespace redisc
