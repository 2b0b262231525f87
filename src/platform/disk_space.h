// Free space and file system of the volume that holds a folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace redisc {

struct VolumeInfo {
    std::string mount_point;  // where the volume is mounted, e.g. "/" or "/mnt/data"
    std::string type;         // the file system's name, e.g. "ext4", "xfs", "vfat"
};

// The bytes the user can write on the volume holding `folder` (blocks kept
// for the administrator left out); nothing when the query fails.
std::optional<std::uint64_t> available_bytes(const std::string& folder);

// The mounted volume holding `folder`; nothing when it cannot be told.
std::optional<VolumeInfo> volume_info(const std::string& folder);

// The entry of a mount table in the format of /proc/self/mountinfo that holds
// the absolute, symlink-free `path`: the longest mount point that contains it,
// the last one listed when several are stacked on the same point.
std::optional<VolumeInfo> find_mount(std::string_view mountinfo, std::string_view path);

}  // namespace redisc
