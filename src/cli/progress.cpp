/*
 * Turns each job's fraction into a terminal line or a JSON object and draws it on the error
 * stream, for jobs that ProgressBoard holds under one mutex. A view adds its job, updates the
 * fraction as work proceeds and removes it at the end; update redraws only when the fraction moved
 * and no sooner than the redraw interval. print shares the same lock and clears the progress line
 * first, so answers and messages never land in the middle of a half-drawn line. The first write
 * error per stream is kept, and whether it was reported, so it is told once.
 */
#include "cli/progress.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <utility>

namespace redisc {

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * kMiB;

double seconds_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Time left from the pace so far; unknown until there is a pace to go by.
std::optional<double> seconds_left(const JobProgress& job, double elapsed) {
    // Example: a quarter done after 30 s gives 30 × 0.75 / 0.25 = 90 s left.
    if (job.fraction <= 0 || elapsed < 0.5) return std::nullopt;
    if (job.fraction >= 1) return 0.0;
    return elapsed * (1 - job.fraction) / job.fraction;
}

std::optional<double> megabytes_per_second(const JobProgress& job, double elapsed) {
    if (job.total_bytes == 0 || elapsed < 0.2) return std::nullopt;
    // Decimal megabytes, unlike size_text's MiB: half of 200,000,000 bytes in 10 s gives 10 MB/s.
    return job.fraction * static_cast<double>(job.total_bytes) / elapsed / 1e6;
}
}  // namespace

std::string visible_text(std::string_view text, bool keep_line_ends) {
    std::string shown;
    shown.reserve(text.size());
    char escape[8];
    auto continuation = [&](std::size_t at) {
        return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    // Each pass consumes one byte, or a whole valid UTF-8 sequence.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' && keep_line_ends) {
            shown += '\n';
        } else if (c < 0x20) {
            switch (c) {
                case '\n': shown += "\\n"; break;
                case '\r': shown += "\\r"; break;
                case '\t': shown += "\\t"; break;
                default: std::snprintf(escape, sizeof escape, "\\x%02x", c), shown += escape;
            }
        } else if (c == 0x7F) {
            shown += "\\u007f";
        } else if (c < 0x80) {
            shown += static_cast<char>(c);
        } else {
            // A whole UTF-8 sequence passes, save the C1 controls (U+0080 to U+009F).
            const std::size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                                       : c >= 0xE0 && c <= 0xEF ? 3
                                       : c >= 0xF0 && c <= 0xF4 ? 4
                                                                : 0;
            bool whole = length != 0;
            for (std::size_t k = 1; whole && k < length; ++k) whole = continuation(i + k);
            if (!whole) {
                std::snprintf(escape, sizeof escape, "\\x%02x", c);
                shown += escape;
                ++i;
                continue;
            }
            const auto second = static_cast<unsigned char>(text[i + 1]);
            if (c == 0xC2 && second < 0xA0) {
                std::snprintf(escape, sizeof escape, "\\u%04x", second);
                shown += escape;
            } else {
                shown.append(text.substr(i, length));
            }
            i += length;
            continue;
        }
        ++i;
    }
    return shown;
}

std::string size_text(std::uint64_t bytes) {
    char text[32];
    const double b = static_cast<double>(bytes);
    // 1,610,612,736 bytes give "1.50 GiB"; 356,515,840 give "340.0 MiB".
    if (b >= kGiB)
        std::snprintf(text, sizeof text, "%.2f GiB", b / kGiB);
    else
        std::snprintf(text, sizeof text, "%.1f MiB", b / kMiB);
    return text;
}

