/*
 * Gives each fuzz process one temporary work folder, made on the first call to folder() and
 * removed at exit, where inputs are written and commands run. run() wraps test::run_command and
 * aborts through expect() when an ending breaks the window's promises, so libFuzzer keeps that
 * input. The game tree is written once per process, and clear_but_game_tree empties the folder
 * around it.
 */
#include "harness.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "support/folders.h"

namespace redisc::fuzz {

namespace fs = std::filesystem;

namespace {

std::string make_folder() {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit changes; the hard limit read back is left as it was.
    limit.rlim_cur = kMaxOutputBytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);

    // mkdtemp replaces the six X's in place, so the string's own buffer is passed and afterwards
    // holds the created name.
    std::string pattern = (fs::temp_directory_path() / "redisc-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    // The atexit handler cannot capture, so the path is kept in a static it can name; make_folder
    // runs once, through folder()'s static.
    static const std::string made = pattern;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(made, ignored);
    });
    return pattern + "/";
}

}  // namespace

const std::string& folder() {
    // The static is initialised once, so the folder and the file-size cap come from the first call
    // alone.
    static const std::string path = make_folder();
    return path;
}

void write_input(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = folder() + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    expect(f != nullptr, "cannot create the input file");
    // An empty input skips fwrite but still leaves an empty file.
    expect(size == 0 || std::fwrite(data, 1, size, f) == size, "cannot write the input file");
    expect(std::fclose(f) == 0, "cannot close the input file");
}

void clear(std::initializer_list<std::string> keep) {
    std::error_code ec;
    // Errors go to ec and are ignored, so a missing folder or an entry that cannot be removed
    // leaves the call silent; remove_all takes whole subfolders such as DATA.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder(), ec)) {
        const std::string name = entry.path().filename().string();
        bool kept = false;
        // Only top-level names are compared, so keeping "DATA" keeps everything under it.
        for (const std::string& k : keep) kept = kept || k == name;
        if (!kept) fs::remove_all(entry.path(), ec);
    }
}

Run run(void (*command)(ConversionContext&), const std::string& name,
        const std::function<void(RecordingView&)>& setup) {
    Run r = test::run_command(command, folder(), name, setup);
    expect(r.outcome != Outcome::Running, "the command returned without an ending");
    expect(r.outcome != Outcome::Failed || !r.view.messages.empty(), "a failure without a message");
    if (std::getenv("REDISC_FUZZ_VERBOSE") != nullptr) {
        // The outcome's integer value indexes these four names.
        static const char* const names[] = {"running", "completed", "failed", "cancelled"};
        std::fprintf(stderr, "%s: %s%s%s\n", name.c_str(), names[static_cast<int>(r.outcome)],
                     r.view.messages.empty() ? "" : ": ", r.view.messages.empty() ? "" : r.view.messages.back().c_str());
        // Only the exact value "2" adds the milestone list; any other value prints just the
        // outcome line.
        if (std::string(std::getenv("REDISC_FUZZ_VERBOSE")) == "2")
            for (const std::string& call : r.view.milestones()) std::fprintf(stderr, "  %s\n", call.c_str());
    }
    bool failure_shown = false;
    // rfind at position 0 tests only the "failure " prefix, marking a failure shown to the user.
    for (const std::string& call : r.view.calls) failure_shown = failure_shown || call.rfind("failure ", 0) == 0;
    expect(r.outcome != Outcome::Completed || !failure_shown, "a failure message, yet the command completed");
    expect(r.outcome == Outcome::Completed || r.view.done_message.empty(), "the done message, yet the command failed");
    expect(!r.view.busy, "the busy animation still runs");
    expect(r.view.enabled_state(Control::Browse), "Browse is left disabled");
    return r;
}

void expect(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

namespace {

void put(const std::string& name, const std::string& bytes) {
    // Parent folders are created first so nested names like DATA/SUB/X.TXT can be written.
    fs::create_directories(fs::path(folder() + name).parent_path());
    write_input(name, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

void make_game_tree() {
    // The tree is written only on the first call, so a clear() that removes it is not undone by
    // calling again.
    static const bool made = [] {
        put("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\r\nVER = 1.00\r\n");
        put("A2048.BIN", std::string(2048, 'A'));
        put("B2049.BIN", std::string(2049, 'B'));
        put("EMPTY.DAT", "");
        put("DATA/MOVIE.PSS", std::string(5000, 'M'));
        put("DATA/SUB/X.TXT", std::string(100, 'X'));
        return true;
    }();
    (void)made;
}

std::set<std::string> entries() { return test::names_in(folder()); }

void clear_but_game_tree() { clear({"SYSTEM.CNF", "A2048.BIN", "B2049.BIN", "EMPTY.DAT", "DATA"}); }

std::int64_t size_of(const std::string& name) {
    struct stat st;
    // stat follows symbolic links; any failure, not only a missing file, gives -1.
    if (::stat((folder() + name).c_str(), &st) != 0) return -1;
    return st.st_size;
}

}  // namespace redisc::fuzz
