// The CHD reader alone, for bench/bench_chd.sh (which writes with iso2chd,
// the path users run):
//   chd_tool read CHD OUT.iso [THREADS] [PARENT]
//   chd_tool verify CHD [THREADS]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chd/reader.h"
#include "compress/block_io.h"
#include "compress/pipeline.h"
#include "inspect/read_error_text.h"

using namespace redisc;

namespace {

// Prints the text on its own line to stderr and returns 1, so each caller can end with return
// fail(...) as its exit status.
int fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

int read(int argc, char** argv) {
    // THREADS comes from argv[4] and defaults to 2; a value atoi reads as 0 still gets one worker
    // below, through std::max(1u, threads).
    const unsigned threads = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 2;
    chd::OpenOptions options;
    // PARENT is passed only when given, as the path the reader gets for a child's parent.
    if (argc > 5) options.parent_path = argv[5];
    ReadError error;
    std::unique_ptr<chd::ChdReader> reader = chd::ChdReader::open_file(argv[2], error, options);
    if (!reader) return fail(read_error_text(error, argv[2], ImageFormat::Chd));
    File out = File::open(argv[3], File::Mode::Write);
    if (!out.is_open()) return fail(std::string("cannot create ") + argv[3]);
    struct Job {
        StoredUnit unit;
        std::vector<std::uint8_t> out;
        bool ok = false;
    };
    // Each worker has its own Decoders, so decoding on several threads shares no codec state;
    // owned keeps them alive while workers hands out plain pointers.
    std::vector<std::unique_ptr<Decoders>> owned;
    std::vector<Decoders*> workers;
    for (unsigned i = 0; i < std::max(1u, threads); ++i) {
        owned.push_back(std::make_unique<Decoders>());
        workers.push_back(owned.back().get());
    }
    ChunkWriter sink(out, kIoWindow);
    std::string fault;
    const Status status = run_units<Job, Decoders>(
        reader->unit_count(), workers, batching_for(workers.size(), reader->unit_size(), 3 * reader->unit_size()),
        [&](std::uint64_t j, Job& job) { job.ok = reader->fetch(j, job.unit); },
        [&](Job& job, Decoders& codecs) {
            // The buffer is a whole unit even for a short last unit; only unit.length bytes of it
            // are written out below.
            job.out.resize(job.unit.unit_size);
            // A unit whose fetch failed is not decoded, so ok stays false and the next step
            // reports that unit's own error.
            if (job.ok) job.ok = ImageReader::decode(job.unit, codecs, job.out.data());
        },
        [&](std::uint64_t, Job& job) -> Status {
            if (!job.ok) return Status::failed(read_error_text(job.unit.error, argv[2], ImageFormat::Chd));
            return sink.put(job.out.data(), job.unit.length) ? Status::done() : Status::io(out);
        },
        argv[2]);
    if (!status.ok()) return fail(status.text());
    // The sink is flushed before the file is closed, and a failure of either gives exit status 1.
    return sink.flush() && out.close() ? 0 : fail("cannot write the output");
}

int verify(int argc, char** argv) {
    // THREADS is argv[3] here, again defaulting to 2.
    const unsigned threads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 2;
    ReadError error;
    std::unique_ptr<chd::ChdReader> reader = chd::ChdReader::open_file(argv[2], error);
    if (!reader) return fail(read_error_text(error, argv[2], ImageFormat::Chd));
    const chd::Verdict verdict = chd::verify(*reader, threads);
    if (!verdict.ok()) return fail(read_error_text(verdict.error, argv[2], ImageFormat::Chd));
    // Both digests of the verdict are printed as hex on one line.
    std::printf("raw SHA-1 %s, SHA-1 %s\n", chd::hex(verdict.raw_sha1).c_str(), chd::hex(verdict.sha1).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "read" && argc > 3) return read(argc, argv);
    if (what == "verify" && argc > 2) return verify(argc, argv);
    return fail("usage: chd_tool read CHD OUT [THREADS] [PARENT] | verify CHD [THREADS]");
}
