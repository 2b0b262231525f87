// What a list of inputs stands for: a file is itself; a folder is every
// file in it whose extension fits the command (with -r, in its subfolders
// too), in name order, hidden files and unfinished outputs left out; an
// archive (.zip, .7z, tars) is every image inside it that fits, each an
// input of its own named ARCHIVE/ENTRY, for the commands that read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace redisc {

struct BatchItem {
    std::string input;          // as given, or the path found in a folder or an archive
    std::string output_folder;  // where the outputs go; empty: beside the input
    bool from_folder = false;   // found by a folder walk rather than named
};

struct BatchPlan {
    std::vector<BatchItem> items;
    std::vector<std::string> errors;  // inputs that stand for nothing, with why
};

// How a command takes archives: `read`, the images inside them; otherwise
// an archive or an entry of one named on the line is refused, naming the
// command. Without a command, archives are files like any other.
struct ArchiveRule {
    bool read = false;
    std::string command;
};

// The two fields a command reads one input from, as both front ends split
// it: an image inside an archive has the archive's folder and
// "ARCHIVE/ENTRY" as its file, so its outputs go beside the archive, named
// by the entry.
struct InputSplit {
    std::string folder;  // with its trailing separator
    std::string file;
};
InputSplit split_input(const std::string& input);

// `extensions` are compared without regard to case, dot included (".iso").
// With `output_dir`, outputs go there, a folder input's subfolders mirrored.
BatchPlan plan_batch(const std::vector<std::string>& inputs, const std::vector<std::string_view>& extensions,
                     bool recursive, const std::optional<std::string>& output_dir, const ArchiveRule& archives = {});

}  // namespace redisc
