// iso2iml over a fuzzed image: the kind marks, the path table, every folder's
// directory records, the DVD File Entry scan, the system area's extension
// and the scan of uncovered sectors, then the IML and the system area file
// written from the walk. The same bytes then go through the ISO 9660 reader
// in memory: the depth-first walk and the look-up of files by path.
#include <cstring>
#include <vector>

#include "harness.h"
#include "iml/iml.h"
#include "image_in_memory.h"
#include "iso/iso9660.h"
#include "platform/sector.h"

using namespace redisc;

namespace {

void read_in_memory(const std::uint8_t* data, std::size_t size) {
    fuzz::MemorySectors source(data, size);
    iso::Volume volume(source);
    iso::PrimaryDescriptor pvd;
    if (!volume.read_primary(pvd)) return;
    // Every folder is read once: no walk meets more records than the image holds.
    std::uint64_t records = 0;
    volume.walk_tree(pvd, [&](const iso::DirectoryRecord&, const std::string&) { return ++records < (1u << 20); });
    fuzz::expect(records <= size / 33 + 1, "the tree walk met more records than the image can hold");
    iso::DirectoryRecord found;
    std::vector<std::uint8_t> bytes;
    for (const char* path : {"SYSTEM.CNF", "PSP_GAME/PARAM.SFO"})
        if (volume.find(pvd, path, found)) volume.read_file(found, 4096, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_input("game.iso", data, size);
    fuzz::Run r = fuzz::run(iso2iml, "game.iso", [](RecordingView& v) { v.save_path = fuzz::folder() + "game.iml"; });
    if (r.outcome == Outcome::Completed) {
        fuzz::expect(fuzz::size_of("game.iml") > 0, "no IML, yet the export completed");
        fuzz::expect(fuzz::size_of("game.ims") >= 0, "no system area file, yet the export completed");
    } else {
        fuzz::expect(fuzz::size_of("game.iml") < 0 && fuzz::size_of("game.ims") < 0,
                     "an IML or system area file left by an export that did not complete");
    }
    for (const char* work : {"tmp.tmp", "temp1.tmp", "game.iso-LBA.TXT", "game.iso.qlt", ".game.iml.part", ".game.ims.part"})
        fuzz::expect(fuzz::size_of(work) < 0, "a work or temporary file left beside the image");
    fuzz::clear();
    read_in_memory(data, size);
    return 0;
}
