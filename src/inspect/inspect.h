// Looking inside images: info (what the file is), verify (the hashes of its
// content, compared with another image or looked up in a DAT), and the
// check of a converting command's output before it takes its name.
#pragma once

#include "frame/conversion_context.h"

namespace redisc {

class ImageReader;

// The commands; their results are log lines, one per field or hash (one JSON
// object per input when the view wants JSON).
void info(ConversionContext& ctx);
void verify(ConversionContext& ctx);

// Decodes a converting command's output and compares it with the input's
// content (see OutputVerifier).
OutputVerdict verify_converted_output(ConversionContext& ctx, const OutputCheck& check);
// Gives the context the verifier above; a front end calls it for every
// command it runs, and the view's verify_after_converting decides.
void install_output_verifier(ConversionContext& ctx);

// True for an input whose content is a CD's data track read out of its raw
// frames (a BIN, a cue sheet, a CD CHD): an image of that content keeps 2048
// bytes of each 2352-byte frame and none of the disc's other tracks.
bool content_is_part_of_disc(const ImageReader& reader);

}  // namespace redisc
