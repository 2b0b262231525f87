// What the command line does with inputs at the edges: files that are not
// what their command or their name says, partial sectors, FIFOs and devices,
// names at the length limit or with a quote, trailing junk. Every row runs
// the real redisc-cli as a child process, with a time limit, since a wrong
// answer here is often a process that never returns.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/output_file.h"
#include "platform/sector.h"
#include "support/fixtures.h"
#include "support/foreign.h"
#include "support/images.h"
#include "support/iso_tree.h"
#include "support/process.h"

namespace redisc {
namespace {

using test::Bytes;
using test::TempDir;
namespace fs = std::filesystem;

// Outcome of one child run. Both streams are read back from the files the child wrote, so they are
// there even for a child that had to be killed.
struct Ran {
    int status = -1;  // -1: still running after the limit, then killed
    std::string out;
    std::string err;
};

// Runs redisc-cli in `logs` (where its streams are captured); a child still
// running after the limit is killed and reported as hung.
Ran run_cli(const fs::path& logs, const std::vector<std::string>& args) {
    // The log folder has to exist before the child starts, because its captured streams are
    // written there.
    fs::create_directories(logs);
    const test::Child child = test::start_cli(args, logs);
    // The deadline is fixed once, before polling starts, so it bounds the whole run and not each
    // wait.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Ran ran;
    int status = 0;
    for (;;) {
        // With WNOHANG, waitpid returns 0 at once while the child lives. The loop can then check
        // the clock between polls instead of blocking forever on a child that hangs, for instance
        // on a FIFO it opened.
        const pid_t got = ::waitpid(child.pid, &status, WNOHANG);
        if (got == child.pid) {
            // Follows the shell convention: a normal exit gives its own status, a death by signal
            // gives 128 plus the signal number. A crash by SIGSEGV (11) reads as 139, so it is
            // never taken for the 0, 1 or 2 that rows expect.
            ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // Past the limit the child is killed, then reaped with a blocking waitpid so no zombie is
        // left. ran.status keeps its -1, which the test body reports as a hang.
        if (std::chrono::steady_clock::now() > limit) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, &status, 0);
            break;
        }
        // Five milliseconds between polls keeps the loop from spinning and adds little to each
        // row's time.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The streams are read only after the child is gone, so each file holds everything it wrote.
    ran.out = test::read_text(child.out);
    ran.err = test::read_text(child.err);
    return ran;
}

// Substring test used by every check on the child's output.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---------------------------------------------------------------------------
// Files of other tools, built from their formats' layouts

// A raw MODE2/2352 dump of `iso`: sync, address, mode 2, subheader, the 2048
// bytes of user data; EDC and ECC left zero (nothing here reads them).
Bytes raw_dump(const Bytes& iso) {
    Bytes out;
    // One raw sector per 2048-byte ISO sector, in order.
    for (std::size_t s = 0; s * kSectorSize < iso.size(); ++s) {
        Bytes sector(kRawSectorSize, 0);
        // Sync pattern: bytes 1 to 10 are 0xFF, and bytes 0 and 11 keep their zero.
        std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
        // CD addressing starts data at frame 150 (two seconds in), so sector 0 is 00:02:00.
        const std::uint64_t frame = s + 150;
        // Packs a two-digit value as BCD: 16 becomes 0x16, that is (1 << 4) | 6.
        auto bcd = [](std::uint64_t v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); };
        // Minutes, seconds and frames at 75 frames per second. Sector 16 is frame 166, written as
        // 00:02:16.
        sector[12] = bcd(frame / 75 / 60);
        sector[13] = bcd(frame / 75 % 60);
        sector[14] = bcd(frame % 75);
        sector[15] = 2;
        // The subheader at bytes 16 to 23 is four bytes written twice; only the submode copies at
        // 18 and 22 are set, the others stay zero.
        sector[18] = sector[22] = 0x08;  // form 1, data
        // The user data goes right after the subheader.
        std::copy_n(iso.begin() + static_cast<long>(s * kSectorSize), kSectorSize, sector.begin() + kRawUserDataOffset);
        out.insert(out.end(), sector.begin(), sector.end());
    }
    return out;
}

// A PSP image of `sectors` sectors whose primary descriptor records them.
Bytes psp_iso(const fs::path& scratch, std::uint32_t sectors) {
    // Built in the scratch folder and read back, so only the bytes reach the row's input folder.
    test::make_psp_iso(scratch / "psp.iso", sectors);
    return test::read_file(scratch / "psp.iso");
}

// ---------------------------------------------------------------------------
// The table

// Inputs live in `in`, the child's streams in `logs`.
struct Dirs {
    // Declared before in and logs, which are initialized from it in declaration order.
    TempDir dir;
    fs::path in = dir / "in";
    fs::path logs = dir / "logs";
    // Only in is made here; the log folder is made by run_cli.
    Dirs() { fs::create_directories(in); }
    // The absolute path string used both as the argument and inside the messages the rows expect.
    std::string at(const std::string& name) const { return (in / name).string(); }
};

struct Row {
    // Also becomes the gtest test name, so it holds only letters, digits and underscores.
    const char* name;  // the item and the case
    // Makes the inputs; returns the command line.
    std::function<std::vector<std::string>(Dirs&)> prepare;
    // Runs only when the child ended within the limit.
    std::function<void(Dirs&, const Ran&)> check;
};

// gtest prints this in failure messages instead of dumping the struct's raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Everything in `in` but the named files: what a command wrote.
std::set<std::string> others(const Dirs& d, std::set<std::string> inputs) {
    // Compared by file name only. The logs folder and the scratch copies sit beside in, not inside
    // it, so they never appear here.
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(d.in))
        if (!inputs.count(entry.path().filename().string())) found.insert(entry.path().filename().string());
    return found;
}

