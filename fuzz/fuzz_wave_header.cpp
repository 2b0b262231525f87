// The completion sound's header check over a fuzzed file.
#include "harness.h"
#include "platform/wave_header.h"

using namespace redisc;

// The fuzzer's bytes are written as a file, and the same bytes also go straight to the header
// check, so both paths judge identical content.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_input("chime.wav", data, size);
    const WaveCheck check = check_wave_file(fuzz::folder() + "chime.wav");
    // The file was just written, so NoFile can never be right; it is Playable exactly when the
    // header check accepts the raw bytes.
    fuzz::expect(check != WaveCheck::NoFile, "an existing file reported missing");
    fuzz::expect((check == WaveCheck::Playable) == is_supported_wave_header(data, size),
                 "the file check and the header check disagree");
    fuzz::clear();
    return 0;
}
