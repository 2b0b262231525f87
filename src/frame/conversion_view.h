// What a conversion command sees of the window: the two input fields, the
// controls it enables and disables, the four status panes, the busy animation,
// the progress bar, the log list, message boxes, dialogs and option reads.
// The window, the console front end and the tests' recorder implement it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace redisc {

// Control ids of the main dialog.
enum class ControlId : int {
    Browse = 1,
    Exit = 2,
    FolderField = 1000,
    Iso2Iml = 1001,
    FileField = 1002,
    Redisc = 1005,
    Iso2Bin = 1012,
    ProgressPlaceholder = 1013,
    Bin2Iso = 1021,
    SoundList = 1022,
    ImlPathText = 1024,
    FullPath = 1025,
    RelativePath = 1026,
    Iso2Dax = 1029,
    Dax2Iso = 1030,
    CompressionLevel = 1031,
    CheckPostgap = 1032,
    Iso2Cso = 1033,
    Cso2Iso = 1034,
    AddPostgap = 1035,
    LogList = 1040,
    NcOption = 1041,
    BusyAnimation = 1042,
};

// The ten command buttons, in the order the window disables them.
inline constexpr ControlId kCommandButtons[] = {
    ControlId::Iso2Iml, ControlId::Redisc,  ControlId::Iso2Bin,      ControlId::Bin2Iso,
    ControlId::CheckPostgap, ControlId::Iso2Dax, ControlId::Dax2Iso, ControlId::Iso2Cso,
    ControlId::Cso2Iso, ControlId::AddPostgap,
};

enum class Pane : int { File = 0, Bytes = 1, Status = 2, Percent = 3 };

// Progress strip bitmaps.
enum class ProgressStrip : int { Blue = 186, Green = 187, Violet = 188, Pink = 189 };

// Why a message box is shown; the window shows both alike, the console
// prints failures to stderr and everything else to stdout.
enum class MessageKind { Info, Failure };

// The answer to an output whose final name already holds a file.
enum class ReplaceAnswer {
    Replace,  // go on; the file is replaced once the new one is whole
    Keep,     // the user said No: the command ends as a cancelled dialog does
    Refuse,   // not replaced without being told to (the command line without --force)
};

// The deflate engine of the compressing commands (iso2cso, iso2dax).
enum class Engine { Zlib, Libdeflate };

// REDISC_VERSION comes from the build (the VERSION file).
inline constexpr const char* kAppTitle = "zivu redisc " REDISC_VERSION;

class ConversionView {
public:
    virtual ~ConversionView() = default;

    // Input fields: the folder (ends with a separator) and the file name as the user gave it.
    virtual std::string folder_field() = 0;
    virtual std::string file_field() = 0;

    virtual void set_enabled(ControlId id, bool enabled) = 0;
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

    // Records that `input` writes `output` in this run. Another input that
    // claimed the same output before is returned: two inputs of one run never
    // share an output. The window runs one input at a time and claims nothing.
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
    // Converting commands: decode the output before it takes its name and
    // compare it with the input's content.
    virtual bool verify_after_converting() { return false; }

    // The completion: copy the controls into the option fields, play the chosen
    // sound, show the done message (with any sound note) and return once the
    // user has closed it.
    virtual void complete(const std::string& done_message) = 0;
};

}  // namespace redisc
