// What a conversion command sees of the window: the two input fields, the
// phases it reports, the four status panes, the busy animation,
// the progress bar, the log list, message boxes, dialogs and option reads.
// The window, the console front end and the tests' recorder implement it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "compress/engine.h"
#include "frame/phase.h"

namespace redisc {

enum class Pane : int { File = 0, Bytes = 1, Status = 2, Percent = 3 };

// The colour of the progress bar's strip.
enum class ProgressStrip { Blue, Green, Violet, Pink };

// Why a message box is shown; the window shows both alike, the console
// prints failures to stderr and everything else to stdout.
enum class MessageKind { Info, Failure };

// The answer to an output whose final name already holds a file.
enum class ReplaceAnswer {
    Replace,  // go on; the file is replaced once the new one is whole
    Keep,     // the user said No: the command ends as a cancelled dialog does
    Refuse,   // not replaced without being told to (the command line without --force)
};

class ConversionView {
public:
    virtual ~ConversionView() = default;

    // Input fields: the folder (ends with a separator) and the file name as the user gave it.
    virtual std::string folder_field() = 0;
    virtual std::string file_field() = 0;

    // The command named `command` ("iso2cso") reached `phase`. The window
    // enables and disables its controls by it; other views ignore it.
    virtual void phase(std::string_view command, Phase phase) {}
    virtual void set_pane(Pane pane, const std::string& text) = 0;
    virtual void begin_busy() = 0;
    virtual void end_busy() = 0;
    virtual void progress_begin(std::int64_t total, ProgressStrip strip) = 0;
    virtual void progress_step() = 0;
    virtual void progress_fill(std::int64_t position) = 0;
    virtual void progress_end() = 0;
    // Lets the window repaint and answer input; false once a quit was asked for.
    virtual bool pump_messages() = 0;
    virtual void log_clear() = 0;
    virtual void log_line(const std::string& text) = 0;
    // `caption` empty: the program's own title.
    virtual void show_message(const std::string& text, MessageKind kind, const std::string& caption) = 0;
    // A message box with OK and Cancel; true for OK.
    virtual bool ask_ok_cancel(const std::string& text) = 0;
    virtual void accept_drops() = 0;

    // IML path mode: the text of static 1024 and the Full Path command, which
    // asks for a folder and stores it there (false when the user cancelled).
    virtual std::string iml_path_text() = 0;
    virtual void set_iml_path_text(const std::string& text) = 0;
    virtual bool run_full_path() = 0;
    // The IML save dialog: the chosen path, or nothing when cancelled.
    // `suggested_path` is where the IML goes by default (and where the
    // command line writes it).
    virtual std::optional<std::string> ask_iml_save_path(const std::string& suggested_path) = 0;

    // The path the user named for the command's output (the command line's
    // -o), in place of the name the command derives; nothing in the window.
    virtual std::optional<std::string> output_override() { return std::nullopt; }
    // The folder the user chose for outputs (with its trailing separator), in
    // place of the input's folder; nothing in the window.
    virtual std::optional<std::string> output_folder() { return std::nullopt; }

    // Records that `input` writes `output` in this run. Nothing when it may;
    // else the failure text: two inputs of one run never share an output, and
    // no output replaces a file another input of the run reads. The window
    // runs one input at a time and claims nothing.
    virtual std::optional<std::string> claim_output(const std::string& output, const std::string& input) {
        return std::nullopt;
    }

    // Asked before a command creates an output whose name holds a file already.
    virtual ReplaceAnswer confirm_replace(const std::string& path) = 0;

    virtual std::optional<int> compression_level() = 0;  // 1 to 9 (libdeflate: to 12)
    virtual std::optional<int> nc_option() = 0;          // 0 to 4
    // Worker threads of the compressing and decompressing loops; 0: one per
    // core, 1: all work on the command's thread.
    virtual unsigned worker_threads() { return 0; }
    virtual Engine compression_engine() { return Engine::Zlib; }

    // What the user asked of info and verify, and of the converting commands'
    // check of their output. The window asks only the last; the command line
    // answers all four from its options.
    // info, verify: one JSON object per input instead of one line per field.
    virtual bool wants_json() { return false; }
    // verify: the image whose decoded content each input must equal.
    virtual std::optional<std::string> verify_against() { return std::nullopt; }
    // verify: the disc-database DAT each input is looked up in.
    virtual std::optional<std::string> dat_path() { return std::nullopt; }
    // convert: the format to write ("cso"), or nothing to take it from the
    // extension of the output's name.
    virtual std::optional<std::string> convert_target() { return std::nullopt; }
    // convert: the player whose preset picks the format and its parameters;
    // check: the player to judge the input for (--for).
    virtual std::optional<std::string> target_preset() { return std::nullopt; }
    // convert: leave an input the player reads well as it is (--only-needed).
    virtual bool only_needed() { return false; }
    // CHD: bytes per hunk, and the codecs to choose from ("lzma,zlib");
    // nothing: the defaults.
    virtual std::optional<std::uint32_t> hunk_bytes() { return std::nullopt; }
    virtual std::optional<std::string> chd_codecs() { return std::nullopt; }
    virtual bool chd_best() { return false; }
    // The parent of a child CHD input, when it is not beside it.
    virtual std::optional<std::string> chd_parent() { return std::nullopt; }
    // chd2bin: one BIN per track rather than one for the disc.
    virtual bool split_tracks() { return false; }
    // Converting commands: decode the output before it takes its name and
    // compare it with the input's content.
    virtual bool verify_after_converting() { return false; }
    // Converting commands: remove the input once its output, verified as
    // above (asked or not), has taken its name.
    virtual bool removes_input() { return false; }
    // iso2bin: each raw sector's EDC and ECC computed, in place of the
    // constant filler.
    virtual bool raw_edc_ecc() { return false; }

    // The completion: copy the controls into the option fields, play the chosen
    // sound, show the done message (with any sound note) and return once the
    // user has closed it.
    virtual void complete(const std::string& done_message) = 0;
};

}  // namespace redisc
