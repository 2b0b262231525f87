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
#include "platform/sector.h"

namespace redisc {

namespace {

constexpr std::size_t kLengthByte = 0;
constexpr std::size_t kExtentOffset = 2;
constexpr std::size_t kDataLengthOffset = 10;
constexpr std::size_t kFlagsOffset = 25;
constexpr std::uint8_t kDirectoryFlag = 0x02;
constexpr std::size_t kIdLengthOffset = 32;
constexpr std::size_t kIdOffset = 33;
// Far deeper than any disc's tree; a deeper chain is a damaged image, and
// the bound keeps the recursion's stack small.
constexpr std::size_t kMaxDepth = 256;

std::string open_error(const std::string& path) { return "Error: cannot open input file " + path; }

class DirectorySearch {
public:
    DirectorySearch(File& file, std::vector<RecordChunk>& list, std::uint32_t capacity, const char* magic)
        : file_(file), list_(list), capacity_(capacity), magic_(magic) {}

    NcResult from_root() {
        RecordChunk root;
        read_chunk(kRootRecordOffset, root);
        std::uint32_t found = search(get_u32_le(root.data() + kExtentOffset), 0);
        if (error_.empty() && file_.failed()) error_ = "Error reading " + file_.path() + ": " + file_.error();
        return {found, error_};
    }

private:
    void read_chunk(std::uint64_t position, RecordChunk& chunk) {
        chunk.fill(0);
        if (file_.failed() || !file_.seek(position)) return;
        file_.read_some(chunk.data(), chunk.size());
    }

    // Searches the directory whose extent starts at `sector`; `count` matches so far.
    std::uint32_t search(std::uint32_t sector, std::uint32_t count) {
        if (std::find(active_.begin(), active_.end(), sector) != active_.end()) {
            error_ = "Error: the directory at sector " + std::to_string(sector) + " of " + file_.path() +
                     " leads back into a directory that contains it; the image is damaged";
            return count;
        }
        if (active_.size() >= kMaxDepth) {
            error_ = "Error: the directories of " + file_.path() + " are nested more than " +
                     std::to_string(kMaxDepth) + " deep; the image is damaged";
            return count;
        }
        active_.push_back(sector);
        std::uint64_t pos = std::uint64_t{sector} * 2048;
        std::uint32_t prev = 0;
        RecordChunk chunk;
        while (error_.empty() && !file_.failed()) {
            read_chunk(pos, chunk);
            if (chunk[kLengthByte] == 0) {
                // A record never crosses a sector boundary: a zero length with
                // room left for the previous record's size ends the directory.
                std::uint32_t gap = static_cast<std::uint32_t>(2048 - pos % 2048);
                if (gap > prev) break;
                pos += gap;
                read_chunk(pos, chunk);
                if (chunk[kLengthByte] == 0) break;
            }
            if (chunk[kIdOffset] != 0 && chunk[kIdOffset] != 1) {
                const bool directory = (chunk[kFlagsOffset] & kDirectoryFlag) != 0;
                const std::uint32_t extent = get_u32_le(chunk.data() + kExtentOffset);
                bool match = false;
                if (directory) {
                    count = search(extent, count);
                    if (!error_.empty()) break;
                } else {
                    char head[4] = {};
                    if (file_.seek(std::uint64_t{extent} * 2048)) file_.read_some(head, sizeof head);
                    match = std::memcmp(head, magic_, 4) == 0;
                }
                if (count == capacity_) break;
                if (match) {
                    list_.push_back(chunk);
                    ++count;
                }
            }
            prev = chunk[kLengthByte];
            pos += prev;
        }
        active_.pop_back();
        return count;
    }