// 1. The postgap commands change only an ISO image. Each of these is refused,
// named with why, and left exactly as it was.
Row postgap_refusal(const char* name, const char* command, const char* file, Bytes (*make)(const fs::path&),
                    const char* why) {
    // The lambdas copy the pointer arguments. These point at string literals and at functions, so
    // they stay valid for the whole suite.
    return {name,
            [=](Dirs& d) {
                // Anything make builds along the way goes under d.dir, outside in.
                test::write_file(d.in / file, make(d.dir.path()));
                // A copy kept outside in, used for the byte-for-byte comparison after the run.
                test::write_file(d.dir / "before", test::read_file(d.in / file));
                return std::vector<std::string>{command, d.at(file)};
            },
            [=](Dirs& d, const Ran& r) {
                EXPECT_EQ(r.status, 1) << r.out << r.err;
                EXPECT_TRUE(has(r.err, d.at(file) + " is not an ISO image")) << r.err;
                EXPECT_TRUE(has(r.err, why)) << r.err;
                // Neither stream may carry the success text, even alongside the refusal.
                EXPECT_FALSE(has(r.out + r.err, "added postgap")) << r.out;
                // Byte-for-byte: add-postgap in particular must not have appended anything.
                EXPECT_TRUE(test::read_file(d.in / file) == test::read_file(d.dir / "before")) << "the file changed";
            }};
}

// A CSO version 1 with a 24-byte header, each 2048-byte block deflated raw.
Bytes a_cso(const fs::path& scratch) { return test::ciso_file(psp_iso(scratch, 40), {}); }
// A raw dump of a valid ISO. Its sector 16 user data sits at 16 × 2352 plus the header, not at
// byte 32768 where an ISO reader looks, so it gets the no-descriptor refusal.
Bytes a_bin(const fs::path& scratch) {
    test::make_plain_iso(scratch / "cd.iso", 40, 40);
    return raw_dump(test::read_file(scratch / "cd.iso"));
}
// Forty whole sectors of pattern bytes (seed 77). The size is aligned, so only the missing
// descriptor can refuse it.
Bytes random_bytes(const fs::path&) { return test::pattern(40 * kSectorSize, 77); }
// A valid ISO, descriptor included, plus 100 bytes of 0x55: 40 × 2048 + 100 = 82020 bytes. It is
// refused for its size alone.
Bytes unaligned_iso(const fs::path& scratch) {
    test::make_plain_iso(scratch / "cd.iso", 40, 40);
    Bytes iso = test::read_file(scratch / "cd.iso");
    iso.resize(iso.size() + 100, 0x55);
    return iso;
}

