#include "platform/wave_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/path.h"

namespace redisc {

namespace {

constexpr std::size_t kHeaderBytes = 22;
constexpr std::size_t kFormatTagOffset = 20;
constexpr unsigned kExtensibleTag = 0xFFFE;

}  // namespace

bool is_supported_wave_header(const std::uint8_t* bytes, std::size_t size) {
    if (size < kHeaderBytes) return false;
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVEfmt ", 8) != 0) return false;
    const unsigned tag = unsigned{bytes[kFormatTagOffset]} | unsigned{bytes[kFormatTagOffset + 1]} << 8;
    return tag != kExtensibleTag;
}

WaveCheck check_wave_file(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return WaveCheck::NoFile;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return WaveCheck::NoFile;
    std::uint8_t head[kHeaderBytes];
    std::size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!is_supported_wave_header(head, got)) return WaveCheck::NotSupported;
    const std::string ext = split_path(path).ext;
    return to_lower_ascii(ext) == ".wav" ? WaveCheck::Playable : WaveCheck::NotSupported;
}

}  // namespace redisc
