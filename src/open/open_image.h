// Opening any image by its content: the format rows' probes pick the reader
// among every format we read (CHD and cue sheets included).
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "compress/image_reader.h"
#include "formats/formats.h"

namespace redisc {

// Opens any format by its magic (the first row whose probe knows the first
// bytes), otherwise a plain ISO. Empty with `error` set when the header or index is refused,
// or (BadMagic) when the format is not among `accept` (empty: any).
std::unique_ptr<ImageReader> open_image(std::unique_ptr<ByteSource> source, ReadError& error,
                                        std::initializer_list<ImageFormat> accept = {}, const OpenHints& hints = {});
// The same for a file or an archive's entry (open_source); an input that
// cannot be opened is an Io error. A file that no magic tells (a cue
// sheet, text) is known by its name and opened by the row that lists it.
std::unique_ptr<ImageReader> open_image_file(const std::string& path, ReadError& error,
                                             std::initializer_list<ImageFormat> accept = {},
                                             const OpenHints& hints = {});

}  // namespace redisc
