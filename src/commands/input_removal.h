// Removing a converted input (--delete-input): the files it stands for are
// found before the conversion, and removed after it only once its output,
// decoded and compared with every byte of it, has taken its final name.
#pragma once

#include <string>
#include <vector>

#include "frame/conversion_context.h"

namespace redisc {

// The files one input stands for, removed together.
struct InputFiles {
    std::vector<std::string> files;  // in the order they are removed
    std::string refused;             // why the input may not be removed (a failure text); empty when it may
    // An image inside this archive: nothing is removed for the image itself;
    // the archive goes once every image in it has been converted and verified
    // (remove_archive_after).
    std::string archive;
};

// What removing `input_path` takes: the file itself; a cue sheet's files and
// then the sheet; a BIN (or ISO) and then a cue sheet beside it that lays out
// that file alone, as it is read without one. Refused when removing the
// input would take more than its output holds: a BIN or ISO that is one of
// the files of a cue sheet laying out more (other files, tracks, modes or
// gaps), a CHD that another CHD beside it reads as its parent. An input made of
// several images (an archive) stands for its own files alike; it is removed
// once every image's conversion passed conversion_holds_input.
InputFiles input_files(const std::string& input_path);

// Done when the command completed and its output holds the whole input:
// verified against every byte of it and in place under its final name,
// `output`. Cancelled when the user asked to stop; otherwise a failure
// saying why the input is kept.
Status conversion_holds_input(ConversionContext& ctx, std::string& output);

// Removes the files, none of which may be one of `outputs`; `removed` gets
// those removed. A file that cannot be removed ends it with a failure naming
// the file, the reason, and what was removed before it.
Status remove_files(const InputFiles& input, const std::vector<std::string>& outputs,
                    std::vector<std::string>& removed);

// The archive of a run's images, once each image it holds (`images`, every
// one the command reads) was converted and verified in this run (`held`):
// removed, the log saying so; otherwise kept, the log saying why. A failed
// removal is a failure naming the archive.
Status remove_archive_after(const std::string& archive, const std::vector<std::string>& images,
                            const std::vector<std::string>& held, std::string& note);

// Both steps for one command that has run: the input is removed and the log
// says so, or the command fails (or is cancelled) with the input kept.
void remove_converted_input(ConversionContext& ctx, const InputFiles& input);

}  // namespace redisc
