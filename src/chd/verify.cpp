/*
 * Checks a CHD against the SHA-1s its header keeps, and describes its header and contents. verify
 * either takes a raw SHA-1 the caller already has or gets one by decoding every hunk on worker
 * threads. It then derives the overall SHA-1 from that and the metadata, and compares both with
 * the header. The ChdReader check methods choose the path: decode everything, reuse a known
 * content SHA-1, or only check the header's two SHA-1s against each other.
 */
#include <algorithm>
#include <string>
#include <memory>
#include <vector>

#include "chd/reader.h"
#include "compress/pipeline.h"

namespace redisc::chd {

namespace {

ReadError verify_error(ReadError::Kind kind, std::string text) {
    ReadError e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
}

// The raw SHA-1 of every hunk decoded on `threads` workers, or the first fault.
Sha1 decode_all(ChdReader& reader, unsigned threads, ReadError& error) {
    const Header& h = reader.header();
    struct Job {
        StoredUnit unit;
        std::vector<std::uint8_t> out;
        bool ok = false;
    };
    const std::vector<std::unique_ptr<Decoders>> owned = one_per_worker<Decoders>(threads);
    const std::vector<Decoders*> workers = pointers_to(owned);
    const std::size_t n = workers.size();
    const std::uint64_t hunks = h.hunk_count();
    OrderedPipeline<Job, Decoders> pipeline(
        hunks, workers, batching_for(n, h.hunk_bytes, 3 * std::size_t{h.hunk_bytes}),
        [&reader](std::uint64_t j, Job& job) {
            job.ok = reader.fetch_hunk(j, job.unit);
            return job.ok;
        },
        [](Job& job, Decoders& codecs) {
            // A failed fetch leaves ok false, so decoding is skipped and the unit's own error
            // reaches the loop below.
            if (!job.ok) return;
            job.out.resize(job.unit.unit_size);
            job.ok = ImageReader::decode(job.unit, codecs, job.out.data());
        },
        reader.path());
    Sha1Hasher raw;
    while (Job* job = pipeline.next()) {
        if (!job->ok) {
            error = job->unit.error;
            error.unit = job->unit.index;
            return {};
        }
        // Only length bytes of each decoded unit enter the hash, not the whole unit_size buffer.
        raw.update(job->out.data(), job->unit.length);
    }
    // A fault of the pipeline itself, not of one unit, is reported as an I/O error.
    if (!pipeline.failure().ok()) {
        error = verify_error(ReadError::Kind::Io, pipeline.failure().text());
        return {};
    }
    return raw.finish();
}

std::string checked_text(const Verdict& verdict) {
    return verdict.sha1_kept ? "every hunk's CRC-16, the map's CRC, the raw and overall SHA-1"
                             : "every hunk's CRC-16 and the map's CRC (the file keeps no SHA-1)";
}

}  // namespace

Verdict verify(ChdReader& reader, unsigned threads, const Sha1* raw_sha1) {
    Verdict verdict;
    const Header& h = reader.header();
    // A header with both SHA-1s zero keeps none: the hashes are still computed, but nothing is
    // compared, and checked_text says so.
    verdict.sha1_kept = !is_zero(h.raw_sha1) || !is_zero(h.sha1);
    if (raw_sha1 != nullptr) {
        verdict.raw_sha1 = *raw_sha1;
    } else {
        verdict.raw_sha1 = decode_all(reader, threads, verdict.error);
        if (!verdict.ok()) return verdict;
    }
    verdict.sha1 = overall_sha1(verdict.raw_sha1, reader.info().metadata);
    if (!verdict.sha1_kept) return verdict;
    // The raw SHA-1 is compared first, and the overall one only when the raw matches, so a data
    // fault is never reported as a metadata mismatch.
    if (verdict.raw_sha1 != h.raw_sha1) {
        verdict.error = verify_error(ReadError::Kind::Checksum, "the raw SHA-1 of its data is " + hex(verdict.raw_sha1) +
                                                                ", the header says " + hex(h.raw_sha1));
    } else if (verdict.sha1 != h.sha1) {
        verdict.error = verify_error(ReadError::Kind::Checksum, "its overall SHA-1 (data and metadata) is " + hex(verdict.sha1) +
                                                                ", the header says " + hex(h.sha1));
    }
    return verdict;
}

ReadError ChdReader::check_integrity(unsigned threads, std::string& checked, const std::string& content_sha1) {
    // A DVD layout's content is its logical bytes: their SHA-1 is the raw one.
    Sha1 known{};
    // Reuse needs a DVD layout whose logical bytes equal size() and a content_sha1 that parses as
    // hex; otherwise every hunk is decoded on threads workers.
    const bool reuse = !info_.cd && info_.logical_bytes == size() && from_hex(content_sha1, known);
    const Verdict verdict = verify(*this, threads, reuse ? &known : nullptr);
    checked = checked_text(verdict);
    return verdict.error;
}

ReadError ChdReader::check_read(const Sha1& content_sha1) {
    // With no SHA-1 in the header there is nothing to compare.
    if (is_zero(header_.raw_sha1) && is_zero(header_.sha1)) return {};
    // Handing verify a SHA-1 skips decode_all, so one thread is enough.
    if (!info_.cd && info_.logical_bytes == size()) return verify(*this, 1, &content_sha1).error;
    // Otherwise no data is read: only the header's overall SHA-1 is checked against what its raw
    // SHA-1 and the metadata give.
    const Sha1 overall = overall_sha1(header_.raw_sha1, info_.metadata);
    if (overall == header_.sha1) return {};
    return verify_error(ReadError::Kind::Checksum, "its header's overall SHA-1 is " + hex(header_.sha1) +
                                                       ", but its raw SHA-1 and metadata give " + hex(overall));
}

ReadError ChdReader::check_decoded(const Sha1& raw_sha1, std::string& checked) {
    // The raw SHA-1 comes from the caller's own decoding, so verify decodes nothing here.
    const Verdict verdict = verify(*this, 1, &raw_sha1);
    checked = checked_text(verdict);
    return verdict.error;
}

namespace {
std::string codec_list(const std::array<std::uint32_t, 4>& slots) {
    std::string codecs;
    for (std::uint32_t codec : slots)
        if (codec != 0) codecs += (codecs.empty() ? "" : ",") + codec_name(codec);
    return codecs.empty() ? "none" : codecs;
}
}  // namespace

void describe_header(const Header& header, ImageDescription& out) {
    out.number("version", header.version);
    out.text("codecs", codec_list(header.codecs));
    out.number("hunk_bytes", header.hunk_bytes);
    out.number("unit_bytes", header.unit_bytes);
    out.number("logical_bytes", header.logical_bytes);
    out.text("raw_sha1", hex(header.raw_sha1));
    out.text("sha1", hex(header.sha1));
    if (header.has_parent()) out.text("parent_sha1", hex(header.parent_sha1));
}

void ChdReader::describe(ImageDescription& out, const UnitsByMethod&) const {
    out.number("version", info_.version);
    out.text("codecs", codec_list(info_.codecs));
    out.text("layout", info_.cd ? "CD" : "DVD");
    out.number("hunk_bytes", info_.hunk_bytes);
    out.number("unit_bytes", info_.unit_bytes);
    out.number("logical_bytes", info_.logical_bytes);
    out.number("hunks", info_.hunks);
    for (std::size_t slot = 0; slot < info_.codecs.size(); ++slot)
        if (info_.codecs[slot] != 0) out.number(codec_name(info_.codecs[slot]) + "_hunks", info_.codec_hunks[slot]);
    out.number("stored_hunks", info_.stored_hunks);
    out.number("self_hunks", info_.self_hunks);
    out.number("parent_hunks", info_.parent_hunks);
    out.text("raw_sha1", hex(info_.raw_sha1));
    out.text("sha1", hex(info_.sha1));
    // parent_sha1 is shown only when it is not all zeros, and parent only when a path is known.
    if (info_.parent_sha1 != Sha1{}) out.text("parent_sha1", hex(info_.parent_sha1));
    if (!info_.parent_path.empty()) out.text("parent", info_.parent_path);
    std::string tags;
    for (const MetadataEntry& entry : info_.metadata) {
        std::string tag;
        // Each 32-bit tag is spelled as four characters, most significant byte first: 0x41424344
        // gives "ABCD"; the tags are joined by commas.
        for (int shift = 24; shift >= 0; shift -= 8) tag += static_cast<char>((entry.tag >> shift) & 0xFF);
        tags += (tags.empty() ? "" : ",") + tag;
    }
    out.text("metadata", tags);
}

}  // namespace redisc::chd
