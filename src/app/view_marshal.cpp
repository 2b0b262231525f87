/*
 * Lets a conversion command on its own thread drive a ConversionView that lives on the GUI thread.
 * ViewMarshal forwards one-way calls as queued functors (post) and turns questions into a blocking
 * round trip (ask). It also holds back pane texts and progress steps so they reach the window at
 * most every kCoalesceInterval, and each immediate call flushes them first so their order is kept.
 * CommandThread runs one command per std::thread with a fresh ViewMarshal, and reports the end on
 * the GUI thread after joining.
 */
#include "app/view_marshal.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

namespace redisc {

namespace {
// Pane texts and progress steps reach the window at most this often.
constexpr auto kCoalesceInterval = std::chrono::milliseconds(15);
}  // namespace

// What the command's thread and the GUI thread share. `detached` and every
// answer are guarded by `mutex`; a post happens under it too, so none
// follows detach().
struct ViewMarshal::Channel {
    std::mutex mutex;
    std::condition_variable answered;
    // The Channel is shared through a shared_ptr held by each queued answer, so an answer that
    // runs after the ViewMarshal is destroyed still finds its mutex.
    bool detached = false;
};

ViewMarshal::ViewMarshal(ConversionView& target, QObject* context)
    : target_(target), context_(context), channel_(std::make_shared<Channel>()) {}

ViewMarshal::~ViewMarshal() = default;

// Setting the flag under the mutex and then notifying wakes any ask() that is waiting, and that
// ask returns its fallback.
void ViewMarshal::detach() {
    request_stop();
    {
        std::lock_guard lock(channel_->mutex);
        channel_->detached = true;
    }
    channel_->answered.notify_all();
}

void ViewMarshal::post(std::function<void(ConversionView&)> call) {
    std::lock_guard lock(channel_->mutex);
    // Because the check and invokeMethod happen under the mutex, detach() cannot slip in between
    // them, and once detached every post is dropped.
    if (channel_->detached || !context_) return;
    ConversionView* target = &target_;
    QMetaObject::invokeMethod(
        context_.data(), [target, call = std::move(call)] { call(*target); }, Qt::QueuedConnection);
}

template <typename R, typename Call>
R ViewMarshal::ask(Call call, R fallback) {
    // Buffered texts and steps are queued ahead of the question.
    flush();
    struct Answer {
        std::optional<R> value;
    };
    auto answer = std::make_shared<Answer>();
    std::shared_ptr<Channel> channel = channel_;
    ConversionView* target = &target_;
    // Asked on the target's own thread: nothing to wait for.
    if (context_ && QThread::currentThread() == context_->thread()) return call(*target);
    std::unique_lock lock(channel->mutex);
    if (channel->detached || !context_) return fallback;
    QMetaObject::invokeMethod(
        context_.data(),
        [target, channel, answer, call] {
            // The call runs without the mutex held, so a dialog it opens does not block posts or
            // detach() while it is open.
            R value = call(*target);
            {
                std::lock_guard done(channel->mutex);
                answer->value = std::move(value);
            }
            channel->answered.notify_all();
        },
        Qt::QueuedConnection);
    // The wait releases the mutex while it blocks, and the predicate also wakes on detach, so a
    // command whose window goes away gets the fallback instead of hanging: for example,
    // confirm_replace then returns Keep.
    channel->answered.wait(lock, [&] { return answer->value.has_value() || channel->detached; });
    return answer->value ? std::move(*answer->value) : fallback;
}

// std::exchange empties the buffers as it moves them into one posted functor. For example, 40
// progress_step calls within the interval become a single post that calls progress_step 40 times.
// The clock resets even when nothing is pending.
void ViewMarshal::flush() {
    last_flush_ = std::chrono::steady_clock::now();
    bool any = steps_ != 0;
    for (const auto& text : panes_) any = any || text.has_value();
    if (!any) return;
    post([panes = std::exchange(panes_, {}), steps = std::exchange(steps_, 0)](ConversionView& view) {
        for (std::size_t i = 0; i < panes.size(); ++i)
            if (panes[i]) view.set_pane(Pane(int(i)), *panes[i]);
        for (std::int64_t i = 0; i < steps; ++i) view.progress_step();
    });
}

// This is called only from set_pane, progress_step and pump_messages; a value left buffered when
// the command goes quiet goes out at the next immediate call or at the thread's final flush.
void ViewMarshal::flush_if_due() {
    if (std::chrono::steady_clock::now() - last_flush_ >= kCoalesceInterval) flush();
}

std::string ViewMarshal::folder_field() {
    return ask<std::string>([](ConversionView& v) { return v.folder_field(); }, {});
}
std::string ViewMarshal::file_field() {
    return ask<std::string>([](ConversionView& v) { return v.file_field(); }, {});
}

void ViewMarshal::phase(std::string_view command, Phase phase) {
    flush();
    post([name = std::string(command), phase](ConversionView& v) { v.phase(name, phase); });
}

void ViewMarshal::set_pane(Pane pane, const std::string& text) {
    // A later text for the same pane replaces the earlier one, so only the newest text per pane is
    // shown.
    panes_[std::size_t(pane)] = text;
    flush_if_due();
}

void ViewMarshal::begin_busy() {
    flush();
    post([](ConversionView& v) { v.begin_busy(); });
}
void ViewMarshal::end_busy() {
    flush();
    post([](ConversionView& v) { v.end_busy(); });
}
void ViewMarshal::progress_begin(std::int64_t total, ProgressStrip strip) {
    flush();
    post([=](ConversionView& v) { v.progress_begin(total, strip); });
}
void ViewMarshal::progress_step() {
    ++steps_;
    flush_if_due();
}
void ViewMarshal::progress_fill(std::int64_t position) {
    flush();
    post([=](ConversionView& v) { v.progress_fill(position); });
}
void ViewMarshal::progress_end() {
    flush();
    post([](ConversionView& v) { v.progress_end(); });
}

bool ViewMarshal::pump_messages() {
    flush_if_due();
    return !stop_requested();
}

void ViewMarshal::log_clear() {
    flush();
    post([](ConversionView& v) { v.log_clear(); });
}
void ViewMarshal::log_line(const std::string& text) {
    flush();
    post([=](ConversionView& v) { v.log_line(text); });
}

// Sent through ask, so the command waits until show_message has returned on the GUI thread.
void ViewMarshal::show_message(const std::string& text, MessageKind kind, const std::string& caption) {
    ask<bool>(
        [=](ConversionView& v) {
            v.show_message(text, kind, caption);
            return true;
        },
        false);
}
bool ViewMarshal::ask_ok_cancel(const std::string& text) {
    return ask<bool>([=](ConversionView& v) { return v.ask_ok_cancel(text); }, false);
}
void ViewMarshal::accept_drops() {
    flush();
    post([](ConversionView& v) { v.accept_drops(); });
}
std::string ViewMarshal::iml_path_text() {
    return ask<std::string>([](ConversionView& v) { return v.iml_path_text(); }, {});
}
void ViewMarshal::set_iml_path_text(const std::string& text) {
    flush();
    post([=](ConversionView& v) { v.set_iml_path_text(text); });
}
bool ViewMarshal::run_full_path() {
    return ask<bool>([](ConversionView& v) { return v.run_full_path(); }, false);
}
std::optional<std::string> ViewMarshal::ask_iml_save_path(const std::string& suggested_path) {
    return ask<std::optional<std::string>>([=](ConversionView& v) { return v.ask_iml_save_path(suggested_path); },
                                           std::nullopt);
}
std::optional<std::string> ViewMarshal::output_override() {
    return ask<std::optional<std::string>>([](ConversionView& v) { return v.output_override(); }, std::nullopt);
}
std::optional<std::string> ViewMarshal::output_folder() {
    return ask<std::optional<std::string>>([](ConversionView& v) { return v.output_folder(); }, std::nullopt);
}
std::optional<std::string> ViewMarshal::claim_output(const std::string& output, const std::string& input) {
    return ask<std::optional<std::string>>([=](ConversionView& v) { return v.claim_output(output, input); },
                                           std::nullopt);
}
ReplaceAnswer ViewMarshal::confirm_replace(const std::string& path) {
    return ask<ReplaceAnswer>([=](ConversionView& v) { return v.confirm_replace(path); }, ReplaceAnswer::Keep);
}
std::optional<int> ViewMarshal::compression_level() {
    return ask<std::optional<int>>([](ConversionView& v) { return v.compression_level(); }, std::nullopt);
}
std::optional<int> ViewMarshal::nc_option() {
    return ask<std::optional<int>>([](ConversionView& v) { return v.nc_option(); }, std::nullopt);
}
unsigned ViewMarshal::worker_threads() {
    return ask<unsigned>([](ConversionView& v) { return v.worker_threads(); }, 1);
}
Engine ViewMarshal::compression_engine() {
    return ask<Engine>([](ConversionView& v) { return v.compression_engine(); }, Engine::Zlib);
}
bool ViewMarshal::wants_json() {
    return ask<bool>([](ConversionView& v) { return v.wants_json(); }, false);
}
std::optional<std::string> ViewMarshal::verify_against() {
    return ask<std::optional<std::string>>([](ConversionView& v) { return v.verify_against(); }, std::nullopt);
}
std::optional<std::string> ViewMarshal::dat_path() {
    return ask<std::optional<std::string>>([](ConversionView& v) { return v.dat_path(); }, std::nullopt);
}
std::optional<std::string> ViewMarshal::convert_target() {
    return ask<std::optional<std::string>>([](ConversionView& v) { return v.convert_target(); }, std::nullopt);
}
std::optional<std::string> ViewMarshal::target_preset() {
    return ask<std::optional<std::string>>([](ConversionView& v) { return v.target_preset(); }, std::nullopt);
}
std::optional<std::uint32_t> ViewMarshal::hunk_bytes() {
    return ask<std::optional<std::uint32_t>>([](ConversionView& v) { return v.hunk_bytes(); }, std::nullopt);
}
std::optional<std::string> ViewMarshal::chd_codecs() {
    return ask<std::optional<std::string>>([](ConversionView& v) { return v.chd_codecs(); }, std::nullopt);
}
bool ViewMarshal::chd_best() {
    return ask<bool>([](ConversionView& v) { return v.chd_best(); }, false);
}
std::optional<std::string> ViewMarshal::chd_parent() {
    return ask<std::optional<std::string>>([](ConversionView& v) { return v.chd_parent(); }, std::nullopt);
}
bool ViewMarshal::split_tracks() {
    return ask<bool>([](ConversionView& v) { return v.split_tracks(); }, false);
}
bool ViewMarshal::verify_after_converting() {
    return ask<bool>([](ConversionView& v) { return v.verify_after_converting(); }, false);
}
bool ViewMarshal::raw_edc_ecc() {
    return ask<bool>([](ConversionView& v) { return v.raw_edc_ecc(); }, false);
}
// Waits as well, so the done message is handled before the thread queues its end.
void ViewMarshal::complete(const std::string& done_message) {
    ask<bool>(
        [=](ConversionView& v) {
            v.complete(done_message);
            return true;
        },
        false);
}

// ---- CommandThread ----

CommandThread::CommandThread(ConversionView& view, QObject* parent) : QObject(parent), view_(view) {}

// Detaching first releases a command blocked in ask(); a question waiting on this GUI thread could
// otherwise never be answered, and the join would never return.
CommandThread::~CommandThread() {
    if (marshal_) marshal_->detach();
    if (thread_.joinable()) thread_.join();
}

bool CommandThread::start(std::function<void(ConversionContext&)> body, std::function<void(Outcome)> ended) {
    // Only one command runs at a time; a thread that has ended, but whose end call has not run
    // yet, is joined here.
    if (running_) return false;
    if (thread_.joinable()) thread_.join();
    running_ = true;
    // Replacing marshal_ destroys the previous one only after its thread has been joined, so
    // nothing buffered or detached carries over.
    marshal_ = std::make_unique<ViewMarshal>(view_, this);
    ViewMarshal* marshal = marshal_.get();
    thread_ = std::thread([this, marshal, body = std::move(body), ended = std::move(ended)] {
        // If body throws, the outcome stays Failed.
        Outcome outcome = Outcome::Failed;
        try {
            ConversionContext ctx(*marshal);
            body(ctx);
            outcome = ctx.outcome();
        } catch (...) {
            // run_command reports a command's own exceptions; anything else
            // must not take the program down with the thread.
        }
        // Buffered pane and progress updates are queued before the end notice.
        marshal->flush();
        // Queued after every call of the command, so the window has seen
        // them all when it hears of the end.
        QMetaObject::invokeMethod(
            this,
            [this, ended, outcome] {
                if (thread_.joinable()) thread_.join();
                running_ = false;
                ended(outcome);
                emit finished();
            },
            Qt::QueuedConnection);
    });
    return true;
}

void CommandThread::request_stop() {
    if (running_ && marshal_) marshal_->request_stop();
}

bool CommandThread::stop_requested() const { return running_ && marshal_ && marshal_->stop_requested(); }

// A local event loop keeps the command's queued calls and questions served while waiting, and it
// returns when finished is emitted.
void CommandThread::wait() {
    if (!running_) return;
    QEventLoop loop;
    connect(this, &CommandThread::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace redisc
