// The DAX NC areas: runs of frames stored uncompressed. They come from the
// media files of the disc (PSMF video, RIFF audio), found by a walk of its
// ISO 9660 directory tree, and from a trial compression of every frame.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "compress/dax.h"
#include "frame/conversion_context.h"
#include "platform/file.h"

namespace redisc {

// One directory record as the search reads it: 289 bytes from its length
// byte (the fixed part and the longest identifier), zero-filled past the end.
inline constexpr std::size_t kRecordChunk = 289;
using RecordChunk = std::array<std::uint8_t, kRecordChunk>;

// Byte 156 of the primary volume descriptor: the root directory record.
inline constexpr std::uint64_t kRootRecordOffset = 16 * 2048 + 156;
// A frame whose compressed form is this long or longer does not compress.
inline constexpr std::uint32_t kNcThreshold = dax::kFrameSize;

// What a step produced: a count, or the text of why it stopped.
struct NcResult {
    std::uint32_t count = 0;
    std::string error;  // empty on success
};

// NC options 1 to 4: fills the table's first n entries and returns n
// (media areas first, then the analysis areas).
NcResult determine_nc_areas(ConversionContext& ctx, const std::string& image_path, int level, int option,
                            dax::NcTable& table);

// The media files whose data begin with `magic` ("PSMF" or "RIFF"), depth
// first, at most `capacity` of them, appended to `list`.
NcResult search_from_root(File& image, std::vector<RecordChunk>& list, std::uint32_t capacity, const char* magic);

NcResult scan_media_files(ConversionContext& ctx, const std::string& image_path, bool video, bool audio,
                          dax::NcTable& table);
NcResult analyze_frames(ConversionContext& ctx, const std::string& image_path, int level, std::uint32_t media,
                        std::uint32_t threshold, dax::NcTable& table);

// Adds the run (start, length) found by the analysis to a table holding n
// areas, the first `media` of them media areas that are never replaced. A
// full table gives up its first shortest analysis area to a longer run.
void record_run(dax::NcTable& table, std::uint32_t& n, std::uint32_t media, std::uint32_t start, std::uint32_t length);

}  // namespace redisc
