#include "frame/hdd_space.h"

#include <filesystem>

#include "platform/disk_space.h"
#include "platform/fs_path.h"
#include "platform/path.h"

namespace redisc {

std::string free_space_line(const std::string& drive, std::uint64_t free_bytes) {
    // Whole KiB, counted in 64 bits so volumes with 4 TiB or more free are right.
    const std::uint64_t kib = free_bytes >> 10;
    return "Free Space: [ Local Disk ( " + drive + ") = " + std::to_string(kib * 1024) + " bytes ]";
}

std::string file_system_line(const std::optional<std::string>& type) {
    if (!type) return "Failed to retrieve drive information";
    return "File system: [ " + *type + " ]";
}

void check_hdd_space(ConversionContext& ctx) {
    std::error_code ec;
    const std::string current = path_text(std::filesystem::current_path(ec));

    // A path with a drive letter names its drive; otherwise the volume's mount
    // point stands where the drive would.
    std::string drive = ec ? std::string() : split_path(current).drive;
    std::string root = drive.empty() ? current : drive + kNativeSeparator;
    std::optional<VolumeInfo> volume;
    if (!ec) volume = volume_info(root);
    if (drive.empty() && volume) drive = volume->mount_point;

    std::optional<std::uint64_t> free;
    if (!ec) free = available_bytes(root);
    if (free)
        ctx.log_line(free_space_line(drive, *free));
    else
        ctx.log_line("Failed to retrieve free space");
    ctx.log_line(file_system_line(volume ? std::optional<std::string>(volume->type) : std::nullopt));
    ctx.set_outcome(free ? Outcome::Completed : Outcome::Failed);
}

}  // namespace redisc
