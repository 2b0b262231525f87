// The images inside an archive, as the inputs of a command: each its own
// ARCHIVE/ENTRY path (platform/archive.h), converted or inspected as a file
// would be.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace redisc {

// The entries of `archive` that are images of a format we read whose
// extension is among `extensions` (".iso", any case; a cue sheet counts
// where ".bin" does, as it opens as a BIN), in name order, as ARCHIVE/ENTRY
// paths. A BIN that a cue sheet of the archive names is a track of that
// disc, not an image of its own, and is left out. False with `error`
// ("Error reading ARCHIVE: why") when the archive cannot be read.
bool archive_images(const std::string& archive, const std::vector<std::string_view>& extensions,
                    std::vector<std::string>& images, std::string& error);

}  // namespace redisc
