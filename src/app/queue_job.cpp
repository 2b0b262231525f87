/*
 * Runs the convert command over a queue of disc images, one job per input, away from the window.
 * queue_inputs turns the paths given into the files to convert, dropping duplicates, names that
 * are no image, and the BINs a listed cue sheet reads. For each input, QueueRun::run_input makes a
 * fresh QueueProgress and hands it to the started callback. run_queue_job then drives convert
 * through a QueueView that writes progress into it, keeps messages for the row and answers dialogs
 * from QueueOptions; an Ask-mode replace question blocks the worker in QueueRun until answer or
 * request_stop.
 */
#include "app/queue_job.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "cdrom/cue.h"
#include "commands/batch.h"
#include "commands/command_table.h"
#include "formats/convert.h"
#include "formats/formats.h"
#include "formats/targets.h"
#include "frame/conversion_context.h"
#include "platform/archive.h"
#include "platform/file.h"
#include "platform/fs_path.h"
#include "platform/path.h"

namespace redisc {

namespace {

namespace fs = std::filesystem;

// Marks a target key as a player preset, so presets and formats share one key space: a preset
// named P is keyed "for:P", a format by its name.
constexpr std::string_view kPresetPrefix = "for:";

// The extensions of every image the queue takes, cue sheets included.
std::vector<std::string_view> image_extensions() {
    std::vector<std::string_view> extensions;
    for (const FormatRow& row : format_rows()) {
        extensions.push_back(row.extension);
        extensions.insert(extensions.end(), row.also_opens.begin(), row.also_opens.end());
    }
    return extensions;
}

bool is_image_name(const std::string& path) { return format_by_extension(path) != nullptr; }

std::string absolute_text(const std::string& path) {
    // A failed absolute() keeps the path as given; lexical normalizing lets two spellings of one
    // path, such as a/./b and a/b, meet as one in queue_inputs' set of seen paths.
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs_path(path), ec);
    return path_text((ec ? fs_path(path) : absolute).lexically_normal());
}

// The size of an entry by its archive's listing (remembered from the walk
// that found it); 0 when it cannot be read.
std::uint64_t entry_bytes(const ArchivePath& in) {
    std::vector<ArchiveEntry> entries;
    std::string error;
    if (!list_archive(in.archive, entries, error)) return 0;
    // An exact name is tried before the case-blind pass, so it wins where both could match.
    for (const ArchiveEntry& e : entries)
        if (e.name == in.entry) return e.size;
    // Entries are looked up without regard to case where one name alone fits.
    for (const ArchiveEntry& e : entries)
        if (to_lower_ascii(e.name) == to_lower_ascii(in.entry)) return e.size;
    return 0;
}

// The view of one file's command: progress into atomics the window polls,
// messages kept for the row, dialogs answered from the queue's options.
class QueueView : public ConversionView {
public:
    // The references are kept, so the view must not outlive the options, run or progress;
    // run_queue_job keeps it local. A non-empty preset wins, and only one of target_ and preset_
    // is set.
    QueueView(const std::string& input, const QueueOptions& options, QueueRun& run, QueueProgress& progress)
        : options_(options), run_(run), progress_(progress) {
        const InputSplit split = split_input(input);
        folder_ = split.folder;
        file_ = split.file;
        if (options.target.preset.empty()) target_ = options.target.format;
        else preset_ = options.target.preset;
    }

