// The system side of the platform layer, on the system it runs on: names
// outside ASCII, long paths, replacing and removing files others hold open,
// one file under two cases, free space, digests. Built and run on Linux and
// on Windows (under Wine from Debian); what one system cannot show is
// skipped there with its reason.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "platform/disk_space.h"
#include "platform/file.h"
#include "platform/native.h"
#include "platform/output_file.h"
#include "platform/path.h"

namespace redisc {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A fresh folder of the test's own under the system's temporary folder.
class Folder {
public:
    Folder() {
        std::random_device seed;
        path_ = (fs::temp_directory_path() / ("redisc-system-" + std::to_string(seed()))).string();
        fs::create_directory(path_);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    // The folder with a trailing separator, in UTF-8.
    std::string folder() const { return with_trailing_separator(path_); }

private:
    std::string path_;
};

Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 31 + seed * 7 + i / 251) & 0xFF);
    return b;
}

// Writes through an output, as every command does.
void write_output(const std::string& path, const Bytes& bytes) {
    OutputFile out = OutputFile::create(path);
    ASSERT_TRUE(out.is_open()) << path << ": " << out.error();
    ASSERT_TRUE(out.file().write(bytes.data(), bytes.size()));
    ASSERT_TRUE(out.commit()) << out.file().error();
}

Bytes read_whole(const std::string& path) {
    File f = File::open(path, File::Mode::Read);
    EXPECT_TRUE(f.is_open()) << path << ": " << last_open_error();
    Bytes b(static_cast<std::size_t>(f.size()));
    if (!b.empty()) {
        EXPECT_TRUE(f.read(b.data(), b.size())) << f.error();
    }
    return b;
}

