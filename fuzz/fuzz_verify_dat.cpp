// A fuzzed disc-database DAT, parsed and used by verify --dat on a small
// image whose size and hashes are computed here with zlib and OpenSSL alone.
// A DAT in neither layout (Logiqx XML, clrmamepro text), damaged, or holding
// no rom with a size, is refused with a message naming it before the image
// is read; otherwise every rom keeps the game's name and its hashes in lower
// case, and the image matches exactly when some rom gives its size, at least
// one hash and no hash that differs: then verify completes naming that rom's
// game first (the image names no game to put another first), else it fails
// with "no match". Nothing is written beside the image or the DAT.
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "inspect/dat.h"
#include "inspect/inspect.h"

using namespace redisc;

namespace {

constexpr std::size_t kImageBytes = 4 * 2048;

std::string hex(const unsigned char* p, std::size_t n) {
    std::string s;
    char two[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", p[i]);
        s += two;
    }
    return s;
}

std::string digest(const EVP_MD* md, const std::vector<std::uint8_t>& bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    fuzz::expect(EVP_Digest(bytes.data(), bytes.size(), out, &n, md, nullptr) == 1, "EVP_Digest failed");
    return hex(out, n);
}

// The image every input is checked against, and its hashes by the libraries.
struct Image {
    std::vector<std::uint8_t> bytes;
    ContentHashes hashes;
};

const Image& image() {
    static const Image made = [] {
        Image m;
        m.bytes.resize(kImageBytes);
        for (std::size_t i = 0; i < m.bytes.size(); ++i) m.bytes[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 11));
        fuzz::write_input("game.iso", m.bytes.data(), m.bytes.size());
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08lx", crc32(0L, m.bytes.data(), static_cast<uInt>(m.bytes.size())));
        m.hashes.size = m.bytes.size();
        m.hashes.crc32 = crc;
        m.hashes.md5 = digest(EVP_md5(), m.bytes);
        m.hashes.sha1 = digest(EVP_sha1(), m.bytes);
        return m;
    }();
    return made;
}

bool lower(const std::string& s) {
    return std::none_of(s.begin(), s.end(), [](unsigned char c) { return std::isupper(c); });
}

bool matches(const DatRom& rom, const ContentHashes& h) {
    if (rom.size != h.size) return false;
    if (rom.crc32.empty() && rom.md5.empty() && rom.sha1.empty()) return false;
    return (rom.crc32.empty() || rom.crc32 == h.crc32) && (rom.md5.empty() || rom.md5 == h.md5) &&
           (rom.sha1.empty() || rom.sha1 == h.sha1);
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Image& img = image();
    fuzz::write_input("games.dat", data, size);
    const std::set<std::string> before = fuzz::entries();
    const std::string dat_path = fuzz::folder() + "games.dat";

    std::string error;
    const std::optional<DatFile> dat = load_dat(dat_path, error);
    const DatRom* want = nullptr;
    if (!dat) {
        fuzz::expect(error.find(dat_path) != std::string::npos, "a DAT refused without its name");
    } else {
        fuzz::expect(!dat->roms.empty(), "a DAT taken with no rom");
        for (const DatRom& rom : dat->roms) {
            fuzz::expect(lower(rom.crc32) && lower(rom.md5) && lower(rom.sha1), "a hash kept in upper case");
            fuzz::expect(rom.crc32.empty() || rom.crc32.size() >= 8, "a short CRC not padded to 8 digits");
            if (!want && matches(rom, img.hashes)) want = &rom;
        }
        fuzz::expect(find_rom(*dat, img.hashes) == want, "the look-up picked another rom than the first match");
    }

    for (const bool json : {false, true}) {
        fuzz::Run r = fuzz::run(redisc::verify, "game.iso", [&](RecordingView& view) {
            view.dat = dat_path;
            view.json = json;
        });
        if (!dat) {
            fuzz::expect(r.outcome == Outcome::Failed && r.view.messages.back() == error,
                         "verify went on with a DAT it cannot use");
            continue;
        }
        fuzz::expect((r.outcome == Outcome::Completed) == (want != nullptr), "verify's ending is not the look-up's");
        if (r.outcome != Outcome::Completed)
            fuzz::expect(r.outcome == Outcome::Failed && r.view.messages.back().find("no match") != std::string::npos,
                         "an image matching nothing not reported as no match");
        if (!json)
            fuzz::expect(!r.view.log.empty() && r.view.log.front() == r.view.folder + "game.iso: " +
                                                                          (want ? want->game : std::string("no match")),
                         "the verdict line is not the look-up's");
    }
    fuzz::expect(fuzz::entries() == before, "verify left a file beside its inputs");
    return 0;
}
