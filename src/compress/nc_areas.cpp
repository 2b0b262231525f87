/*
 * Chooses the DAX frames to keep uncompressed (NC areas) and records each as a first frame and a
 * count in a dax::NcTable. determine_nc_areas may first list media files, found by walking the ISO
 * directory tree and matching the first four bytes of each file; these fill the table's leading
 * entries. analyze_frames then compresses every whole frame with the DAX writer's zlib engine on
 * worker threads and adds runs of consecutive frames whose compressed size reaches the threshold.
 * Once the table is full, a longer run replaces the shortest analysed entry, never a media entry.
 * Each step reports an NcResult: a count, or an error text.
 */
#include "compress/nc_areas.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "compress/block_io.h"
#include "compress/codec.h"
#include "compress/image_reader.h"
#include "compress/pipeline.h"
#include "iso/iso9660.h"
#include "platform/sector.h"

namespace redisc {

namespace {

std::string open_error(const std::string& path) { return "Error: cannot open input file " + path; }

// Damage::None carries only the I/O error's own text; PastEnd and any kind not listed get the
// past-the-end text.
std::string damaged_text(const iso::Fault& fault, const std::string& path) {
    const std::string at = "Error: the directory at sector " + std::to_string(fault.sector) + " of " + path;
    switch (fault.damage) {
        case iso::Damage::None: return fault.io.text();
        case iso::Damage::Loop: return at + " leads back into a directory that contains it; the image is damaged";
        case iso::Damage::TooDeep:
            return "Error: the directories of " + path + " are nested more than " + std::to_string(iso::kMaxDepth) +
                   " deep; the image is damaged";
        case iso::Damage::FolderOverlaps: return at + " overlaps another directory; the image is damaged";
        case iso::Damage::FolderTooLong: return at + " has an impossible length; the image is damaged";
        case iso::Damage::RecordPastEnd: return at + " holds a record that runs past its end; the image is damaged";
        case iso::Damage::PastEnd:
        default: return at + " lies past the end of the image; the image is damaged";
    }
}

// At least eight uppercase hex digits, zero-padded; the 24-byte buffer holds any 64-bit value.
std::string hex8(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

// Appends matches to `list` without clearing it, so a second search adds after the first; the
// count returned covers this search only, and at most `capacity` entries are added.
NcResult search_from_root(iso::SectorSource& image, const std::string& image_path, std::vector<MediaFile>& list,
                          std::uint32_t capacity, const char* magic) {
    iso::Volume volume(image);
    iso::PrimaryDescriptor pvd;
    std::uint32_t count = 0;
    std::uint8_t head[kSectorSize];
    // Depth first in directory order: the matches inside a folder come before
    // the records that follow it in its parent. A folder listed twice is
    // searched once.
    auto visit = [&](const iso::DirectoryRecord& r, const std::string&) {
        // Returning false ends the walk, so a capacity of zero adds nothing.
        if (count == capacity) return false;
        if (r.is_directory()) return true;
        // A file whose data lie past the end of the image is not a media file.
        if (r.extent < volume.sector_count() && volume.read(r.extent, 1, head) &&
            std::memcmp(head, magic, 4) == 0) {
            list.push_back(MediaFile{r.extent, r.size, r.identifier});
            ++count;
        }
        // A read error stops the walk; a file that only fails the magic check does not.
        return volume.fault().io.ok();
    };
    if (!volume.read_primary(pvd) || !volume.walk_tree(pvd, visit) || !volume.fault().io.ok())
        return {count, damaged_text(volume.fault(), image_path)};
    return {count, ""};
}

// Video looks for files starting "PSMF" with room for the whole table, and audio for "RIFF" with
// what video left, so together they never exceed dax::kNcEntries.
NcResult scan_media_files(WorkProgress& progress, const std::string& image_path, bool video, bool audio,
                          dax::NcTable& table) {
    File image = File::open(image_path, File::Mode::Read);
    if (!image.is_open()) return {0, open_error(image_path)};
    const std::uint64_t size = image.size();
    progress.log_line("Scanning media files...");

    iso::FileSectorSource source(image);
    std::vector<MediaFile> list;
    std::uint32_t m = 0;
    if (video) {
        NcResult found = search_from_root(source, image_path, list, dax::kNcEntries, "PSMF");
        if (!found.error.empty()) return found;
        m = found.count;
    }
    if (audio) {
        NcResult found = search_from_root(source, image_path, list, dax::kNcEntries - m, "RIFF");
        if (!found.error.empty()) return found;
        m += found.count;
    }

    const std::uint64_t whole_frames = size / dax::kFrameSize;
    for (std::uint32_t i = 0; i < m; ++i) {
        const MediaFile& media = list[i];
        // Extents are 2048-byte sectors. The start frame is the one holding the file's first byte,
        // and the count is the file's length rounded up to whole frames.
        const std::uint64_t offset = std::uint64_t{media.extent} * 2048;
        const std::uint32_t length = media.size;
        const std::uint64_t start = offset / dax::kFrameSize;
        std::uint64_t count = (std::uint64_t{length} + dax::kFrameSize - 1) / dax::kFrameSize;
        // The partial last frame of an image is never stored uncompressed.
        if (size % dax::kFrameSize != 0 && start + count >= whole_frames + 1) --count;
        const std::string& name = media.identifier;
        // A zero count (an empty file, or one lying only in the partial last frame) skips this
        // check and is still recorded.
        if (count != 0 && start + count > whole_frames) {
            return {0, "Error: the media file " + name + " at offset " + hex8(offset) + " reaches past the end of " +
                           image_path + "; the image is damaged"};
        }
        // Entry i belongs to list[i], so media entries take indices 0 to m-1 in search order.
        table[i] = {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(count)};
        progress.log_line("Media file found: " + name + " offset=" + hex8(offset) + "  size=" +
                     std::to_string(length / 1024) + "KB");
    }
    progress.log_line(std::to_string(m) + " media files found and forced to be NC areas.");
    return {m, ""};
}

// With room left, the run is appended at n. With the table full, the shortest entry from index
// `media` on (the first of equal ones) is replaced, and only by a longer run: counts 5, 3, 3 and a
// new run of 4 replace the first 3. Entries below `media` are never replaced, and with media equal
// to dax::kNcEntries the run is dropped.
void record_run(dax::NcTable& table, std::uint32_t& n, std::uint32_t media, std::uint32_t start, std::uint32_t length) {
    if (n < dax::kNcEntries) {
        table[n++] = {start, length};
        return;
    }
    std::size_t shortest = dax::kNcEntries;
    for (std::size_t k = media; k < dax::kNcEntries; ++k)
        if (shortest == dax::kNcEntries || table[k].count < table[shortest].count) shortest = k;
    if (shortest != dax::kNcEntries && length > table[shortest].count) table[shortest] = {start, length};
}

namespace {
// One frame's way through the analysis: fetched on the calling thread, compressed on a worker,
// then judged in the last step.
struct AnalysisJob {
    StoredUnit frame;
    bool nc = false;
    std::vector<std::uint8_t> packed;
    CodecResult result;
};
}  // namespace

NcResult analyze_frames(WorkProgress& progress, const std::string& image_path, const NcCompression& compression,
                        std::uint32_t media, std::uint32_t threshold, dax::NcTable& table) {
    std::unique_ptr<FileSource> source = FileSource::open(image_path);
    if (!source) return {0, open_error(image_path)};
    IsoReader image(std::move(source), dax::kFrameSize);
    // A partial last frame is never analysed, just as the media scan never marks it.
    const std::uint64_t frames = image.size() / dax::kFrameSize;  // whole frames only
    const std::string analysis_error = "Error analyzing input file " + image_path;
    // Analysed runs go after the media entries, which keep indices 0 to media-1.
    std::uint32_t n = media;
    progress.log_line("Analyzing file...");

    // The frames are compressed ahead by the engine that writes the DAX.
    std::vector<std::unique_ptr<Encoder>> encoders;
    // One encoder per worker thread; any that cannot start fails the whole analysis with the
    // general error.
    for (unsigned t = compression.threads; t > 0; --t) {
        encoders.push_back(make_encoder(Method::Zlib, compression.engine, compression.level));
        if (!encoders.back()->setup().ok()) return {0, analysis_error};
    }
    std::vector<Encoder*> workers;
    for (const std::unique_ptr<Encoder>& e : encoders) workers.push_back(e.get());
    bool open = false;
    std::uint32_t run_start = 0;
    std::uint32_t run_length = 0;
    const Status analysed = run_units<AnalysisJob>(
        frames, workers, batching_for(workers.size(), dax::kFrameSize, 3 * dax::kFrameSize),
        [&](std::uint64_t i, AnalysisJob& job) {
            // Media areas are fixed before the analysis: only they decide here.
            job.nc = dax::is_nc_frame(static_cast<std::uint32_t>(i), table, media);
            // NC frames are neither read nor compressed. A failed fetch is not acted on here: its
            // error stays in job.frame and fails the job in the last step.
            if (!job.nc) image.fetch(i, job.frame);
        },
        [](AnalysisJob& job, Encoder& zlib) {
            if (job.nc || !job.frame.error.ok()) return;
            job.packed.resize(dax::kMaxStoredSize);
            job.result = zlib.encode(job.frame.data.data(), dax::kFrameSize, job.packed.data(), job.packed.size());
        },
        [&](std::uint64_t i, AnalysisJob& job) -> Status {
            if (progress.stop_requested()) return Status::cancelled();
            if (job.nc) return Status::done();
            if (!job.frame.error.ok() || !job.result.ok()) return Status::failed(analysis_error);
            const std::uint32_t frame = static_cast<std::uint32_t>(i);
            // A frame whose compressed size reaches the threshold joins the run, and the first
            // frame below it closes and records it: frames 10, 11 and 12 at or above and 13 below
            // give record_run(..., 10, 3).
            if (job.result.size >= threshold) {
                if (open) {
                    ++run_length;
                } else {
                    open = true;
                    run_start = frame;
                    run_length = 1;
                }
            } else if (open) {
                record_run(table, n, media, run_start, run_length);
                open = false;
            }
            progress.set_percent(i, frames);
            return progress.stop_requested() ? Status::cancelled() : Status::done();
        },
        image_path);
    // A quit ends the analysis at once; the caller sees it asked for.
    if (analysed.kind() == Status::Kind::Cancelled) return {0, ""};
    if (!analysed.ok()) return {0, analysed.text()};
    // A run that reaches the end of the image is not recorded.
    progress.log_line("Numbers of NC Areas: " + std::to_string(n));
    return {n, ""};
}

NcResult determine_nc_areas(WorkProgress& progress, const std::string& image_path, const NcCompression& compression,
                            int option, dax::NcTable& table) {
    // Option 2 looks for video, 3 for audio and 4 for both; any other value skips the media scan
    // and goes straight to the analysis.
    const bool video = option == 2 || option == 4;
    const bool audio = option == 3 || option == 4;
    std::uint32_t m = 0;
    if (video || audio) {
        NcResult media = scan_media_files(progress, image_path, video, audio, table);
        // A stop during the scan returns the scan's result without analysing.
        if (!media.error.empty() || progress.stopped()) return media;
        m = media.count;
    }
    return analyze_frames(progress, image_path, compression, m, kNcThreshold, table);
}

}  // namespace redisc
