/*
 * Serves whole 2048-byte sectors from an open image file, turning sector numbers into byte
 * offsets; a partial trailing sector is never counted.
 */
#include "iso/sector_source.h"

#include "platform/file.h"
#include "platform/sector.h"

namespace redisc::iso {

FileSectorSource::FileSectorSource(File& file) : file_(file), sectors_(file.size() / kSectorSize) {}

Status FileSectorSource::read(std::uint64_t first, std::size_t count, std::uint8_t* out) {
    if (!file_.read_at(first * kSectorSize, out, count * kSectorSize)) return Status::io(file_);
    return Status::done();
}

}  // namespace redisc::iso
