// What the CHD tests share: a real ISO whose hunks give every codec
// something to win (text, noise, zeros, 16-bit audio, a file twice), chdman
// run as the other side, and an image read whole through a ChdReader.
#pragma once

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "chd/reader.h"
#include "support/fixtures.h"

namespace redisc::test {

// An ISO of about 1 MiB made by genisoimage, with an odd number of sectors
// (so 4096-byte hunks end in a partial one).
inline fs::path make_chd_source_iso(const TempDir& dir, const std::string& name = "game.iso", std::uint32_t seed = 1) {
    const fs::path tree = dir / (name + ".tree");
    fs::create_directories(tree / "DATA");
    write_text(tree / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\r\nVER = 1.00\r\n");
    std::string text;
    for (int i = 0; text.size() < 300000; ++i)
        text += "DATA/FIELD" + std::to_string(i * seed % 997) + ".DAT;1 sector " + std::to_string(i * 7) + " size " +
                std::to_string(i * 2048 % 65536) + "\r\n";
    write_text(tree / "DATA" / "TABLE.TXT", text);
    const Bytes noise = pattern(200000, seed + 10);
    write_file(tree / "DATA" / "NOISE.BIN", noise);
    write_file(tree / "DATA" / "ZERO.BIN", Bytes(100000, 0));
    Bytes audio(131072);
    for (std::size_t i = 0; i + 4 <= audio.size(); i += 4) {
        const auto v = static_cast<std::int16_t>(9000 * std::sin(static_cast<double>(i) / 97.0));
        audio[i] = audio[i + 2] = static_cast<std::uint8_t>(v);
        audio[i + 1] = audio[i + 3] = static_cast<std::uint8_t>(v >> 8);
    }
    write_file(tree / "DATA" / "MUSIC.RAW", audio);
    write_file(tree / "DATA" / "COPY1.BIN", Bytes(noise.begin(), noise.begin() + 65536));
    write_file(tree / "DATA" / "COPY2.BIN", Bytes(noise.begin(), noise.begin() + 65536));
    write_file(tree / "ODD.BIN", pattern(2048 * 3 + 100, seed + 20));
    const fs::path image = dir / name;
    make_iso(tree, image);
    fs::remove_all(tree);
    return image;
}

// Runs a command and returns its output (stdout and stderr); `status` gets
// its exit status.
inline std::string run_output(const std::string& command, const TempDir& dir, int& status) {
    const fs::path out = dir / ".command-output";
    status = std::system((command + " >'" + out.string() + "' 2>&1").c_str());
    const std::string text = fs::exists(out) ? read_text(out) : std::string();
    fs::remove(out);
    return text;
}

// The whole image a reader gives, or the first unit's error.
inline Bytes read_chd(chd::ChdReader& reader, ReadError& error) {
    Bytes image(static_cast<std::size_t>(reader.size()));
    Bytes unit_bytes(reader.unit_size());
    Decoders codecs;
    StoredUnit unit;
    error = {};
    for (std::uint64_t j = 0; j < reader.unit_count(); ++j) {
        if (!reader.read_unit(j, unit, codecs, unit_bytes.data())) {
            error = unit.error;
            return {};
        }
        std::copy_n(unit_bytes.begin(), unit.length, image.begin() + static_cast<long>(j * reader.unit_size()));
    }
    return image;
}

inline std::unique_ptr<chd::ChdReader> open_chd(const fs::path& path, ReadError& error, const std::string& parent = {}) {
    chd::OpenOptions options;
    options.parent_path = parent;
    return chd::ChdReader::open_file(path.string(), error, options);
}

}  // namespace redisc::test
