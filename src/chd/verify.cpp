#include <algorithm>
#include <string>
#include <memory>
#include <vector>

#include "chd/reader.h"
#include "compress/pipeline.h"

namespace redisc::chd {

namespace {

ReadError error_of(ReadError::Kind kind, std::string text) {
    ReadError e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
}

}  // namespace

Verdict verify(ChdReader& reader, unsigned threads) {
    Verdict verdict;
    const Header& h = reader.header();
    verdict.sha1_kept = !is_zero(h.raw_sha1) || !is_zero(h.sha1);
    struct Job {
        StoredUnit unit;
        std::vector<std::uint8_t> out;
        bool ok = false;
    };
    const unsigned n = std::max(1u, threads);
    std::vector<std::unique_ptr<Decoders>> owned;
    std::vector<Decoders*> workers;
    for (unsigned i = 0; i < n; ++i) {
        owned.push_back(std::make_unique<Decoders>());
        workers.push_back(owned.back().get());
    }
    const std::uint64_t hunks = h.hunk_count();
    OrderedPipeline<Job, Decoders> pipeline(
        hunks, workers, batching_for(n, h.hunk_bytes, 3 * std::size_t{h.hunk_bytes}),
        [&reader](std::uint64_t j, Job& job) {
            job.ok = reader.fetch_hunk(j, job.unit);
            return job.ok;
        },
        [](Job& job, Decoders& codecs) {
            if (!job.ok) return;
            job.out.resize(job.unit.unit_size);
            job.ok = ImageReader::decode(job.unit, codecs, job.out.data());
        },
        reader.path());
    Sha1Hasher raw;
    while (Job* job = pipeline.next()) {
        if (!job->ok) {
            verdict.error = job->unit.error;
            verdict.error.unit = job->unit.index;
            return verdict;
        }
        raw.update(job->out.data(), job->unit.length);
    }
    if (!pipeline.failure().ok()) {
        verdict.error = error_of(ReadError::Kind::Io, pipeline.failure().text());
        return verdict;
    }
    verdict.raw_sha1 = raw.finish();
    verdict.sha1 = overall_sha1(verdict.raw_sha1, reader.info().metadata);
    if (!verdict.sha1_kept) return verdict;
    if (verdict.raw_sha1 != h.raw_sha1) {
        verdict.error = error_of(ReadError::Kind::Checksum, "the raw SHA-1 of its data is " + hex(verdict.raw_sha1) +
                                                                ", the header says " + hex(h.raw_sha1));
    } else if (verdict.sha1 != h.sha1) {
        verdict.error = error_of(ReadError::Kind::Checksum, "its overall SHA-1 (data and metadata) is " + hex(verdict.sha1) +
                                                                ", the header says " + hex(h.sha1));
    }
    return verdict;
}

}  // namespace redisc::chd
