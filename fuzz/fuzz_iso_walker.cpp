// iso2iml over a fuzzed image: the kind marks, the path table, every folder's
// directory records, the DVD File Entry scan, then the LBA list it wrote read
// back into the IML and the system area file.
#include "harness.h"
#include "iml/iml.h"

using namespace redisc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_input("game.iso", data, size);
    fuzz::Run r = fuzz::run(iso2iml, "game.iso", [](RecordingView& v) { v.save_path = fuzz::folder() + "game.iml"; });
    if (r.outcome == Outcome::Completed) {
        fuzz::expect(fuzz::size_of("game.iml") > 0, "no IML, yet the export completed");
        fuzz::expect(fuzz::size_of("game.ims") >= 0, "no system area file, yet the export completed");
    }
    fuzz::clear();
    return 0;
}
