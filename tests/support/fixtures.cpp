/*
 * Test helpers: a temporary folder from mkdtemp, emptied on destruction; whole-file reads, writes
 * and in-place patches; seeded byte patterns; ISO images from genisoimage or built by hand; and
 * objects that hold a mount or a file-size limit and undo it in their destructors.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "platform/sector.h"

namespace redisc::test {

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "redisc-test-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so the buffer becomes the folder's name.
    char* made = ::mkdtemp(templ.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore write permission on anything a test made read-only, so it can go.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The iterator never visits the root itself, so it gets its permission here; every error goes
    // to ec, so the destructor never throws.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string TempDir::folder() const { return path_.string() + "/"; }

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_text(const fs::path& path) {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

void patch(const fs::path& path, std::uint64_t offset, const Bytes& bytes) {
    // Opened for reading and writing without truncation, so the file must exist and the bytes
    // around the patch stay as they were.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void patch(const fs::path& path, std::uint64_t offset, const std::string& text) {
    patch(path, offset, Bytes(text.begin(), text.end()));
}

std::map<std::string, Bytes> snapshot(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
    return files;
}

Bytes pattern(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    std::mt19937 rng(seed);
    // Each draw of the seeded generator gives four bytes, lowest first; for size 6 a second draw
    // gives the last two bytes and its high half is dropped.
    for (std::size_t i = 0; i < size; i += 4) {
        std::uint32_t v = rng();
        for (std::size_t k = 0; k < 4 && i + k < size; ++k) out[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    return out;
}

std::string expand(std::string text, const std::string& dir) {
    // Replaces every five-character {dir}, searching again from the start after each replacement.
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
    return text;
}

void run(const std::string& command) {
    int status = std::system(command.c_str());
    // ASSERT_EQ marks the test failed and returns from run only; the caller goes on.
    ASSERT_EQ(status, 0) << "command failed: " << command;
}

void make_iso(const fs::path& tree, const fs::path& image, bool ps2_cd_marks) {
    run("genisoimage -quiet -o '" + image.string() + "' '" + tree.string() + "'");
    if (ps2_cd_marks) {
        patch(image, kCdXaMarkOffset, "CD-XA001");
        patch(image, kApplicationIdOffset, "PLAYSTATION");
        patch(image, kSystemIdCharOffset - 1, "PLAYSTATION");
    }
}

void make_plain_iso(const fs::path& image, std::uint32_t sectors, std::uint32_t volume_size) {
    Bytes bytes = pattern(static_cast<std::size_t>(sectors) * kSectorSize, sectors);
    // With 16 sectors or fewer the image is pattern only; otherwise volume_size is written as
    // given, so it may disagree with the file's real length.
    if (sectors > 16) {
        std::uint8_t* pvd = bytes.data() + kPvdOffset;
        std::fill(pvd, pvd + kSectorSize, 0);
        pvd[0] = 1;
        std::copy_n("CD001", 5, pvd + 1);
        put_u32_both(bytes.data() + kVolumeSizeOffset, volume_size);
        std::copy_n("PLAYSTATION", 11, bytes.data() + kApplicationIdOffset);
        std::copy_n("CD-XA001", 8, bytes.data() + kCdXaMarkOffset);
    }
    write_file(image, bytes);
}

Mount::~Mount() {
    // Only a mount that took hold set target_; MNT_DETACH unmounts lazily even while the mount is
    // in use.
    if (!target_.empty()) ::umount2(target_.c_str(), MNT_DETACH);
}

bool Mount::tmpfs(const fs::path& target, std::uint64_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) return refused();
    target_ = target;
    return true;
}

bool Mount::read_only_bind(const fs::path& folder) {
    // A bind mount cannot be made read-only by the call that creates it, so a remount follows;
    // target_ is set in between so the destructor undoes the bind even if the remount fails.
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return refused();
    target_ = folder;
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) return refused();
    return true;
}

bool Mount::refused() {
    // Must follow the failing call directly, before anything else can change errno.
    why_ = std::strerror(errno);
    return false;
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim;
    ::getrlimit(RLIMIT_FSIZE, &lim);
    // Only the soft limit changes; the old one is kept for the destructor, and the hard limit
    // stays as it was.
    old_soft_ = lim.rlim_cur;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit lim;
    ::getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = old_soft_;
    ::setrlimit(RLIMIT_FSIZE, &lim);
}

}  // namespace redisc::test