// Reasons each refusal row must find on standard error.
constexpr const char* kNoDescriptor = "no ISO 9660 primary volume descriptor at sector 16";
constexpr const char* kUnaligned = "not a whole number of 2048-byte sectors";

// 4. An ISO that ends 1000 bytes into its 21st sector.
constexpr std::uint32_t kWhole = 20;
// Also the count of junk bytes cut_bin appends after a clean dump.
constexpr std::size_t kPartial = 1000;

// The descriptor records 21 sectors. The bytes are then cut to 20 × 2048 + 1000 = 41960, leaving
// 1048 bytes of sector 20 (counting from 0) missing.
Bytes partial_iso(const fs::path& scratch) {
    test::make_plain_iso(scratch / "cd.iso", kWhole + 1, kWhole + 1);
    Bytes iso = test::read_file(scratch / "cd.iso");
    iso.resize(kWhole * kSectorSize + kPartial);
    return iso;
}

// A clean dump of 20 sectors and the same with `junk` bytes after its end.
Bytes clean_bin(const fs::path& scratch) {
    // Twenty whole sectors: 20 × 2352 = 47040 bytes.
    test::make_plain_iso(scratch / "cd.iso", kWhole, kWhole);
    return raw_dump(test::read_file(scratch / "cd.iso"));
}
// 47040 + 1000 = 48040 bytes, which is not a whole number of 2352-byte sectors.
Bytes cut_bin(const fs::path& scratch) {
    Bytes bin = clean_bin(scratch);
    const Bytes junk = test::pattern(kPartial, 5);
    bin.insert(bin.end(), junk.begin(), junk.end());
    return bin;
}

// 5. A CSO whose magic was damaged.
Bytes xiso_cso(const fs::path& scratch) {
    Bytes cso = a_cso(scratch);
    // Overwrites only the first four bytes, where the magic sits; the rest stays a valid CSO.
    std::memcpy(cso.data(), "XISO", 4);
    return cso;
}

// 7. A name of `bytes` bytes that begins with multibyte letters.
std::string long_title(std::size_t bytes) {
    // The two leading words start with two-byte letters, so the name is not plain ASCII. "Disc "
    // is then repeated until the length is reached.
    std::string title = "Ékran Ōkami ";
    while (title.size() < bytes) title += "Disc ";
    // The filler is ASCII, so cutting to exactly `bytes` never splits a letter. For 246, adding
    // ".iso" gives 250 bytes.
    title.resize(bytes);
    return title;
}

// 9. A FIFO under an image's name: nothing may open it.
std::vector<std::string> fifo_input(Dirs& d, const std::string& command, const std::string& name) {
    // Opening a FIFO for reading blocks until a writer opens it, and none ever does here. A
    // program that opens it hangs until the 30-second kill. If mkfifo fails, the failure is
    // recorded and the arguments are still returned.
    EXPECT_EQ(::mkfifo((d.in / name).c_str(), 0644), 0) << std::strerror(errno);
    return {command, d.at(name)};
}

Row fifo_row(const char* name, const char* command, const char* file) {
    return {name, [=](Dirs& d) { return fifo_input(d, command, file); },
            [=](Dirs& d, const Ran& r) {
                EXPECT_EQ(r.status, 1) << r.out << r.err;
                // The message must name the kind of file found, not just refuse.
                EXPECT_TRUE(has(r.err, d.at(file) + " is not a regular file (a FIFO)")) << r.err;
            }};
}