    File& file_;
    std::vector<RecordChunk>& list_;
    std::uint32_t capacity_;
    const char* magic_;
    std::vector<std::uint32_t> active_;  // extents of the directories being searched
    std::string error_;
};

std::string hex8(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

NcResult search_from_root(File& image, std::vector<RecordChunk>& list, std::uint32_t capacity, const char* magic) {
    return DirectorySearch(image, list, capacity, magic).from_root();
}

NcResult scan_media_files(ConversionContext& ctx, const std::string& image_path, bool video, bool audio,
                          dax::NcTable& table) {
    File image = File::open(image_path, File::Mode::Read);
    if (!image.is_open()) return {0, open_error(image_path)};
    const std::uint64_t size = image.size();
    ctx.log_line("Scanning media files...");

    std::vector<RecordChunk> list;
    std::uint32_t m = 0;
    if (video) {
        NcResult found = search_from_root(image, list, dax::kNcEntries, "PSMF");
        if (!found.error.empty()) return found;
        m = found.count;
    }
    if (audio) {
        NcResult found = search_from_root(image, list, dax::kNcEntries - m, "RIFF");
        if (!found.error.empty()) return found;
        m += found.count;
    }

    const std::uint64_t whole_frames = size / dax::kFrameSize;
    for (std::uint32_t i = 0; i < m; ++i) {
        const RecordChunk& record = list[i];
        const std::uint64_t offset = std::uint64_t{get_u32_le(record.data() + kExtentOffset)} * 2048;
        const std::uint32_t length = get_u32_le(record.data() + kDataLengthOffset);
        const std::uint64_t start = offset / dax::kFrameSize;
        std::uint64_t count = (std::uint64_t{length} + dax::kFrameSize - 1) / dax::kFrameSize;
        // The partial last frame of an image is never stored uncompressed.
        if (size % dax::kFrameSize != 0 && start + count >= whole_frames + 1) --count;
        const std::string name(reinterpret_cast<const char*>(record.data() + kIdOffset), record[kIdLengthOffset]);
        if (count != 0 && start + count > whole_frames) {
            return {0, "Error: the media file " + name + " at offset " + hex8(offset) + " reaches past the end of " +
                           image_path + "; the image is damaged"};
        }
        table[i] = {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(count)};
        ctx.log_line("Media file found: " + name + " offset=" + hex8(offset) + "  size=" +
                     std::to_string(length / 1024) + "KB");
    }
    ctx.log_line(std::to_string(m) + " media files found and forced to be NC areas.");
    return {m, ""};
}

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
struct AnalysisJob {
    StoredUnit frame;
    bool nc = false;
    std::vector<std::uint8_t> packed;
    CodecResult result;
};
}  // namespace

NcResult analyze_frames(ConversionContext& ctx, const std::string& image_path, int level, std::uint32_t media,
                        std::uint32_t threshold, dax::NcTable& table) {
    std::unique_ptr<FileSource> source = FileSource::open(image_path);
    if (!source) return {0, open_error(image_path)};
    IsoReader image(std::move(source), dax::kFrameSize);
    const std::uint64_t frames = image.size() / dax::kFrameSize;  // whole frames only
    const std::string analysis_error = "Error analyzing input file " + image_path;
    std::uint32_t n = media;
    ctx.log_line("Analyzing file...");

    // The frames are compressed ahead by the engine that writes the DAX.
    std::vector<std::unique_ptr<Encoder>> encoders;
    for (unsigned t = ctx.worker_threads(); t > 0; --t) {
        encoders.push_back(make_encoder(Method::Zlib, ctx.compression_engine(), level));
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
            if (!job.nc) image.fetch(i, job.frame);
        },
        [](AnalysisJob& job, Encoder& zlib) {
            if (job.nc || !job.frame.error.ok()) return;
            job.packed.resize(dax::kMaxStoredSize);
            job.result = zlib.encode(job.frame.data.data(), dax::kFrameSize, job.packed.data(), job.packed.size());
        },
        [&](std::uint64_t i, AnalysisJob& job) -> Status {
            if (!ctx.pump_messages()) return Status::cancelled();
            if (job.nc) return Status::done();
            if (!job.frame.error.ok() || !job.result.ok()) return Status::failed(analysis_error);
            const std::uint32_t frame = static_cast<std::uint32_t>(i);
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
            ctx.set_percent(i, frames);
            return ctx.pump_messages() ? Status::done() : Status::cancelled();
        });
    // A quit ends the analysis at once; the caller sees stop_requested().
    if (analysed.kind() == Status::Kind::Cancelled) return {0, ""};
    if (!analysed.ok()) return {0, analysed.text()};
    // A run that reaches the end of the image is not recorded.
    ctx.log_line("Numbers of NC Areas: " + std::to_string(n));
    return {n, ""};
}

NcResult determine_nc_areas(ConversionContext& ctx, const std::string& image_path, int level, int option,
                            dax::NcTable& table) {
    const bool video = option == 2 || option == 4;
    const bool audio = option == 3 || option == 4;
    std::uint32_t m = 0;
    if (video || audio) {
        NcResult media = scan_media_files(ctx, image_path, video, audio, table);
        if (!media.error.empty() || ctx.stop_requested()) return media;
        m = media.count;
    }
    return analyze_frames(ctx, image_path, level, m, kNcThreshold, table);
}

}  // namespace redisc
