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
    // Writes a whole line to `stream`, the progress line cleared first.
    void print(std::FILE* stream, const std::string& text);
    ProgressMode mode() const { return mode_; }

private:
    void draw_locked(int updated);
    void clear_locked();

    std::mutex mutex_;
    std::FILE* err_;
    ProgressMode mode_;
    std::map<int, JobProgress> jobs_;
    int next_id_ = 1;
    int last_drawn_ = 0;  // the job whose line was drawn last (several take turns)
    bool line_drawn_ = false;
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace redisc
