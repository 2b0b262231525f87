// The free-space report of the Options menu: two log lines naming the free
// bytes and the file system of the current folder's volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frame/conversion_context.h"

namespace redisc {

void check_hdd_space(ConversionContext&);

// "Free Space: [ Local Disk ( <drive>) = <n> bytes ]", the free bytes rounded
// down to whole KiB.
std::string free_space_line(const std::string& drive, std::uint64_t free_bytes);
// "File system: [ <name> ]", or the failure line when the name is unknown.
std::string file_system_line(const std::optional<std::string>& type);

}  // namespace redisc