    std::string folder_field() override { return folder_; }
    std::string file_field() override { return file_; }
    // Only STATUS and PERCENT reach the progress; atoi reads a text such as "42%" as 42 and a text
    // with no leading number as 0.
    void set_pane(Pane pane, const std::string& text) override {
        if (pane == Pane::Status) progress_.set_phase(text);
        if (pane == Pane::Percent) progress_.set_percent(std::atoi(text.c_str()));
    }
    void begin_busy() override {}
    void end_busy() override {}
    void progress_begin(std::int64_t total, ProgressStrip) override { progress_.begin_bar(total); }
    void progress_step() override { progress_.step(); }
    void progress_fill(std::int64_t position) override { progress_.set_position(position); }
    void progress_end() override {}
    // Goes false as soon as the run is asked to stop.
    bool pump_messages() override { return !run_.stop_requested(); }
    void log_clear() override {}
    void log_line(const std::string& text) override { notes.push_back(text); }
    // A later failure text replaces an earlier one; every other message becomes a note of the row.
    void show_message(const std::string& text, MessageKind kind, const std::string&) override {
        if (kind == MessageKind::Failure) failure = text;
        else notes.push_back(text);
    }
    // Only redisc asks this, and the queue runs convert alone.
    bool ask_ok_cancel(const std::string&) override { return false; }
    void accept_drops() override {}
    std::string iml_path_text() override { return {}; }
    void set_iml_path_text(const std::string&) override {}
    bool run_full_path() override { return false; }
    std::optional<std::string> ask_iml_save_path(const std::string&) override { return std::nullopt; }
    std::optional<std::string> output_folder() override { return options_.output_folder; }
    // The name is kept for the row before the run's claims rule on it; their answer goes back to
    // the command unchanged.
    std::optional<std::string> claim_output(const std::string& output, const std::string& input) override {
        claimed = output;
        return run_.claims().claim(output, input);
    }
    // Skip keeps the existing file without asking; Ask blocks this worker until the window answers
    // or the run stops. A kept file is remembered so the row can name it.
    ReplaceAnswer confirm_replace(const std::string& path) override {
        bool replace = false;
        switch (options_.existing) {
            case ExistingOutput::Replace: replace = true; break;
            case ExistingOutput::Skip: break;
            case ExistingOutput::Ask: replace = run_.ask_replace(path); break;
        }
        if (replace) return ReplaceAnswer::Replace;
        declined = path;
        return ReplaceAnswer::Keep;
    }
    std::optional<int> compression_level() override { return options_.level; }
    std::optional<int> nc_option() override { return 0; }
    unsigned worker_threads() override { return options_.threads; }
    Engine compression_engine() override { return options_.engine; }
    bool verify_after_converting() override { return options_.verify; }
    std::optional<std::string> convert_target() override { return target_; }
    std::optional<std::string> target_preset() override { return preset_; }
    void complete(const std::string& done_message) override { notes.push_back(done_message); }

    std::optional<std::string> failure;
    std::optional<std::string> claimed;   // the output the command named
    std::optional<std::string> declined;  // an existing output left as it was
    std::vector<std::string> notes;

private:
    const QueueOptions& options_;
    QueueRun& run_;
    QueueProgress& progress_;
    std::string folder_;
    std::string file_;
    std::optional<std::string> target_;
    std::optional<std::string> preset_;
};

}  // namespace

// A format's key is its stored lower-case name; from_key turns either form back into a target.
std::string QueueTarget::key() const {
    return preset.empty() ? format : std::string(kPresetPrefix) + preset;
}

// Unknown presets and formats that cannot be written give nullopt; a preset found is stored by its
// listed name and a format by its lower-cased name, matching what queue_targets builds.
std::optional<QueueTarget> QueueTarget::from_key(std::string_view key) {
    if (key.substr(0, kPresetPrefix.size()) == kPresetPrefix) {
        const TargetPreset* preset = find_target(key.substr(kPresetPrefix.size()));
        if (!preset) return std::nullopt;
        return QueueTarget{{}, std::string(preset->name)};
    }
    const FormatRow* row = format_by_name(key);
    if (!row || !row->writable) return std::nullopt;
    return QueueTarget{to_lower_ascii(row->name), {}};
}

// Writable formats first, then every preset, each built as from_key would build it.
std::vector<QueueTarget> queue_targets() {
    std::vector<QueueTarget> targets;
    for (const FormatRow& row : format_rows())
        if (row.writable) targets.push_back({to_lower_ascii(row.name), {}});
    for (const TargetPreset& preset : target_presets()) targets.push_back({{}, std::string(preset.name)});
    return targets;
}

// A target no longer found is captioned by the text it was stored with.
std::string target_caption(const QueueTarget& target) {
    if (target.preset.empty()) {
        const FormatRow* row = format_by_name(target.format);
        return row ? std::string(row->name) : target.format;
    }
    const TargetPreset* preset = find_target(target.preset);
    return preset ? std::string(preset->name) + ": " + std::string(preset->player) : target.preset;
}

// A preset's format depends on the input: its cd entry for an input with a CD layout, its image
// entry otherwise. Null when the format or preset is unknown.
const FormatRow* output_format(const std::string& input, const QueueTarget& target) {
    if (target.preset.empty()) return format_by_name(target.format);
    const TargetPreset* preset = find_target(target.preset);
    if (!preset) return nullptr;
    return &format_row(cd_layout_input(input) ? preset->cd.format : preset->image.format);
}

