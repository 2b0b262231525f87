// The stages of convert's path that the commands' dialects drive: the steps
// of their reports, their words, and the opening of the named commands'
// inputs (an ISO read as it is, or a compressed image checked whole).
#include "formats/route.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "cdrom/ecc.h"
#include "compress/nc_areas.h"
#include "formats/convert.h"
#include "formats/formats.h"
#include "inspect/read_error_text.h"
#include "open/open_image.h"
#include "platform/archive.h"
#include "platform/path.h"

namespace redisc {

namespace {

std::string n(std::uint64_t v) { return std::to_string(v); }

// The units the bar and the PERCENT pane count.
std::uint64_t bar_total(const RouteRun& run) {
    // With bar_whole_units only the input's whole units count, integer division dropping the tail:
    // a 10000-byte input in 2048-byte units gives 4. Otherwise the count is the writer's units.
    if (run.dialect.bar_whole_units) return run.reader->size() / run.writer->unit_size();
    return run.units();
}

// The sources a text's fields are filled from: the run, the unit in hand, and a read error or
// codec result when one applies. A null pointer leaves that source's fields unfilled.
struct Fill {
    const RouteRun& run;
    std::uint64_t j = 0;
    const ReadError* error = nullptr;
    const CodecResult* codec = nullptr;
};

// Gives one field's value by name. Run fields always answer, read-error fields only when there is
// an error, and codec fields only when there is a codec result. Any other name comes back in its
// braces, so "{code}" without a codec stays "{code}".
std::string field(const Fill& f, std::string_view name) {
    const RouteRun& run = f.run;
    if (name == "path") return run.input_path();
    if (name == "output") return run.output_path;
    if (name == "output_name") return file_name(run.output_path);
    if (name == "input_name") return file_name(run.input_path());
    if (name == "input_title") return file_title(run.input_path());
    if (name == "word") return run.route.word;
    if (name == "j") return n(f.j);
    if (name == "units") return n(run.units());
    if (name == "total") return n(bar_total(run));
    if (name == "written") return n(run.writer->position());
    if (name == "input_size") return n(run.reader->size());
    if (name == "file_size") {
        std::error_code ec;
        return n(std::filesystem::file_size(run.output_path, ec));
    }
    // A DAX's tables per unit are 4 index bytes and 2 size bytes, 6 in all; 1000 units give 4000,
    // 2000 and 6000.
    if (name == "index_bytes") return n(4 * run.units());
    if (name == "sizes_bytes") return n(2 * run.units());
    if (name == "tables_bytes") return n(6 * run.units());
    const auto kib_in = [&] { return run.reader->size() / 1024; };
    const auto kib_out = [&] { return run.writer->position() / 1024; };
    if (name == "kib_in") return n(kib_in());
    if (name == "kib_out") return n(kib_out());
    // Output KiB as a whole percentage of input KiB: 716800 in and 358400 out give 50. An input
    // under 1024 bytes has 0 KiB and gives "0" rather than dividing by zero.
    if (name == "ratio") return kib_in() == 0 ? std::string("0") : n(kib_out() * 100 / kib_in());
    if (const ReadError* e = f.error) {
        if (name == "unit") return n(e->unit);
        if (name == "value") return n(e->value);
        if (name == "expected") return n(e->expected);
        if (name == "sign") return e->backwards ? "-" : "";
        if (name == "text") return e->text;
        if (name == ": text") return e->text.empty() ? "" : ": " + e->text;
        if (name == "engine") return e->method == Method::Lz4 ? "lz4" : "inflate";
    }
    if (const CodecResult* c = f.codec) {
        if (name == "message") return c->message;
        if (name == "code") return std::to_string(c->code);
    }
    return "{" + std::string(name) + "}";
}

// Copies text up to each '{' and replaces it, through the next '}', with its field: "{units} done"
// with 512 units gives "512 done". Braces do not nest, so "{a{b}" asks for the field "a{b". A '{'
// with no '}' after it is copied as it is, with the rest.
std::string fill(std::string_view words, const Fill& f) {
    std::string out;
    for (std::size_t at = 0; at < words.size();) {
        const std::size_t open = words.find('{', at);
        const std::size_t close = open == std::string_view::npos ? open : words.find('}', open);
        if (close == std::string_view::npos) {
            out.append(words.substr(at));
            break;
        }
        out.append(words.substr(at, open - at));
        out += field(f, words.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    return out;
}

// The done text: the route's own, or convert's naming the format written.
std::string done_text(const RouteRun& run) {
    // A CSO target with no done words of its own gives "Conversion to CSO Done !".
    return run.route.done.empty() ? "Conversion to " + std::string(run.target->name) + " Done !" : run.route.done;
}

}  // namespace

std::string say_error(const RouteRun& run, const ErrorWords& words, const ReadError& e, std::uint64_t j) {
    // Io and Shrunk errors carry their own text and are said as they are, never through the
    // dialect's words.
    if (e.kind == ReadError::Kind::Io || e.kind == ReadError::Kind::Shrunk) return e.text;
    // The first entry whose kind set holds the error's kind wins, so the order of by_kind matters;
    // with no match the error falls to `other`.
    for (const KindWords& k : words.by_kind)
        if ((k.kinds & kind_bit(e.kind)) != 0) return fill(k.words, {run, j, &e});
    return fill(words.other, {run, j, &e});
}

std::string say_codec(const RouteRun& run, const std::string& words, const CodecResult& c) {
    return fill(words, {run, 0, nullptr, &c});
}

// Runs the steps in order and returns the first status that is not done; a quit seen at a pump or
// a pane returns cancelled. PumpIfRaw, ReadFailed, IfPacked, PackFailed and Append read `job`, so
// they belong only in a script run with one.
Status run_script(RouteRun& run, const Script& script, std::uint64_t j, PackJob* job) {
    ConversionContext& ctx = run.ctx;
    const Dialect& d = run.dialect;
    bool skipping = false;
    for (const Step& step : script) {
        if (skipping) {
            // Skipping ends at the first EndIf, which is itself passed over; an IfPacked inside a
            // skipped span does not nest.
            skipping = step.say != Say::EndIf;
            continue;
        }
        const auto words = [&] { return fill(step.words, {run, j}); };
        switch (step.say) {
            case Say::Pump:
                if (ctx.stop_requested()) return Status::cancelled();
                break;
            case Say::PumpIfRaw:
                if (job->raw && ctx.stop_requested()) return Status::cancelled();
                break;
            case Say::Log: ctx.log_line(words()); break;
            case Say::BytesPane: ctx.set_pane(Pane::Bytes, words()); break;
            case Say::FilePane: ctx.set_pane(Pane::File, words()); break;
            case Say::PercentPane: ctx.set_pane(Pane::Percent, words()); break;
            case Say::StatusPane: ctx.set_pane(Pane::Status, step.words.empty() ? done_text(run) : words()); break;
            case Say::Done: ctx.finish(done_text(run)); break;
            case Say::Bar: ctx.progress_begin(static_cast<std::int64_t>(bar_total(run)), d.bar_strip); break;
            case Say::BarStep: ctx.progress_step(); break;
            case Say::BarStepIfWhole:
                // The image ended on a unit boundary: the final empty read still counts a step.
                if (run.reader->size() % run.writer->unit_size() == 0) {
                    ctx.progress_step();
                    if (ctx.stop_requested()) return Status::cancelled();
                }
                break;
            case Say::BarFill: ctx.progress_fill(static_cast<std::int64_t>(bar_total(run))); break;
            case Say::Begin:
            {
                // The step's words are logged whether or not the writer began, before any failure
                // is returned.
                Status begun = run.writer->begin(*run.output);
                if (!step.words.empty()) ctx.log_line(words());
                if (begun.ok()) break;
                // Only a memory fault in a dialect with memory words is said in them; any other
                // failure returns the writer's own status.
                if (!d.memory.empty() && run.writer->fault() == ImageWriter::Fault::NoMemory)
                    return Status::failed(fill(d.memory, {run}));
                return begun;
            }
            case Say::BlockPanes: run.status.emplace(ctx, run.units(), 0); break;
            case Say::BlockPanesLater: run.status.emplace(ctx, run.units(), run.units() / 100); break;
            case Say::BlockPanesShow:
                if (!run.status->show(j)) return Status::cancelled();
                break;
            case Say::BlockPanesEnd: run.status->show_end(); break;
            case Say::UnitPanes:
                // The decoded content starts before the panes, which count the writer's units.
                start_content(run);
                run.progress = std::make_unique<UnitProgress>(ctx, run.units());
                break;
            case Say::UnitPanesOwn: run.progress = std::make_unique<UnitProgress>(ctx, run.units()); break;
            case Say::UnitPanesShow:
                // The count given includes the unit just finished. The bar fills every hundredth
                // of the units: 250 units move it every 2 units, and fewer than 100 move it every
                // unit.
                if (!run.progress->show(j + 1)) return Status::cancelled();
                break;
            case Say::UnitPanesEnd: run.progress->end(); break;
            case Say::PercentNext: ctx.set_percent(j + 1, bar_total(run)); break;
            case Say::PercentAt: ctx.set_percent(j, bar_total(run)); break;
            case Say::ReadFailed: {
                const ReadError& e = job->unit.error;
                // With kinds 0 the step stops on any failed read. With a set it stops only on
                // those kinds, and other errors pass on to later steps.
                const bool listed = step.kinds == 0 ? !e.ok() : (step.kinds & kind_bit(e.kind)) != 0;
                if (listed && d.format_words)
                    return Status::failed(read_error_text(e, run.input_path(), run.reader->format()));
                if (listed) return Status::failed(say_error(run, d.unit_failed, e, j));
                break;
            }
            // A Stored unit skips to the EndIf; any other method runs the steps between.
            case Say::IfPacked: skipping = job->unit.method == Method::Stored; break;
            case Say::EndIf: break;
            case Say::PackFailed:
                // A raw unit has no codec result to check, and a successful one passes.
                if (job->raw || job->result.ok()) break;
                // A want of room is said in pack_no_room when the dialect has those words;
                // otherwise it is said in pack_failed like every other refusal.
                if (job->result.kind == CodecResult::Kind::NoRoom && !d.pack_no_room.empty())
                    return Status::failed(fill(d.pack_no_room, {run, j, nullptr, &job->result}));
                return Status::failed(fill(d.pack_failed, {run, j, nullptr, &job->result}));
            case Say::Append:
                if (Status added = run.writer->append(j, *job); !added.ok()) return added;
                break;
            case Say::Finish:
                if (Status finished = run.writer->finish(); !finished.ok()) {
                    if (!d.seek.empty() && run.writer->fault() == ImageWriter::Fault::Seek)
                        return Status::failed(fill(d.seek, {run}));
                    return finished;
                }
                break;
            case Say::CheckRead:
                if (Status checked = check_content_read(run); !checked.ok()) return checked;
                break;
            case Say::Audit:
                if (!run.audit) break;
                if (const std::string failed = run.audit->report(run.input_path()); !failed.empty())
                    ctx.log_line(failed);
                break;
            case Say::End: ctx.end_command(); break;
            case Say::DoneBlock: {
                // The BYTES pane shows the bytes written, unless the dialect asks for the input's
                // size or the output file's size.
                std::uint64_t bytes = run.writer->position();
                if (d.done_bytes == DoneBytes::InputSize) bytes = run.reader->size();
                if (d.done_bytes == DoneBytes::FileSize) {
                    std::error_code ec;
                    bytes = std::filesystem::file_size(run.output_path, ec);
                }
                ctx.report_done(done_text(run), fill(d.done_file, {run}), bytes);
                break;
            }
        }
    }
    return Status::done();
}

// Finds the DAX's NC areas with the chosen level, engine and worker count, passing in the
// settings' NC table. It then makes the writer again with the areas, in place of the one made
// without them.
Status find_nc_areas(RouteRun& run, int option) {
    ConversionContext& ctx = run.ctx;
    WriterSettings& settings = run.settings;
    const NcResult found = determine_nc_areas(ctx, run.input_path(), {settings.level, settings.engine, ctx.worker_threads()},
                                              option, settings.nc_table);
    // A stop is checked before the error, so a cancelled search reports cancelled whatever it
    // returned.
    if (ctx.stopped()) return Status::cancelled();
    if (!found.error.empty()) return Status::failed(found.error);
    settings.nc_count = found.count;
    std::string refused;
    run.writer = make_image_writer(*run.target, run.reader->size(), settings, refused);
    return Status::done();
}

// What every opening does first: the target, the input read from the view,
// the working text, and the output's name.
void begin_opening(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    const Dialect& d = run.dialect;
    // The target comes first because the output path below takes its extension. The route's `to`
    // must hold a format.
    run.target = &format_row(*run.route.to);
    if (d.logs) ctx.log_clear();
    ctx.read_source();
    ctx.set_pane(Pane::Status, run.route.working);
    if (d.logs) ctx.log_line(run.route.working);
    run.output_path = ctx.output_path(run.route.prefix, run.target->extension);
}

Status open_iso(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    const Dialect& d = run.dialect;
    begin_opening(run);
    const std::string& image_path = ctx.input_path();
    // While the dialect logs, a failure empties the log until the handler is cleared below.
    if (d.logs) ctx.on_failure([&ctx] { ctx.log_clear(); });

    std::string reason;
    std::unique_ptr<ByteSource> input = open_source(image_path, reason);
    if (!input) return Status::failed(with_reason(fill(d.open_failed, {run}), reason));
    ctx.begin_busy();
    if (Status taken = check_application_id(run, *input); !taken.ok()) return taken;
    // The application id is checked and the output claimed before the level is asked, so a wrong
    // image is refused first.
    if (Status claimed = ctx.claim_output(run.output_path); !claimed.ok()) return claimed;

    ctx.report(Phase::Started);
    const std::optional<int> level = ctx.compression_level();
    // The option stays zero unless the dialect asks for it, so commands without NC areas never
    // search for them.
    std::optional<int> option = 0;
    if (d.nc_option) option = ctx.nc_option();
    if (!level || !option) return Status::cancelled();
    if (d.nc_option) {
        // From here on a failure keeps the log.
        ctx.on_failure({});
        // A nonzero NC option for a path inside an archive is refused with its own text.
        if (*option != 0 && split_archive_path(image_path)) return Status::failed(nc_in_archive_text(image_path));
    }

    const std::uint64_t length = input->size();
    // Only a file source's failed state is checked for an unreadable size. Without size_failed
    // words, the file's own error is returned.
    if (FileSource* file = dynamic_cast<FileSource*>(input.get()); file && file->file().failed())
        return d.size_failed.empty() ? Status::io(file->file()) : Status::failed(fill(d.size_failed, {run}));
    run.settings.level = *level;
    // The chosen deflate engine for the formats it packs (ZSO's LZ4 takes none).
    run.settings.engine = run.target->takes_engine ? ctx.compression_engine() : Engine::Zlib;
    std::string refused;
    run.writer = make_image_writer(*run.target, length, run.settings, refused);
    if (!run.writer)
        return Status::failed(d.too_large.empty() ? "Error: " + image_path + " " + refused : fill(d.too_large, {run}));
    // The reader is made after the writer because it reads in the writer's unit size.
    run.reader = std::make_unique<IsoReader>(std::move(input), run.writer->unit_size());

    run.output.emplace(create_output(run.output_path));
    if (!run.output->is_open()) {
        if (d.logs) ctx.on_failure([&ctx] { ctx.log_clear(); });
        return Status::failed(with_reason(fill(d.create_failed, {run}), run.output->error()));
    }
    if (*option != 0) return find_nc_areas(run, *option);
    return Status::done();
}

Status open_image_input(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    const Dialect& d = run.dialect;
    begin_opening(run);
    const std::string& input_path = ctx.input_path();

    // The header and the whole index are checked before anything is created.
    std::string reason;
    std::unique_ptr<ByteSource> source = open_source(input_path, reason);
    if (!source) return Status::failed(with_reason(fill(d.open_failed, {run}), reason));
    ReadError refused;
    // The dialect's `takes` limits the formats accepted, and a refusal is said in its refused
    // words.
    run.reader = open_image(std::move(source), refused, d.takes);
    if (!run.reader) return Status::failed(say_error(run, d.refused, refused));
    const auto create = [&] {
        run.output.emplace(create_output(run.output_path));
        return run.output->is_open() ? Status::done()
                                     : Status::failed(with_reason(fill(d.create_failed, {run}), run.output->error()));
    };
    if (d.early_output) {
        // Nothing is locked yet: these failures leave the command buttons as they are.
        if (Status claimed = ctx.claim_output(run.output_path, false); !claimed.ok()) {
            ctx.on_failure({});
            return std::move(claimed).before_start();
        }
        if (Status asked = ctx.may_replace(run.output_path); !asked.ok()) return asked;
        if (Status created = create(); !created.ok()) {
            ctx.on_failure({});
            return std::move(created).before_start();
        }
        ctx.report(Phase::Started);
    } else {
        // Otherwise the claim comes first and Started is reported. The level is asked only when
        // the dialect asks it, and the output is created last.
        if (Status claimed = ctx.claim_output(run.output_path); !claimed.ok()) return claimed;
        ctx.report(Phase::Started);
        if (d.asks_level && !ctx.compression_level()) return Status::cancelled();
        if (Status created = create(); !created.ok()) return created;
    }
    ctx.begin_busy();
    // The writer is made in the reader's unit size, so each unit written is a unit read.
    run.settings.unit_bytes = run.reader->unit_size();
    std::string unused;
    run.writer = make_image_writer(*run.target, run.reader->size(), run.settings, unused);
    // The reader format's unit codec becomes the set-up each worker's decoder must pass.
    run.decoder = format_row(run.reader->format()).unit_codec;
    return Status::done();
}

}  // namespace redisc