std::vector<Row> rows() {
    std::vector<Row> t;

    // 1
    for (const char* command : {"check-postgap", "add-postgap"}) {
        // The first letter tells check-postgap from add-postgap and picks the row name.
        const bool check = command[0] == 'c';
        t.push_back(postgap_refusal(check ? "item1_check_postgap_cso" : "item1_add_postgap_cso", command, "psp.cso",
                                    a_cso, kNoDescriptor));
        t.push_back(postgap_refusal(check ? "item1_check_postgap_bin" : "item1_add_postgap_bin", command, "game.bin",
                                    a_bin, kNoDescriptor));
        t.push_back(postgap_refusal(check ? "item1_check_postgap_random_bytes" : "item1_add_postgap_random_bytes",
                                    command, "noise.iso", random_bytes, kNoDescriptor));
        t.push_back(postgap_refusal(check ? "item1_check_postgap_unaligned_iso" : "item1_add_postgap_unaligned_iso",
                                    command, "cut.iso", unaligned_iso, kUnaligned));
    }
    for (const char* command : {"check-postgap", "add-postgap"}) {
        t.push_back({command[0] == 'c' ? "item1_check_postgap_dev_zero" : "item1_add_postgap_dev_zero",
                     [=](Dirs& d) {
                         // /dev/zero never ends, so reading it would not finish. The program has
                         // to look through the link and refuse the character device.
                         fs::create_symlink("/dev/zero", d.in / "zero.iso");
                         return std::vector<std::string>{command, d.at("zero.iso")};
                     },
                     [](Dirs& d, const Ran& r) {
                         EXPECT_EQ(r.status, 1) << r.out << r.err;
                         EXPECT_TRUE(has(r.err, d.at("zero.iso") + " is not a regular file (a character device)"))
                             << r.err;
                     }});
    }

    // 4
    t.push_back({"item4_iso2bin_pads_the_partial_last_sector_and_verifies",
                 [](Dirs& d) {
                     test::write_file(d.in / "cut.iso", partial_iso(d.dir.path()));
                     return std::vector<std::string>{"iso2bin", d.at("cut.iso"), "--verify"};
                 },
                 [](Dirs& d, const Ran& r) {
                     ASSERT_EQ(r.status, 0) << r.out << r.err;
                     // With the numbers here: "ends 1000 bytes into sector 20; 1048 zero bytes
                     // were added".
                     EXPECT_TRUE(has(r.err, d.at("cut.iso") + " ends " + std::to_string(kPartial) +
                                                " bytes into sector " + std::to_string(kWhole) + "; " +
                                                std::to_string(kSectorSize - kPartial) + " zero bytes were added"))
                         << r.err;
                     // --verify compared the result with its source and said so.
                     EXPECT_TRUE(has(r.err, "Verified ")) << r.err;
                     // 21 sectors of image, the volume size already counting them: no postgap.
                     const Bytes bin = test::read_file(d.in / "cut.bin");
                     const Bytes iso = test::read_file(d.in / "cut.iso");
                     ASSERT_EQ(bin.size(), (kWhole + 1) * kRawSectorSize);
                     // Start of the user data of raw sector 20, the one that was padded.
                     const std::uint8_t* last = bin.data() + kWhole * kRawSectorSize + kRawUserDataOffset;
                     // Its first 1000 bytes are exactly the tail of the cut image.
                     EXPECT_TRUE(std::equal(iso.begin() + kWhole * kSectorSize, iso.end(), last));
                     // The remaining 1048 bytes of that sector are the zero padding.
                     EXPECT_TRUE(std::all_of(last + kPartial, last + kSectorSize, [](auto b) { return b == 0; }));
                 }});
    t.push_back({"item4_bin2iso_says_the_dump_is_cut",
                 [](Dirs& d) {
                     test::write_file(d.in / "cut.bin", cut_bin(d.dir.path()));
                     return std::vector<std::string>{"bin2iso", d.at("cut.bin")};
                 },
                 [](Dirs& d, const Ran& r) {
                     ASSERT_EQ(r.status, 0) << r.out << r.err;
                     EXPECT_TRUE(has(r.err, d.at("cut.bin") + " ends inside sector " + std::to_string(kWhole) +
                                                " (a cut dump): its last " + std::to_string(kPartial) +
                                                " bytes are ignored"))
                         << r.err;
                     // The 1000 trailing bytes are dropped: 20 × 2048 = 40960 bytes.
                     EXPECT_EQ(fs::file_size(d.in / "new-cut.iso"), kWhole * kSectorSize);
                 }});
    t.push_back({"item4_info_names_a_cut_bin",
                 [](Dirs& d) {
                     test::write_file(d.in / "cut.bin", cut_bin(d.dir.path()));
                     return std::vector<std::string>{"info", d.at("cut.bin")};
                 },
                 [](Dirs&, const Ran& r) {
                     EXPECT_EQ(r.status, 0) << r.err;
                     // Anchored by line ends on both sides, so it has to be a field line of its
                     // own.
                     EXPECT_TRUE(has(r.out, "\ncut: " + std::to_string(kPartial) +
                                                " bytes past the last whole 2352-byte sector (a cut dump)\n"))
                         << r.out;
                 }});
    t.push_back({"item4_verify_names_a_cut_bin_beside_its_hashes",
                 [](Dirs& d) {
                     test::write_file(d.in / "cut.bin", cut_bin(d.dir.path()));
                     return std::vector<std::string>{"verify", "--json", d.at("cut.bin")};
                 },
                 [](Dirs& d, const Ran& r) {
                     EXPECT_EQ(r.status, 0) << r.err;
                     const nlohmann::json j = nlohmann::json::parse(r.out);
                     // size is the whole file with its junk: 48040 bytes.
                     EXPECT_EQ(j["size"], fs::file_size(d.in / "cut.bin"));
                     // Same text as the line info prints.
                     EXPECT_EQ(j["cut"], std::to_string(kPartial) +
                                             " bytes past the last whole 2352-byte sector (a cut dump)");
                 }});

    // 5
    struct Misnamed {
        const char* name;
        const char* command;
        const char* file;
        Bytes (*make)(const fs::path&);
        const char* found;
    };
    // For each case: the command, the file name whose extension is the claim, its maker, and what
    // the message must say was found instead.
    const Misnamed misnamed[] = {
        {"item5_verify_cso_with_damaged_magic", "verify", "psp.cso", xiso_cso, "it begins with \"XISO\""},
        {"item5_info_cso_with_damaged_magic", "info", "psp.cso", xiso_cso, "it begins with \"XISO\""},
        {"item5_verify_empty_cso", "verify", "empty.cso", [](const fs::path&) { return Bytes{}; }, "it is empty"},
        {"item5_info_empty_zso", "info", "empty.zso", [](const fs::path&) { return Bytes{}; }, "it is empty"},
        {"item5_verify_dax_holding_an_iso", "verify", "game.dax", [](const fs::path& s) { return psp_iso(s, 20); },
         "it holds an ISO 9660 image"},
        {"item5_info_cso_holding_a_bin", "info", "game.cso", a_bin, "it holds a raw BIN image"},
        {"item5_info_chd_holding_an_iso", "info", "game.chd", [](const fs::path& s) { return psp_iso(s, 20); },
         "it holds an ISO 9660 image"},
    };
    // m is copied into both lambdas; its pointers go to literals and functions, so they outlive
    // the loop.
    for (const Misnamed& m : misnamed) {
        t.push_back({m.name,
                     [m](Dirs& d) {
                         test::write_file(d.in / m.file, m.make(d.dir.path()));
                         return std::vector<std::string>{m.command, d.at(m.file)};
                     },
                     [m](Dirs& d, const Ran& r) {
                         EXPECT_EQ(r.status, 1) << r.out << r.err;
                         // The last three characters of the name are the claim. "game.dax" gives
                         // "dax" and "DAX", so the expected text is "…/game.dax: named .dax but
                         // not a DAX image: it holds an ISO 9660 image".
                         const std::string claimed = std::string(m.file).substr(std::string(m.file).size() - 3);
                         std::string upper = claimed;
                         for (char& c : upper) c = static_cast<char>(std::toupper(c));
                         EXPECT_TRUE(has(r.out + r.err, d.at(m.file) + ": named ." + claimed + " but not a " +
                                                            upper + " image: " + m.found))
                             << r.out << r.err;
                         // No hash on standard output: verify refused before hashing.
                         EXPECT_FALSE(has(r.out, "sha1")) << r.out;
                     }});
    }

    // 6
    t.push_back({"item6_hdd_space_reports_the_space_the_user_can_write",
                 [](Dirs& d) {
                     fs::create_directories(d.logs);
                     return std::vector<std::string>{"hdd-space"};
                 },
                 [](Dirs& d, const Ran& r) {
                     ASSERT_EQ(r.status, 0) << r.err;
                     struct statvfs st {};
                     // Measured on the same folder the child ran in.
                     ASSERT_EQ(::statvfs(d.logs.c_str(), &st), 0);
                     // f_bavail counts blocks open to unprivileged users, f_bfree also counts the
                     // reserved ones; both are in f_frsize units.
                     const std::uint64_t available = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
                     const std::uint64_t free = static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
                     // The figure follows ") = "; stoull reads the leading digits and stops at the
                     // first other character.
                     const std::size_t eq = r.out.find(") = ");
                     ASSERT_NE(eq, std::string::npos) << r.out;
                     const std::uint64_t shown = std::stoull(r.out.substr(eq + 4));
                     // Other writers move the figure a little; blocks kept for root are far more.
                     const std::uint64_t slack = 64ull << 20;
                     EXPECT_LE(shown, available + slack) << "free to root: " << free;
                     EXPECT_GE(shown + slack, available);
                 }});

    // 7
    for (const char* command : {"iso2bin", "iso2iml"}) {
        const std::string c = command;
        t.push_back({c == "iso2bin" ? "item7_iso2bin_long_name" : "item7_iso2iml_long_name",
                     [c](Dirs& d) {
                         // 246 bytes plus ".iso" is 250, and so are the .bin/.cue or .iml/.ims
                         // outputs, within a 255-byte name. A "." prefix and ".part" suffix around
                         // such a name would make 256.
                         const std::string title = long_title(246);
                         if (c == "iso2iml") {
                             test::make_game_tree(d.dir / "tree");
                             test::make_iso(d.dir / "tree", d.in / (title + ".iso"));
                         } else {
                             test::make_plain_iso(d.in / (title + ".iso"), 40, 40);
                         }
                         return std::vector<std::string>{c, d.at(title + ".iso")};
                     },
                     [c](Dirs& d, const Ran& r) {
                         ASSERT_EQ(r.status, 0) << r.out << r.err;
                         // long_title is deterministic, so the check rebuilds the same name.
                         const std::string title = long_title(246);
                         const std::set<std::string> outputs =
                             c == "iso2bin" ? std::set<std::string>{title + ".bin", title + ".cue"}
                                            : std::set<std::string>{title + ".iml", title + ".ims"};
                         // Both outputs in place and no temporary file left.
                         EXPECT_EQ(others(d, {title + ".iso"}), outputs);
                     }});
    }
    t.push_back({"item7_an_output_name_past_the_limit_is_too_long",
                 [](Dirs& d) {
                     test::write_file(d.in / "game.bin", clean_bin(d.dir.path()));
                     // 252 bytes plus ".iso" is 256, one past 255.
                     return std::vector<std::string>{"bin2iso", d.at("game.bin"), "-o", d.at(long_title(252) + ".iso")};
                 },
                 [](Dirs& d, const Ran& r) {
                     EXPECT_EQ(r.status, 1) << r.out;
                     EXPECT_TRUE(has(r.err, d.at(long_title(252) + ".iso") + ": the name is too long")) << r.err;
                     // The refusal leaves no file at all in the input folder.
                     EXPECT_EQ(others(d, {"game.bin"}), std::set<std::string>{});
                 }});

    // 9: every command that reads an input, and the files verify reads beside it.
    t.push_back(fifo_row("item9_info_fifo", "info", "game.iso"));
    t.push_back(fifo_row("item9_verify_fifo", "verify", "game.iso"));
    t.push_back(fifo_row("item9_iso2bin_fifo", "iso2bin", "game.iso"));
    t.push_back(fifo_row("item9_bin2iso_fifo", "bin2iso", "game.bin"));
    t.push_back(fifo_row("item9_iso2cso_fifo", "iso2cso", "game.iso"));
    t.push_back(fifo_row("item9_cso2iso_fifo", "cso2iso", "game.cso"));
    t.push_back(fifo_row("item9_iso2zso_fifo", "iso2zso", "game.iso"));
    t.push_back(fifo_row("item9_zso2iso_fifo", "zso2iso", "game.zso"));
    t.push_back(fifo_row("item9_iso2dax_fifo", "iso2dax", "game.iso"));
    t.push_back(fifo_row("item9_dax2iso_fifo", "dax2iso", "game.dax"));
    t.push_back(fifo_row("item9_iso2iml_fifo", "iso2iml", "game.iso"));
    t.push_back(fifo_row("item9_redisc_fifo", "redisc", "game.iml"));
    t.push_back(fifo_row("item9_check_postgap_fifo", "check-postgap", "game.iso"));
    t.push_back(fifo_row("item9_add_postgap_fifo", "add-postgap", "game.iso"));
    // Same device case as the postgap rows, through info.
    t.push_back({"item9_info_dev_zero",
                 [](Dirs& d) {
                     fs::create_symlink("/dev/zero", d.in / "zero.iso");
                     return std::vector<std::string>{"info", d.at("zero.iso")};
                 },
                 [](Dirs& d, const Ran& r) {
                     EXPECT_EQ(r.status, 1) << r.out << r.err;
                     EXPECT_TRUE(has(r.err, d.at("zero.iso") + " is not a regular file (a character device)")) << r.err;
                 }});
    // Both options make verify open a second file, so both must refuse a FIFO there.
    for (const char* option : {"--against", "--dat"}) {
        const std::string o = option;
        t.push_back({o == "--against" ? "item9_verify_against_a_fifo" : "item9_verify_dat_a_fifo",
                     [o](Dirs& d) {
                         test::write_file(d.in / "game.iso", psp_iso(d.dir.path(), 20));
                         // EXPECT rather than ASSERT, because this lambda returns a value.
                         EXPECT_EQ(::mkfifo((d.in / "other").c_str(), 0644), 0);
                         return std::vector<std::string>{"verify", d.at("game.iso"), o, d.at("other")};
                     },
                     [](Dirs& d, const Ran& r) {
                         EXPECT_EQ(r.status, 1) << r.out << r.err;
                         // This reference file's message takes a colon after the name, unlike the
                         // main input's.
                         EXPECT_TRUE(has(r.err, d.at("other") + ": not a regular file (a FIFO)")) << r.err;
                     }});
    }

    // 14
    t.push_back({"item14_against_a_bin_with_trailing_junk",
                 [](Dirs& d) {
                     test::write_file(d.in / "clean.bin", clean_bin(d.dir.path()));
                     // Same 20 sectors as clean.bin, plus the 1000 junk bytes.
                     test::write_file(d.in / "junk.bin", cut_bin(d.dir.path()));
                     return std::vector<std::string>{"verify", d.at("clean.bin"), "--against", d.at("junk.bin")};
                 },
                 [](Dirs& d, const Ran& r) {
                     // Exit 1 means they differ. Sector 20 is where only junk.bin has bytes.
                     EXPECT_EQ(r.status, 1) << r.out << r.err;
                     EXPECT_TRUE(has(r.out, d.at("clean.bin") + ": differs from " + d.at("junk.bin") + " at sector " +
                                                std::to_string(kWhole) + " (" + d.at("junk.bin") + " has " +
                                                std::to_string(kPartial) +
                                                " bytes past its last whole 2352-byte sector)"))
                         << r.out;
                 }});
    t.push_back({"item14_a_bin_with_trailing_junk_against_the_clean_one",
                 [](Dirs& d) {
                     test::write_file(d.in / "clean.bin", clean_bin(d.dir.path()));
                     test::write_file(d.in / "junk.bin", cut_bin(d.dir.path()));
                     return std::vector<std::string>{"verify", "--json", d.at("junk.bin"), "--against",
                                                     d.at("clean.bin")};
                 },
                 [](Dirs&, const Ran& r) {
                     EXPECT_EQ(r.status, 1) << r.out << r.err;
                     const nlohmann::json j = nlohmann::json::parse(r.out);
                     EXPECT_EQ(j["same"], false);
                     // The first difference is sector 20 whichever side carries the junk.
                     EXPECT_EQ(j["first_difference"], kWhole);
                 }});

    // 15
    t.push_back({"item15_iso2bin_refuses_a_quote_the_cue_cannot_hold",
                 [](Dirs& d) {
                     // The quotes are part of the file name. A CUE FILE line wraps the name in
                     // quotes, so a name holding one cannot be written there.
                     test::make_plain_iso(d.in / "Say \"Hi\" 2.iso", 30, 30);
                     return std::vector<std::string>{"iso2bin", d.at("Say \"Hi\" 2.iso")};
                 },
                 [](Dirs& d, const Ran& r) {
                     EXPECT_EQ(r.status, 1) << r.out << r.err;
                     EXPECT_TRUE(has(r.err, d.at("Say \"Hi\" 2.bin") + ": a CUE sheet cannot name a file whose name "
                                                                       "holds a quote (\")"))
                         << r.err;
                     // Nothing is written, not even the .bin.
                     EXPECT_EQ(others(d, {"Say \"Hi\" 2.iso"}), std::set<std::string>{});
                 }});
    return t;
}