QueueInputs queue_inputs(const std::vector<std::string>& paths) {
    QueueInputs inputs;
    // Archives stand for the images inside them, as for convert on the command line.
    const BatchPlan plan = plan_batch(paths, image_extensions(), true, std::nullopt, ArchiveRule{true, "convert"});
    // The plan's errors become rows left out instead of ending the listing.
    for (const std::string& error : plan.errors) inputs.left_out.push_back(error);
    std::vector<std::string> found;
    std::set<std::string> seen;
    for (const BatchItem& item : plan.items) {
        const std::string path = absolute_text(item.input);
        // Items named directly must look like images; items found in a folder pass as the plan
        // chose them.
        if (!item.from_folder && !is_image_name(path)) {
            inputs.left_out.push_back(path + ": not a disc image by its name");
            continue;
        }
        // The first of several paths to one file keeps its place; later ones are dropped.
        if (seen.insert(path).second) found.push_back(path);
    }
    // The BINs a cue sheet of the list reads are converted through it.
    std::set<std::string> read_by_cue;
    for (const std::string& path : found) {
        if (!cdrom::is_cue_name(path)) continue;
        cdrom::Disc disc;
        std::string error;
        // A cue sheet that cannot be read frees none of its BINs, which then stay in the list
        // themselves.
        if (!cdrom::read_cue(path, disc, error)) continue;
        for (const cdrom::Track& track : disc.tracks) read_by_cue.insert(absolute_text(track.file));
    }
    // With a.cue and a.bin both listed and a.cue reading a.bin, only a.cue is kept.
    for (const std::string& path : found)
        if (read_by_cue.count(path) == 0) inputs.files.push_back(path);
    return inputs;
}

std::string input_kind(const std::string& path) {
    // Cue sheets are named for the pair they describe; a name no format claims shows as "?".
    if (cdrom::is_cue_name(path)) return "BIN/CUE";
    const FormatRow* row = format_by_extension(path);
    return row ? std::string(row->name) : "?";
}

std::uint64_t input_bytes(const std::string& path) {
    std::error_code ec;
    // Inside an archive, sizes come from its listing; outside one, from the file system.
    if (const std::optional<ArchivePath> in = split_archive_path(path)) {
        if (!cdrom::is_cue_name(path)) return entry_bytes(*in);
        // A cue sheet's BINs are entries of its archive.
        std::vector<std::string> files;
        std::string error;
        // When the cue sheet's files cannot be listed, the size counted is the cue entry's own.
        if (!cdrom::cue_file_paths(path, files, error)) return entry_bytes(*in);
        std::set<std::string> counted;
        std::uint64_t bytes = 0;
        // Each entry counts once and files outside the archive are not counted, so two tracks in
        // one BIN add its size once.
        for (const std::string& file : files)
            if (const std::optional<ArchivePath> track = split_archive_path(file))
                if (counted.insert(track->entry).second) bytes += entry_bytes(*track);
        return bytes;
    }
    if (cdrom::is_cue_name(path)) {
        cdrom::Disc disc;
        std::string error;
        // A cue sheet that cannot be read is sized as the file it is.
        if (cdrom::read_cue(path, disc, error)) {
            std::set<std::string> files;
            std::uint64_t bytes = 0;
            // Tracks sharing one file count it once.
            for (const cdrom::Track& track : disc.tracks)
                if (files.insert(track.file).second) bytes += fs::file_size(fs_path(track.file), ec);
            return bytes;
        }
    }
    const std::uintmax_t size = fs::file_size(fs_path(path), ec);
    return ec ? 0 : size;
}

// The bar's position wins when a total is known, otherwise the PERCENT pane's number: position 50
// of total 200 gives 0.25; no total and 40 percent gives 0.4.
double QueueProgress::fraction() const {
    const std::int64_t total = total_.load();
    if (total > 0) return std::clamp(static_cast<double>(position_.load()) / static_cast<double>(total), 0.0, 1.0);
    return std::clamp(percent_.load(), 0, 100) / 100.0;
}

std::chrono::steady_clock::time_point QueueProgress::phase_started() const {
    // The phase text and its start time are not atomic, so both sit behind the mutex.
    std::lock_guard lock(mutex_);
    return phase_started_;
}

std::string QueueProgress::phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
}

void QueueProgress::begin_bar(std::int64_t total) {
    position_ = 0;
    total_ = total;
}

void QueueProgress::set_position(std::int64_t position) { position_ = position; }
void QueueProgress::step() { ++position_; }
void QueueProgress::set_percent(int percent) { percent_ = percent; }

void QueueProgress::set_phase(const std::string& text) {
    std::lock_guard lock(mutex_);
    // Repeating the same text leaves the start time alone, so a phase's time counts from its first
    // text.
    if (text == phase_) return;
    // A new pass (the check after converting) has its own pace.
    phase_ = text;
    phase_started_ = std::chrono::steady_clock::now();
}

QueueRun::QueueRun(QueueOptions options, int jobs) : options_(std::move(options)), runner_(*this, jobs) {}

