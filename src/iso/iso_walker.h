// The ISO 9660 walk behind iso2iml: identifies a CD-XA or DVD image, lists
// every file extent by ascending sector, and decides how many leading
// sectors form the system area. Everything stays in memory; the walk writes
// no file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/work_progress.h"

namespace redisc {

struct IsoFileExtent {
    std::uint32_t lba = 0;
    std::uint32_t size = 0;
    std::uint32_t record_offset = 0;  // image offset of the record's extent field
    std::string path;                 // "\DATA\MOVIE.PSS"
};

struct IsoWalkResult {
    bool dvd = false;  // identified by the "DVD" mark rather than the CD-XA mark
    char app_id_char = 0;
    char xa_char = 0;
    char system_id_char = 0;  // second character of the system identifier
    std::uint32_t volume_sectors = 0;
    std::string disc_name;
    std::string producer;
    std::string copyright;
    // Every file extent, ascending by sector; extents on one sector keep the
    // order in which the walk met them.
    std::vector<IsoFileExtent> files;
    // The image's leading sectors that form the system area.
    std::uint32_t system_sectors = 0;
    // The directory area's end, before any extension to the first file.
    std::uint64_t directory_area_end = 0;
};

// Walks the image at `path`. A failure comes back as the Status for the
// command's conclusion; Cancelled when the user quit during the walk.
Status walk_iso(const std::string& path, WorkProgress& progress, IsoWalkResult& result);

}  // namespace redisc
