// Where the ISO 9660 reader takes its sectors from: an ISO image file today,
// and any reader that yields decoded 2048-byte sectors (CSO, DAX, raw BIN)
// without the file system code knowing which.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

namespace redisc {

class File;

namespace iso {

class SectorSource {
public:
    virtual ~SectorSource() = default;
    // Whole sectors the source holds.
    virtual std::uint64_t sector_count() = 0;
    // Reads `count` sectors from `first` into `out` (count × 2048 bytes). The
    // caller keeps within sector_count(); a failed Status names the source
    // and the system's reason.
    virtual Status read(std::uint64_t first, std::size_t count, std::uint8_t* out) = 0;
};

// An ISO image file, open for reading, as a sector source. A partial last
// sector is not part of the volume.
class FileSectorSource : public SectorSource {
public:
    explicit FileSectorSource(File& file);
    std::uint64_t sector_count() override { return sectors_; }
    Status read(std::uint64_t first, std::size_t count, std::uint8_t* out) override;

private:
    File& file_;
    std::uint64_t sectors_;
};

}  // namespace iso
}  // namespace redisc
