// A command on a thread of its own, and the view it sees there: every call
// reaches a view that lives on the GUI thread, in the order the command made
// it, so menus, file dialogs and About never hold the work up.
#pragma once

#include <QObject>
#include <QPointer>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "frame/conversion_context.h"
#include "frame/conversion_view.h"

namespace redisc {

// A ConversionView for the command's thread that forwards to `target` on the
// thread of `context` (the GUI thread). Calls that answer (questions, option
// reads, the completion) wait until the GUI thread has answered; the others
// are queued in order. Pane texts and progress steps are coalesced to at most
// one delivery every ~15 ms, always before any later call, so the window sees
// the last text of each pane and every step, in order. pump_messages() is
// answered here: false once a stop was asked for.
class ViewMarshal : public ConversionView {
public:
    ViewMarshal(ConversionView& target, QObject* context);
    ~ViewMarshal() override;
    ViewMarshal(const ViewMarshal&) = delete;
    ViewMarshal& operator=(const ViewMarshal&) = delete;

    // Any thread.
    void request_stop() { stop_.store(true, std::memory_order_release); }
    bool stop_requested() const { return stop_.load(std::memory_order_acquire); }
    // For a target that goes away while the command still runs: the command
    // is told to stop, nothing more reaches the target, and every question
    // takes its cautious answer (No, Cancel, nothing chosen) at once.
    void detach();

    // The command's thread: delivers the coalesced panes and steps now.
    void flush();

    std::string folder_field() override;
    std::string file_field() override;
    void phase(std::string_view command, Phase phase) override;
    void set_pane(Pane pane, const std::string& text) override;
    void begin_busy() override;
    void end_busy() override;
    void progress_begin(std::int64_t total, ProgressStrip strip) override;
    void progress_step() override;
    void progress_fill(std::int64_t position) override;
    void progress_end() override;
    bool pump_messages() override;
    void log_clear() override;
    void log_line(const std::string& text) override;
    void show_message(const std::string& text, MessageKind kind, const std::string& caption) override;
    bool ask_ok_cancel(const std::string& text) override;
    void accept_drops() override;
    std::string iml_path_text() override;
    void set_iml_path_text(const std::string& text) override;
    bool run_full_path() override;
    std::optional<std::string> ask_iml_save_path(const std::string& suggested_path) override;
    std::optional<std::string> output_override() override;
    std::optional<std::string> output_folder() override;
    std::optional<std::string> claim_output(const std::string& output, const std::string& input) override;
    ReplaceAnswer confirm_replace(const std::string& path) override;
    std::optional<int> compression_level() override;
    std::optional<int> nc_option() override;
    unsigned worker_threads() override;
    Engine compression_engine() override;
    bool wants_json() override;
    std::optional<std::string> verify_against() override;
    std::optional<std::string> dat_path() override;
    std::optional<std::string> convert_target() override;
    std::optional<std::string> target_preset() override;
    std::optional<std::uint32_t> hunk_bytes() override;
    std::optional<std::string> chd_codecs() override;
    bool chd_best() override;
    std::optional<std::string> chd_parent() override;
    bool split_tracks() override;
    bool verify_after_converting() override;
    bool raw_edc_ecc() override;
    void complete(const std::string& done_message) override;

private:
    struct Channel;

    // Queues `call` after everything before it.
    void post(std::function<void(ConversionView&)> call);
    // Runs `call` on the GUI thread and waits for its answer; `fallback` once detached.
    template <typename R, typename Call>
    R ask(Call call, R fallback);
    void flush_if_due();

    ConversionView& target_;
    QPointer<QObject> context_;
    std::shared_ptr<Channel> channel_;
    std::atomic<bool> stop_{false};

    // Coalesced on the command's thread.
    std::array<std::optional<std::string>, 4> panes_;
    std::int64_t steps_ = 0;
    std::chrono::steady_clock::time_point last_flush_{};
};

// Runs one command at a time on a thread of its own over a ViewMarshal of
// `view`. Created and used on the GUI thread.
class CommandThread : public QObject {
    Q_OBJECT

public:
    explicit CommandThread(ConversionView& view, QObject* parent = nullptr);
    // Stops a command still running and waits for it; its questions are
    // answered No or Cancel, so its temporary outputs are removed.
    ~CommandThread() override;

    // Starts `body` with a ConversionContext over the marshal. `ended` runs
    // on the GUI thread once the command has returned and every view call it
    // made has reached the view. False when a command is running already.
    bool start(std::function<void(ConversionContext&)> body, std::function<void(Outcome)> ended);
    bool running() const { return running_; }
    // Asks the running command to stop: its pump_messages() turns false.
    void request_stop();
    bool stop_requested() const;
    // Returns once the running command has ended, the GUI answering all the
    // while (a local event loop); at once when none runs.
    void wait();

signals:
    void finished();

private:
    ConversionView& view_;
    std::unique_ptr<ViewMarshal> marshal_;
    std::thread thread_;
    bool running_ = false;
};

}  // namespace redisc