class EdgesInputs : public ::testing::TestWithParam<Row> {};

TEST_P(EdgesInputs, ThroughTheCommandLine) {
    const Row& row = GetParam();
    Dirs d;
    // prepare writes the inputs and returns the arguments.
    const std::vector<std::string> args = row.prepare(d);
    // Skips running the program when making the inputs hit a fatal failure.
    if (HasFatalFailure()) return;
    const Ran ran = run_cli(d.logs, args);
    // -1 only when run_cli killed the child; the row's checks are then skipped.
    ASSERT_NE(ran.status, -1) << "still running after 30 s: " << ran.err;
    row.check(d, ran);
}

// ValuesIn copies the table once. Row names become test names, so they must be unique.
INSTANTIATE_TEST_SUITE_P(Items, EdgesInputs, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Whole UTF-8 sequences only.
bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Lead-byte classes: 0xxxxxxx is 1 byte, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A
        // continuation byte or any other form in lead position gives 0.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A sequence that runs past the end is a letter cut in two.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// 7. The temporary name of an output whose name is near the limit stays
// within it, stays ours, keeps whole letters, and tells two such outputs apart.
TEST(EdgesTemporaryNames, StayWithinTheLimitAndApart) {
    // Sixty two-byte letters, 120 bytes in all.
    std::string letters;
    while (letters.size() < 120) letters += "Ō";
    // Name a is 120 + 8 + 120 + 4 = 252 bytes. With a "." and ".part" it would be 258, with
    // ".part.keep.part" 268, both past 255. The two names differ only in their middle digit.
    const std::string a = "/games/" + letters + " Disc 1 " + letters + ".cue";
    const std::string b = "/games/" + letters + " Disc 2 " + letters + ".cue";
    for (const std::string& final_path : {a, b}) {
        for (const char* suffix : {".part", ".part.keep.part"}) {
            const std::string temp = temporary_output_path(final_path, suffix);
            // The file name alone, after the last slash.
            const std::string name = temp.substr(temp.rfind('/') + 1);
            EXPECT_LE(name.size(), 255u) << name;
            // Same folder, and a leading dot.
            EXPECT_EQ(temp.substr(0, 8), "/games/.");
            EXPECT_TRUE(is_temporary_output_name(name)) << name;
            EXPECT_TRUE(valid_utf8(name)) << name;
            // Bytes 1 to 20, the first ten letters, survive right after the dot.
            EXPECT_EQ(name.substr(1, 20), letters.substr(0, 20));
            // The extension stays, so the name still says what it holds.
            EXPECT_TRUE(has(name, ".cue" + std::string(suffix))) << name;
        }
    }
    // Shortening must keep the middle digit's difference, or two outputs would share one temporary
    // file.
    EXPECT_NE(temporary_output_path(a), temporary_output_path(b));
    // A short name is only wrapped: a dot before it and ".part" after it.
    EXPECT_EQ(temporary_output_path("/games/short.cue"), "/games/.short.cue.part");
}

}  // namespace
}  // namespace redisc
