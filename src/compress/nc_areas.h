// The DAX NC areas: runs of frames stored uncompressed. They come from the
// media files of the disc (PSMF video, RIFF audio), found by a walk of its
// ISO 9660 directory tree (iso/iso9660.h), and from a trial compression of
// every frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compress/dax.h"
#include "compress/engine.h"
#include "iso/sector_source.h"
#include "platform/file.h"
#include "platform/work_progress.h"

namespace redisc {

// A media file as the search found it.
struct MediaFile {
    std::uint32_t extent;
    std::uint32_t size;
    std::string identifier;  // as recorded, ";1" included
};

// Byte 156 of the primary volume descriptor: the root directory record.
inline constexpr std::uint64_t kRootRecordOffset = 16 * 2048 + 156;
// A frame whose compressed form is this long or longer does not compress.
inline constexpr std::uint32_t kNcThreshold = dax::kFrameSize;

// What a step produced: a count, or the text of why it stopped.
struct NcResult {
    std::uint32_t count = 0;
    std::string error;  // empty on success
};

// How the analysis compresses its trial frames: as the DAX will be written.
struct NcCompression {
    int level = 9;
    Engine engine = Engine::Zlib;
    unsigned threads = 1;  // workers, at least one
};

// NC options 1 to 4: fills the table's first n entries and returns n
// (media areas first, then the analysis areas). A stop asked through
// `progress` ends it early with no error.
NcResult determine_nc_areas(WorkProgress& progress, const std::string& image_path, const NcCompression& compression,
                            int option, dax::NcTable& table);

// The media files whose data begin with `magic` ("PSMF" or "RIFF"), depth
// first in directory order, at most `capacity` of them, appended to `list`.
// `image_path` names the image in the texts of a damaged tree.
NcResult search_from_root(iso::SectorSource& image, const std::string& image_path, std::vector<MediaFile>& list,
                          std::uint32_t capacity, const char* magic);

NcResult scan_media_files(WorkProgress& progress, const std::string& image_path, bool video, bool audio,
                          dax::NcTable& table);
NcResult analyze_frames(WorkProgress& progress, const std::string& image_path, const NcCompression& compression,
                        std::uint32_t media, std::uint32_t threshold, dax::NcTable& table);

// Adds the run (start, length) found by the analysis to a table holding n
// areas, the first `media` of them media areas that are never replaced. A
// full table gives up its first shortest analysis area to a longer run.
void record_run(dax::NcTable& table, std::uint32_t& n, std::uint32_t media, std::uint32_t start, std::uint32_t length);

}  // namespace redisc
