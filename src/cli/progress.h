// The command line's progress: one line on a terminal, redrawn at most ten
// times a second and cleared before any other line is written, or one JSON
// object per update for front ends that wrap the program. Every job of a
// batch reports here, so lines never tear when several run at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace redisc {

enum class ProgressMode { None, Line, Json };

// Where one job stands.
struct JobProgress {
    std::string label;        // "iso2cso game.iso", with "[3/15] " in a batch
    std::string file;         // the input's name
    int index = 0;            // position in the batch (1-based), 0 alone
    int count = 0;            // size of the batch, 0 alone
    double fraction = 0;      // 0 to 1
    std::uint64_t total_bytes = 0;  // the input's size; 0 when it says nothing of the work
    std::chrono::steady_clock::time_point started;
};

// `text` as it may reach a terminal: control characters shown as escapes
// ("\n", "\t", "\x1b", "\u009b"), bytes that are not UTF-8 as "\xe9", so
// names from a disc or a file system can neither add lines nor send the
// terminal commands. Line ends are kept where the text is several lines of
// ours. A JSON text keeps its meaning: it holds no raw C0 control, and DEL
// and C1 controls get JSON's own \u escapes.
std::string visible_text(std::string_view text, bool keep_line_ends);

// "1.2 GiB", "340.0 MiB": MiB below one GiB.
std::string size_text(std::uint64_t bytes);
// "0:21", "1:02:03"; "--:--" when unknown.
std::string duration_text(std::optional<double> seconds);
// The terminal line of one job at `now`.
std::string progress_line(const JobProgress& job, std::chrono::steady_clock::time_point now);
// The JSON object of one job at `now`, on one line.
std::string progress_json(const JobProgress& job, std::chrono::steady_clock::time_point now);

class ProgressBoard {
public:
    ProgressBoard(std::FILE* err, ProgressMode mode);

    int add(JobProgress job);
    void update(int id, double fraction);
    void remove(int id);
    // Writes `text` and a line end to `stream` in one piece, the progress
    // line cleared first. False when the stream refused it (a full disk, a
    // closed pipe); the first such error is kept for write_error().
    bool print(std::FILE* stream, const std::string& text);
    // The system's error number of the first failed print to `stream`, or 0.
    int write_error(std::FILE* stream);
    // Says that a failed print to `stream` was reported; true when it was already.
    bool told_write_error(std::FILE* stream);
    ProgressMode mode() const { return mode_; }
    // Before any job is added.
    void set_mode(ProgressMode mode) { mode_ = mode; }

private:
    void draw_locked(int updated, bool always = false);
    void clear_locked();

    std::mutex mutex_;
    std::FILE* err_;
    ProgressMode mode_;
    std::map<int, JobProgress> jobs_;
    std::map<std::FILE*, int> write_errors_;
    std::map<std::FILE*, bool> told_;
    int next_id_ = 1;
    int last_drawn_ = 0;  // the job whose line was drawn last (several take turns)
    bool line_drawn_ = false;
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace redisc