void QueueRun::request_stop() {
    runner_.request_stop();
    // Taken after the stop is set: a question waiting wakes to it.
    std::lock_guard lock(mutex_);
    answered_.notify_all();
}

bool QueueRun::ask_replace(const std::string& path) {
    // question_turn_ lets one worker ask at a time, so the window sees at most one replace
    // question from this run.
    std::lock_guard turn(question_turn_);
    std::unique_lock lock(mutex_);
    // No question is asked once stopping or when nothing can post it; both count as no.
    if (stop_requested() || !post_question) return false;
    const int id = next_id_++;
    // The mutex is released while posting, so answer() can take it even if the post delivers the
    // answer at once.
    lock.unlock();
    post_question(id, path);
    lock.lock();
    // Wakes on this id's answer or on a stop; a yes that comes with a stop is still no.
    answered_.wait(lock, [&] { return stop_requested() || answers_.count(id) != 0; });
    const auto it = answers_.find(id);
    const bool yes = it != answers_.end() && it->second && !stop_requested();
    // The answer is removed once read, so answers_ keeps only questions still open.
    if (it != answers_.end()) answers_.erase(it);
    return yes;
}

void QueueRun::answer(int id, bool yes) {
    {
        std::lock_guard lock(mutex_);
        answers_[id] = yes;
    }
    // Notified after the lock is released, so the woken worker can take the mutex at once.
    answered_.notify_all();
}

JobResult QueueRun::run_input(std::size_t index, const BatchItem& item) {
    // Each input gets its own progress, shared with the started callback so the window can poll it
    // while the job runs.
    auto progress = std::make_shared<QueueProgress>();
    if (started) started(index, progress);
    QueueResult result = run_queue_job(item.input, options_, *this, *progress);
    JobResult tallied = JobResult::Failed;
    switch (result.state) {
        case RowState::Done: tallied = JobResult::Converted; break;
        case RowState::Skipped: tallied = JobResult::Skipped; break;
        // A row left Waiting was stopped before or during its run.
        case RowState::Waiting: tallied = JobResult::Cancelled; break;
        case RowState::Failed:
        // A row still Running counts as failed.
        case RowState::Running: break;
    }
    if (finished) finished(index, std::move(result));
    return tallied;
}

// A job that broke outside run_queue_job still reports its row, carrying only the text.
void QueueRun::input_broke(std::size_t index, const std::string& text) {
    QueueResult result;
    result.text = text;
    if (finished) finished(index, std::move(result));
}

QueueResult run_queue_job(const std::string& input, const QueueOptions& options, QueueRun& run,
                          QueueProgress& progress) {
    QueueResult result;
    // Once a stop is requested, inputs not yet begun stay waiting, with no text.
    if (run.stop_requested()) {
        result.state = RowState::Waiting;
        return result;
    }
    if (const std::optional<std::string> why = not_regular_reason(input)) {
        result.text = input + " is " + *why;
        return result;
    }
    // An image already in the target's format beside itself has nothing to become.
    if (const FormatRow* to = output_format(input, options.target)) {
        const std::string folder = options.output_folder.value_or(split_input(input).folder);
        // With no output folder the output goes beside the input; when the path it would take
        // names the input itself, the conversion is skipped.
        if (same_file(folder + file_title(input) + std::string(to->extension), input)) {
            result.state = RowState::Skipped;
            result.text = "already " + std::string(to->name);
            return result;
        }
    }
    QueueView view(input, options, run, progress);
    const JobRun ran = run_job(*find_command("convert"), view);
    result.notes = std::move(view.notes);
    switch (ran.outcome) {
        case Outcome::Completed: {
            result.state = RowState::Done;
            // The output is the path the command claimed, its size read after the run.
            result.output = view.claimed.value_or("");
            std::error_code ec;
            result.output_bytes = fs::file_size(fs_path(result.output), ec);
            break;
        }
        case Outcome::Failed:
            result.state = RowState::Failed;
            result.text = view.failure.value_or("failed");
            break;
        case Outcome::Cancelled:
            // A cancel without a stop is taken as a kept existing output, and the file left
            // becomes the row's output.
            if (run.stop_requested()) {
                result.state = RowState::Waiting;
                result.text = "stopped";
            } else {
                result.state = RowState::Skipped;
                result.text = "output exists";
                if (view.declined) result.output = *view.declined;
            }
            break;
        // Convert returning while still Running is recorded as a failure.
        case Outcome::Running:
            result.state = RowState::Failed;
            result.text = "ended without completing";
            break;
    }
    return result;
}

}  // namespace redisc