#ifdef _WIN32
// Another program's hold on a file: opened with only the sharing given.
struct ForeignHold {
    HANDLE h;
    ForeignHold(const std::string& path, DWORD share)
        : h(CreateFileW(wide_path(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~ForeignHold() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
#endif

TEST(SystemFiles, NamesOutsideAsciiAreWrittenFoundAndReadBack) {
    Folder dir;
    // A title in Japanese, an accented Latin one, and one outside the BMP.
    for (const char* name : {"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 \xE3\x81\xAE\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x88\xE3\x83\xAB.iso",
                             "Pok\xC3\xA9mon \xC3\xA9t\xC3\xA9.cso", "\xF0\x9F\x8E\xAE.bin"}) {
        const std::string path = dir.folder() + name;
        const Bytes bytes = pattern(70000, static_cast<unsigned>(std::string(name).size()));
        write_output(path, bytes);
        EXPECT_EQ(read_whole(path), bytes) << name;
        // The folder lists the very name: not a name mangled by a code page.
        EXPECT_EQ(case_matches(path), std::vector<std::string>{path}) << name;
        const std::optional<FileStatus> st = file_status(path);
        ASSERT_TRUE(st) << name;
        EXPECT_EQ(st->kind, FileKind::Regular);
        EXPECT_EQ(st->size, bytes.size());
        EXPECT_TRUE(remove_file(path)) << system_error_text(last_system_error());
        EXPECT_FALSE(path_exists(path));
    }
}

TEST(SystemFiles, PathsPastTwoHundredSixtyCharactersWork) {
    Folder dir;
    const std::string folder = dir.folder() + std::string(150, 'f') + kNativeSeparator;
    fs::create_directory(fs::path(folder.substr(0, folder.size() - 1)));
    const std::string path = folder + std::string(140, 'n') + " \xC3\xA9.iso";
    ASSERT_GT(path.size(), 300u);
    const Bytes bytes = pattern(5000, 3);
    write_output(path, bytes);
    EXPECT_EQ(read_whole(path), bytes);
    ASSERT_TRUE(file_status(path));
    // A second output replaces it, still whole.
    const Bytes second = pattern(3000, 4);
    write_output(path, second);
    EXPECT_EQ(read_whole(path), second);
    EXPECT_TRUE(available_bytes(folder).has_value());
    EXPECT_TRUE(remove_file(path));
}

TEST(SystemFiles, AnUnfinishedOutputIsRemovedWhileStillOpen) {
    // What a stop (Ctrl-C, closing the console) does before the process ends.
    Folder dir;
    const std::string path = dir.folder() + "game.cso";
    OutputFile out = OutputFile::create(path);
    ASSERT_TRUE(out.is_open()) << out.error();
    const Bytes bytes = pattern(4096, 5);
    ASSERT_TRUE(out.file().write(bytes.data(), bytes.size()));
    ASSERT_TRUE(path_exists(out.temporary_path()));
    remove_unfinished_outputs();
    // The process then ends, closing its handles: on Windows a file removed
    // while open goes when its last handle closes.
    out.file().close();
    EXPECT_FALSE(path_exists(out.temporary_path()));
    EXPECT_FALSE(path_exists(path));
    out.discard();
}

TEST(SystemFiles, AnOutputHeldOpenElsewhereIsNotReplacedAndNothingIsLost) {
#ifndef _WIN32
    GTEST_SKIP() << "a file open in another program can be replaced on this system";
#else
    Folder dir;
    const std::string path = dir.folder() + "game.cso";
    const Bytes earlier = pattern(1000, 6);
    write_output(path, earlier);
    {
        const ForeignHold hold(path, FILE_SHARE_READ);
        ASSERT_NE(hold.h, INVALID_HANDLE_VALUE);
        OutputFile out = OutputFile::create(path);
        ASSERT_TRUE(out.is_open()) << out.error();
        const Bytes bytes = pattern(2000, 7);
        ASSERT_TRUE(out.file().write(bytes.data(), bytes.size()));
        EXPECT_FALSE(out.commit());
        EXPECT_EQ(out.file().error(), "the file is open in another program");
        EXPECT_FALSE(path_exists(out.temporary_path()));
    }
    EXPECT_EQ(read_whole(path), earlier);
#endif
}

TEST(SystemFiles, AFileOpenElsewhereIsNotRemovedAndTheReasonSaysSo) {
#ifndef _WIN32
    GTEST_SKIP() << "a file open in another program can be removed on this system";
#else
    Folder dir;
    const std::string path = dir.folder() + "game.iso";
    const Bytes bytes = pattern(1000, 8);
    write_output(path, bytes);
    {
        const ForeignHold hold(path, FILE_SHARE_READ);
        ASSERT_NE(hold.h, INVALID_HANDLE_VALUE);
        const std::optional<std::string> why = removal_refused(path);
        ASSERT_TRUE(why);
        EXPECT_EQ(*why, "the file is open in another program");
    }
    // One that lets others remove it holds nothing back.
    {
        const ForeignHold hold(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        EXPECT_FALSE(removal_refused(path));
    }
    EXPECT_FALSE(removal_refused(path));
    EXPECT_TRUE(remove_file(path));
    EXPECT_FALSE(path_exists(path));
#endif
}

TEST(SystemFiles, TwoNamesDifferingInCaseAreOneFileOnAFolderThatIgnoresCase) {
#ifndef _WIN32
    GTEST_SKIP() << "folders here tell case apart: two such names are two files";
#else
    Folder dir;
    write_output(dir.folder() + "Game.iso", pattern(100, 9));
    const std::string other = dir.folder() + "GAME.ISO";
    EXPECT_TRUE(same_file(dir.folder() + "Game.iso", other));
    EXPECT_EQ(file_id(dir.folder() + "Game.iso"), file_id(other));
    // The name the user gave is the file: no other spelling is looked up.
    EXPECT_EQ(resolve_existing(other), other);
    EXPECT_EQ(case_matches(other), std::vector<std::string>{dir.folder() + "Game.iso"});
#endif
}

TEST(SystemFiles, FreeSpaceAndFileSystemOfAFolder) {
    Folder dir;
    const std::optional<std::uint64_t> free = available_bytes(dir.folder());
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0u);
    const std::optional<VolumeInfo> volume = volume_info(dir.folder());
    ASSERT_TRUE(volume);
    EXPECT_FALSE(volume->type.empty());
    // The volume's mount point (a drive's root on Windows) holds the folder.
    const std::string canonical = fs::canonical(fs::path(dir.folder())).string();
    EXPECT_EQ(to_lower_ascii(canonical.substr(0, volume->mount_point.size())), to_lower_ascii(volume->mount_point))
        << canonical;
}

TEST(SystemFiles, DigestsOfKnownMessages) {
    struct Case {
        Digest::Kind kind;
        std::string message;
        const char* hex;
    } cases[] = {
        {Digest::Kind::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {Digest::Kind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {Digest::Kind::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {Digest::Kind::Sha1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        Digest d(c.kind);
        // Given in uneven parts, and twice: finish starts over.
        for (int round = 0; round < 2; ++round) {
            for (std::size_t at = 0; at < c.message.size(); at += 4097)
                d.update(c.message.data() + at, std::min<std::size_t>(4097, c.message.size() - at));
            std::string hex;
            for (std::uint8_t b : d.finish()) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
            EXPECT_EQ(hex, c.hex) << c.message.size() << " bytes, round " << round;
        }
    }
}

TEST(WindowsFileName, ReplacesWhatWindowsRefusesAndKeepsTheRest) {
    struct Case {
        const char* name;
        const char* allowed;
    } cases[] = {
        {"Game (Europe).cso", "Game (Europe).cso"},
        {"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 \xC3\xA9.iso", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 \xC3\xA9.iso"},
        {"Title: Part 2?.cso", "Title_ Part 2_.cso"},
        {"a<b>c\"d|e*f/g\\h.iso", "a_b_c_d_e_f_g_h.iso"},
        {"tab\there.iso", "tab_here.iso"},
        {"name. . ", "name"},
        {"...", "_"},
        {"CON.iso", "CON_.iso"},
        {"nul", "nul_"},
        {"Com1.cue.bin", "Com1_.cue.bin"},
        {"LPT9 .iso", "LPT9 _.iso"},
        {"COM10.iso", "COM10.iso"},
        {"CONSOLE.iso", "CONSOLE.iso"},
        {"AUXILIARY", "AUXILIARY"},
    };
    for (const Case& c : cases) EXPECT_EQ(windows_file_name(c.name), c.allowed) << c.name;
#ifdef _WIN32
    EXPECT_EQ(allowed_file_name("CON.iso"), "CON_.iso");
#else
    EXPECT_EQ(allowed_file_name("a:b?.iso"), "a:b?.iso");
#endif
}

TEST(SystemFiles, ErrorsReadInTheSameWordsOnEverySystem) {
    Folder dir;
    File missing = File::open(dir.folder() + "none.iso", File::Mode::Read);
    EXPECT_FALSE(missing.is_open());
    EXPECT_EQ(last_open_error(), "No such file or directory");
    File folder = File::open(dir.folder(), File::Mode::Read);
    EXPECT_FALSE(folder.is_open());
    EXPECT_EQ(last_open_error(), "Is a directory");
}

}  // namespace
}  // namespace redisc
