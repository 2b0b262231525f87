// The ISO 9660 walker behind iso2iml: identifies a CD-XA or DVD image, lists
// every file extent by ascending sector into the LBA list and the LBA index
// beside the image, and finds how many leading sectors form the system area.
#pragma once

#include <cstdint>
#include <string>

#include "frame/conversion_context.h"

namespace redisc {

struct IsoWalkResult {
    bool failed = true;  // the walk stopped; iso2iml must not continue
    bool dvd = false;    // identified by the "DVD" mark rather than the CD-XA mark
    char app_id_char = 0;
    char xa_char = 0;
    std::uint32_t volume_sectors = 0;
    std::string disc_name;
    std::string producer;
    std::string copyright;
    int entry_count = 0;
};

// Size of one LBA index record: the extent's sector, then the tag twice.
inline constexpr std::uint64_t kLbaIndexRecord = 12;

// Work files beside the image: "<folder><file>-LBA.TXT" and "<folder><file>.qlt".
std::string lba_list_path(const std::string& source_folder, const std::string& source_file);
std::string lba_index_path(const std::string& source_folder, const std::string& source_file);

// Walks the image the context's fields name. Locks the command buttons; on a
// failure the message has been shown through ctx.fail and `failed` is set.
IsoWalkResult walk_iso(ConversionContext& ctx);

}  // namespace redisc
