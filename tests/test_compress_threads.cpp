// The compressing and decompressing commands on worker threads: the same
// bytes and the same view calls for any number of workers, a failure in a
// worker reported at its block as on one thread, workers joined on every
// way out; and the libdeflate engine, whose files plain zlib reads.
#include <dirent.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "formats/compress_commands.h"
#include "inspect/inspect.h"
#include "frame/conversion_context.h"
#include "platform/sector.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/recording_view.h"

namespace redisc {
namespace {

using test::Bytes;
using test::TempDir;
namespace fs = std::filesystem;
using Command = void (*)(ConversionContext&);

// Declared here because ThreadedView::pump_messages samples the thread count, but the function is
// defined after image().
int threads_of_process();

// A RecordingView whose worker count and engine are plain fields, so each run can set them before
// the command starts.
class ThreadedView : public RecordingView {
public:
    using RecordingView::RecordingView;
    unsigned worker_threads() override { return threads; }
    Engine compression_engine() override { return engine; }
    // Counts the process's threads now and then while the command runs.
    bool pump_messages() override {
        // Samples only when the inherited pump counter is a multiple of 64, and keeps the largest
        // count seen during the run.
        if (pumps % 64 == 0) most_threads = std::max(most_threads, threads_of_process());
        return RecordingView::pump_messages();
    }
    unsigned threads = 1;
    Engine engine = Engine::Zlib;
    int most_threads = 0;
};

// What a run leaves behind: the view's recorded calls and messages, the context's outcome, and the
// peak thread count.
struct RunResult {
    std::vector<std::string> calls;
    std::vector<std::string> messages;
    Outcome outcome;
    int most_threads;
};

RunResult run(Command command, const TempDir& dir, const std::string& file, unsigned threads,
        const std::function<void(ThreadedView&)>& setup = {}) {
    // threads is set before setup, so a setup lambda can still change it along with level, engine
    // and the other view fields.
    ThreadedView view(dir.folder(), file);
    view.threads = threads;
    if (setup) setup(view);
    ConversionContext ctx(view);
    install_output_verifier(ctx);
    command(ctx);
    return {view.calls, view.messages, ctx.outcome(), view.most_threads};
}

// A PSP image of mixed sectors: zeros, text, noise, and word salad.
Bytes image(std::size_t sectors) {
    Bytes out = test::pattern(sectors * 2048, 21);
    const char* words[] = {"alpha ", "beta ", "gamma ", "disc ", "sector ", "psp "};
    for (std::size_t s = 0; s < sectors; ++s) {
        std::uint8_t* p = out.data() + s * 2048;
        // Sectors take turns by index modulo 4: 0 is zeros, 1 is words, 2 and 3 keep the noise.
        if (s % 4 == 0) std::memset(p, 0, 2048);
        if (s % 4 == 1)
            for (std::size_t i = 0, w = s; i < 2048; ++w)
                for (const char* c = words[(w * 7 + i) % 6]; *c && i < 2048; ++c) p[i++] = static_cast<std::uint8_t>(*c);
    }
    std::memcpy(out.data() + kApplicationIdOffset, "PSP GAME", 8);
    // For 700 sectors this leaves 1433300 bytes: a last CSO block of 1748 bytes and a last DAX
    // frame of 7892 bytes.
    out.resize(out.size() - 300);  // a partial last block and frame
    return out;
}

// Counts this process's threads as the entries of /proc/self/task, skipping "." and "..". It
// returns 0 if the directory cannot be opened.
int threads_of_process() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

// Every command, its input and output, on 1 and on several workers.
TEST(CompressThreads, AnyNumberOfWorkersGivesTheSameBytesAndTheSameViewCalls) {
    struct Case {
        const char* name;
        Command command;
        const char* input;
        const char* output;
        std::function<void(ThreadedView&)> setup;
    } cases[] = {
        {"iso2cso 9", iso2cso, "game.iso", "game.cso", {}},
        {"iso2cso 1", iso2cso, "game.iso", "game.cso", [](ThreadedView& v) { v.level = 1; }},
        {"iso2cso libdeflate 12", iso2cso, "game.iso", "game.cso",
         [](ThreadedView& v) { v.level = 12; v.engine = Engine::Libdeflate; }},
        {"cso2iso", cso2iso, "game.cso", "new-game.iso", {}},
        {"iso2zso", iso2zso, "game.iso", "game.zso", {}},
        {"zso2iso", zso2iso, "game.zso", "new-game.iso", {}},
        {"iso2dax nc 0", iso2dax, "game.iso", "game.dax", {}},
        {"iso2dax nc 1", iso2dax, "game.iso", "game.dax", [](ThreadedView& v) { v.nc = 1; }},
        {"iso2dax nc 1 libdeflate", iso2dax, "game.iso", "game.dax",
         [](ThreadedView& v) { v.nc = 1; v.level = 10; v.engine = Engine::Libdeflate; }},
        {"dax2iso", dax2iso, "game.dax", "new-game.iso", {}},
    };
    TempDir dir;
    const Bytes iso = image(700);
    test::write_file(dir / "game.iso", iso);
    const int threads_before = threads_of_process();
    for (const Case& c : cases) {
        Bytes first;
        RunResult one;
        // The 1-worker run is the reference. The other counts must match its bytes and its calls,
        // and must show their workers alive during the run.
        for (unsigned threads : {1u, 2u, 3u, 7u}) {
            // Removes the previous run's output, so the output read next comes from this run.
            fs::remove(dir / c.output);
            RunResult r = run(c.command, dir, c.input, threads, c.setup);
            ASSERT_EQ(r.outcome, Outcome::Completed) << c.name << " " << threads << ": " << r.messages.at(0);
            const Bytes out = test::read_file(dir / c.output);
            if (threads == 1) {
                first = out;
                one = r;
                continue;
            }
            EXPECT_TRUE(out == first) << c.name << ": " << threads << " workers wrote other bytes";
            // The peak seen while pumping must exceed the baseline by at least the requested
            // workers, which shows they really ran at the same time.
            EXPECT_GE(r.most_threads, threads_before + static_cast<int>(threads)) << c.name << ": workers running";
            EXPECT_EQ(r.calls, one.calls) << c.name << ": " << threads << " workers";
        }
        // Only the decompressing rows write new-game.iso, and their output must equal the original
        // image.
        if (c.output == std::string("new-game.iso")) { EXPECT_TRUE(first == iso) << c.name; }
    }
}

// A damaged block in the middle: every worker count stops at it with the
// same message and the same calls, and no worker is left running.
TEST(CompressThreads, AFailureInAWorkerEndsAtItsBlockAndTheWorkersAreJoined) {
    TempDir dir;
    test::write_file(dir / "game.iso", image(900));
    ASSERT_EQ(run(iso2cso, dir, "game.iso", 1).outcome, Outcome::Completed);
    Bytes cso = test::read_file(dir / "game.cso");
    // The index starts at byte 24. Masking the top bit of entry 500 gives its offset. Block 500 is
    // a zero sector (500 % 4 == 0), so it was deflated rather than stored.
    const std::uint32_t at = get_u32_le(cso.data() + 24 + 4 * 500) & 0x7FFFFFFFu;  // block 500: zeros, deflated
    // Overwrites the first 4 bytes of that block's deflate data with 0xFF.
    std::memset(cso.data() + at, 0xFF, 4);
    test::write_file(dir / "bad.cso", cso);
    const int threads_before = threads_of_process();
    RunResult one = run(cso2iso, dir, "bad.cso", 1);
    ASSERT_EQ(one.messages,
              std::vector<std::string>{"Code 1108-inflate : invalid block type\nBlock 500 of " + dir.folder() + "bad.cso\n"});
    for (unsigned threads : {2u, 5u}) {
        RunResult r = run(cso2iso, dir, "bad.cso", threads);
        EXPECT_EQ(r.messages, one.messages) << threads;
        EXPECT_EQ(r.calls, one.calls) << threads;
        // Checked after the command returns: the thread count is back to its value from before, so
        // every worker was joined on the failure path.
        EXPECT_EQ(threads_of_process(), threads_before) << threads;
        EXPECT_FALSE(fs::exists(dir / "new-bad.iso"));
    }
    // A quit in the middle of the loop: cancelled at once, the workers gone.
    for (Command command : {iso2cso, cso2iso, iso2dax}) {
        const char* input = command == cso2iso ? "game.cso" : "game.iso";
        // quit_after_pumps ends the run after 150 pumps, while 4 workers are busy. The command
        // must report Cancelled and leave no worker thread behind.
        RunResult r = run(command, dir, input, 4, [](ThreadedView& v) { v.quit_after_pumps = 150; });
        EXPECT_EQ(r.outcome, Outcome::Cancelled);
        EXPECT_EQ(threads_of_process(), threads_before);
    }
}

// verify, --against and a converting command's --verify decode on the
// threads the user chose: none beside the hashing with one, more with more;
// the answers are the same.
TEST(CompressThreads, VerifyAndItsComparisonsDecodeOnTheChosenThreads) {
    TempDir dir;
    test::write_file(dir / "game.iso", image(3000));
    ASSERT_EQ(run(iso2cso, dir, "game.iso", 1).outcome, Outcome::Completed);
    ASSERT_EQ(run(iso2zso, dir, "game.iso", 1).outcome, Outcome::Completed);
    // The first setup verifies the CSO alone. The second also compares it against the ZSO made
    // from the same image.
    const std::function<void(ThreadedView&)> setups[] = {
        {},
        [&](ThreadedView& v) { v.against = (dir / "game.zso").string(); },
    };
    for (const auto& setup : setups) {
        RunResult one = run(verify, dir, "game.cso", 1, setup);
        RunResult five = run(verify, dir, "game.cso", 5, setup);
        ASSERT_EQ(one.outcome, Outcome::Completed) << one.messages.at(0);
        ASSERT_EQ(five.outcome, Outcome::Completed) << five.messages.at(0);
        EXPECT_EQ(five.messages, one.messages);
        // Five workers must raise the peak by at least four threads over the one-worker run, while
        // the messages stay identical.
        EXPECT_GE(five.most_threads, one.most_threads + 4);
    }
    fs::remove(dir / "game.cso");
    // The converting command's own verification is measured the same way. game.cso is removed
    // before each run so each one writes it anew.
    RunResult one = run(iso2cso, dir, "game.iso", 1, [](ThreadedView& v) { v.verify = true; });
    ASSERT_EQ(one.outcome, Outcome::Completed);
    fs::remove(dir / "game.cso");
    RunResult five = run(iso2cso, dir, "game.iso", 5, [](ThreadedView& v) { v.verify = true; });
    ASSERT_EQ(five.outcome, Outcome::Completed);
    EXPECT_GE(five.most_threads, one.most_threads + 4);
}

// Under a small address-space limit many workers cannot all be had: the
// program never aborts; a command either completes with the right bytes or
// fails with a text naming its input and leaves no temporary file.
TEST(CompressThreads, ManyWorkersUnderAMemoryLimitCompleteOrFailCleanly) {
    if (test::cli_sanitized()) GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
    TempDir dir;
    const Bytes iso = image(3000);
    test::write_file(dir / "game.iso", iso);
    ASSERT_EQ(run(iso2cso, dir, "game.iso", 1).outcome, Outcome::Completed);
    struct Case {
        std::string args;
        const char* output;
    } cases[] = {
        {"iso2cso game.iso -o t.cso", "t.cso"},
        {"iso2dax game.iso -o t.dax", "t.dax"},
        {"iso2zso game.iso -o t.zso", "t.zso"},
        {"cso2iso game.cso -o t.iso --verify", "t.iso"},
        {"verify game.cso --against game.iso", nullptr},
    };
    for (const Case& c : cases) {
        // The shell limits virtual memory to 409600 KiB for the program alone. The program runs
        // with -t 64 and -q, and its stdout and stderr go to files in dir.
        const std::string command = "cd '" + dir.path().string() + "' && ulimit -v 409600 && '" + test::cli_path() +
                                    "' " + c.args + " -t 64 -q >out.txt 2>err.txt";
        const int status = std::system(("bash -c \"" + command + "\"").c_str());
        // WIFEXITED is false if the program was ended by a signal, such as an abort.
        ASSERT_TRUE(WIFEXITED(status)) << c.args;
        const int code = WEXITSTATUS(status);
        const std::string err = test::read_text(dir / "err.txt");
        EXPECT_TRUE(code == 0 || code == 1) << c.args << ": exit " << code << "\n" << err;
        // A failure's text must name the input, as the folder path followed by game.
        if (code == 1) { EXPECT_NE(err.find(dir.folder() + "game."), std::string::npos) << c.args << ": " << err; }
        // "terminate" in stderr would be the C++ runtime's report of an uncaught exception.
        EXPECT_EQ(err.find("terminate"), std::string::npos) << err;
        if (c.output) {
            // The temporary name checked is "." + output + ".part" in the same folder.
            EXPECT_FALSE(fs::exists(dir / (std::string(".") + c.output + ".part"))) << c.args;
            if (code == 0 && std::string(c.output) == "t.iso") { EXPECT_TRUE(test::read_file(dir / "t.iso") == iso); }
            fs::remove(dir / c.output);
        }
    }
}

// Plain zlib reads what libdeflate writes: every CSO block inflates to its
// 2048 bytes, every DAX frame uncompresses to its frame; our readers give
// the image back.
TEST(CompressThreads, LibdeflateFilesAreReadByPlainZlibAndByOurReaders) {
    TempDir dir;
    const Bytes iso = image(300);
    test::write_file(dir / "game.iso", iso);
    Bytes padded = iso;
    // CSO blocks are whole 2048-byte sectors, so the last block is compared against the image
    // padded with zeros: 614100 bytes become 614400, which is 300 blocks.
    padded.resize((iso.size() + 2047) / 2048 * 2048, 0);
    for (int level : {1, 6, 12}) {
        auto libdeflate = [level](ThreadedView& v) {
            v.level = level;
            v.engine = Engine::Libdeflate;
        };
        fs::remove(dir / "game.cso");
        ASSERT_EQ(run(iso2cso, dir, "game.iso", 2, libdeflate).outcome, Outcome::Completed);
        const Bytes cso = test::read_file(dir / "game.cso");
        const std::size_t blocks = padded.size() / 2048;
        for (std::size_t j = 0; j < blocks; ++j) {
            // Index entry j is at 24 + 4 * j. Its top bit marks a stored block. The next entry's
            // offset, masked, is where block j's data ends.
            const std::uint32_t e = get_u32_le(cso.data() + 24 + 4 * j);
            const std::uint32_t next = get_u32_le(cso.data() + 28 + 4 * j) & 0x7FFFFFFFu;
            Bytes block(2048);
            if (e >> 31) {
                std::memcpy(block.data(), cso.data() + (e & 0x7FFFFFFFu), 2048);
            } else {
                z_stream s{};
                // Window bits of -15 make zlib read raw deflate with no zlib header, as the CSO
                // blocks are written.
                ASSERT_EQ(inflateInit2(&s, -15), Z_OK);
                s.next_in = const_cast<Bytef*>(cso.data() + e);
                s.avail_in = next - e;
                s.next_out = block.data();
                s.avail_out = 2048;
                // Z_STREAM_END together with avail_out of 0 means the block inflated to exactly
                // 2048 bytes in one call.
                EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END) << "level " << level << " block " << j;
                EXPECT_EQ(s.avail_out, 0u);
                inflateEnd(&s);
            }
            ASSERT_EQ(0, std::memcmp(block.data(), padded.data() + j * 2048, 2048)) << "level " << level << " block " << j;
        }
        fs::remove(dir / "new-game.iso");
        ASSERT_EQ(run(cso2iso, dir, "game.cso", 2).outcome, Outcome::Completed);
        EXPECT_TRUE(test::read_file(dir / "new-game.iso") == iso);

        fs::remove(dir / "game.dax");
        ASSERT_EQ(run(iso2dax, dir, "game.iso", 2, libdeflate).outcome, Outcome::Completed);
        const Bytes dax = test::read_file(dir / "game.dax");
        // Rounds up, so 614100 bytes give 75 frames, the last holding 614100 - 74 * 8192 = 7892
        // bytes.
        const std::size_t frames = (iso.size() + 8191) / 8192;
        for (std::size_t j = 0; j < frames; ++j) {
            Bytes frame(8192);
            uLongf len = frame.size();
            // Frame offsets are 32-bit values from byte 32. The 16-bit lengths follow that table.
            // uncompress expects the zlib wrapper around each frame.
            ASSERT_EQ(uncompress(frame.data(), &len, dax.data() + get_u32_le(dax.data() + 32 + 4 * j),
                                 get_u16_le(dax.data() + 32 + 4 * frames + 2 * j)),
                      Z_OK);
            const std::size_t want = std::min<std::size_t>(8192, iso.size() - j * 8192);
            ASSERT_EQ(len, want);
            ASSERT_EQ(0, std::memcmp(frame.data(), iso.data() + j * 8192, want)) << "frame " << j;
        }
        fs::remove(dir / "new-game.iso");
        ASSERT_EQ(run(dax2iso, dir, "game.dax", 2).outcome, Outcome::Completed);
        EXPECT_TRUE(test::read_file(dir / "new-game.iso") == iso);
    }
}

}  // namespace
}  // namespace redisc
