// What every fuzz target shares: a private work folder for the process, the
// fuzzer's bytes written there as the command's input, one command run on a
// RecordingView, and the checks every run must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>

#include "frame/conversion_context.h"
#include "support/recording_view.h"

namespace redisc::fuzz {

// The process's work folder, with a trailing separator; made on first use
// (under TMPDIR when set) and removed when the process exits. The first call
// also caps the size of any file the process writes (see kMaxOutputBytes).
const std::string& folder();

// A file no command run may grow past: a damaged header may name gigabytes of
// output, and a write past the cap fails like a full disk (the command must
// then report the failure).
inline constexpr std::uint64_t kMaxOutputBytes = 64u << 20;

void write_input(const std::string& name, const std::uint8_t* data, std::size_t size);

// Removes every entry of the work folder but the listed names.
void clear(std::initializer_list<std::string> keep = {});

struct Run {
    RecordingView view;
    Outcome outcome;
};
// Runs `command` on the file `name` of the work folder and checks what every
// command owes its user: it ended (done, failed or cancelled), a failure came
// with a message, and the window is back at rest. A broken promise aborts, so
// libFuzzer keeps the input. With REDISC_FUZZ_VERBOSE set, each run prints
// its outcome and last message; set to 2, every call but the per-unit ones.
Run run(void (*command)(ConversionContext&), const std::string& name,
        const std::function<void(RecordingView&)>& setup = {});

// Aborts with `what` when `ok` is false.
void expect(bool ok, const char* what);

// The small extracted game tree the IML seeds list (fuzz/make_seeds.sh makes
// the same), written into the work folder on the first call.
void make_game_tree();
// Removes every entry of the work folder but the game tree.
void clear_but_game_tree();

// The names in the work folder.
std::set<std::string> entries();

// Size of a file of the work folder, or -1 when it does not exist.
std::int64_t size_of(const std::string& name);

}  // namespace redisc::fuzz