std::string duration_text(std::optional<double> seconds) {
    if (!seconds) return "--:--";
    // Rounded to whole seconds first: 3723.4 gives "1:02:03", 62 gives "1:02".
    const long long s = std::llround(*seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

std::string progress_line(const JobProgress& job, std::chrono::steady_clock::time_point now) {
    const double elapsed = seconds_between(job.started, now);
    char percent[8];
    // Truncated, not rounded, so 0.999 shows 99% until the job reaches 1.
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(job.fraction * 100));
    std::string line = job.label + "  " + percent;
    if (job.total_bytes != 0) {
        // The done bytes are estimated from the fraction, not counted.
        const auto done = static_cast<std::uint64_t>(job.fraction * static_cast<double>(job.total_bytes));
        line += "  " + size_text(done) + " / " + size_text(job.total_bytes);
    }
    if (const auto speed = megabytes_per_second(job, elapsed)) {
        char text[32];
        std::snprintf(text, sizeof text, "  %.1f MB/s", *speed);
        line += text;
    }
    line += "  " + duration_text(seconds_left(job, elapsed)) + " left";
    return line;
}

std::string progress_json(const JobProgress& job, std::chrono::steady_clock::time_point now) {
    const double elapsed = seconds_between(job.started, now);
    // Elapsed is rounded to tenths of a second.
    nlohmann::json object = {
        {"file", job.file},
        {"percent", static_cast<int>(job.fraction * 100)},
        {"elapsed_seconds", std::round(elapsed * 10) / 10},
    };
    // Index and count appear only for batch jobs, where count is nonzero.
    if (job.count != 0) {
        object["index"] = job.index;
        object["count"] = job.count;
    }
    if (job.total_bytes != 0) {
        object["done_bytes"] = static_cast<std::uint64_t>(job.fraction * static_cast<double>(job.total_bytes));
        object["total_bytes"] = job.total_bytes;
    }
    if (const auto speed = megabytes_per_second(job, elapsed)) object["mb_per_second"] = std::round(*speed * 10) / 10;
    if (const auto left = seconds_left(job, elapsed)) object["seconds_left"] = std::llround(*left);
    // Names outside UTF-8 are shown with the replacement character rather than refused.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ProgressBoard::ProgressBoard(std::FILE* err, ProgressMode mode) : err_(err), mode_(mode) {}

int ProgressBoard::add(JobProgress job) {
    std::lock_guard lock(mutex_);
    const int id = next_id_++;
    // Elapsed time counts from registration, not from the first update.
    job.started = std::chrono::steady_clock::now();
    jobs_[id] = std::move(job);
    return id;
}

void ProgressBoard::update(int id, double fraction) {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    // Out-of-range fractions are clamped to 0 through 1 before comparing, so repeated overshoots
    // count as no change.
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    const bool changed = fraction != it->second.fraction;
    it->second.fraction = fraction;
    // The end is always shown, however soon it follows the last draw.
    if (changed) draw_locked(id, fraction == 1);
}

void ProgressBoard::remove(int id) {
    std::lock_guard lock(mutex_);
    // The line is cleared only when it shows the removed job; otherwise the next draw replaces it.
    if (jobs_.erase(id) != 0 && last_drawn_ == id) clear_locked();
}

bool ProgressBoard::print(std::FILE* stream, const std::string& text) {
    std::lock_guard lock(mutex_);
    clear_locked();
    const std::string shown = visible_text(text, true);
    // Reset so a failure that sets no errno is kept as EIO rather than a stale number.
    errno = 0;
    const bool written = std::fwrite(shown.data(), 1, shown.size(), stream) == shown.size() &&
                         std::fputc('\n', stream) != EOF && std::fflush(stream) == 0;
    // Later failures on the same stream keep the first error.
    if (!written && write_errors_.count(stream) == 0) write_errors_[stream] = errno != 0 ? errno : EIO;
    return written;
}

int ProgressBoard::write_error(std::FILE* stream) {
    std::lock_guard lock(mutex_);
    const auto it = write_errors_.find(stream);
    return it == write_errors_.end() ? 0 : it->second;
}

bool ProgressBoard::told_write_error(std::FILE* stream) {
    std::lock_guard lock(mutex_);
    // The first call for a stream finds the default false, so it returns false once and true
    // afterwards.
    return std::exchange(told_[stream], true);
}

void ProgressBoard::draw_locked(int updated, bool always) {
    if (mode_ == ProgressMode::None || jobs_.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    // Draws closer together than 100 ms are skipped unless forced, as update does at completion.
    if (!always && now - last_draw_ < kRedrawInterval) return;
    last_draw_ = now;
    if (mode_ == ProgressMode::Json) {
        // JSON mode prints the job just updated, one object per line, and never marks a line as
        // drawn.
        std::fprintf(err_, "%s\n", visible_text(progress_json(jobs_.at(updated), now), false).c_str());
    } else {
        // Jobs take turns on the one line, so each is seen while several run.
        auto it = jobs_.upper_bound(last_drawn_);
        if (it == jobs_.end()) it = jobs_.begin();
        last_drawn_ = it->first;
        std::string line = visible_text(progress_line(it->second, now), false);
        if (jobs_.size() > 1) line += "  (+" + std::to_string(jobs_.size() - 1) + " running)";
        // A carriage return and erase-to-end-of-line overwrite the previous line in place without
        // starting a new one.
        std::fprintf(err_, "\r%s\x1b[K", line.c_str());
        line_drawn_ = true;
    }
    std::fflush(err_);
}

void ProgressBoard::clear_locked() {
    // Nothing to erase in JSON or None mode, or after a clear, so no stray escapes are written.
    if (!line_drawn_) return;
    std::fprintf(err_, "\r\x1b[K");
    std::fflush(err_);
    line_drawn_ = false;
}

}  // namespace redisc
