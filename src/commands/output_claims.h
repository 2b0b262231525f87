// The outputs of one run of several inputs (the command line's batch, the
// window's queue): two inputs never write one file, and no output replaces
// a file that an input of the run stands for, whether it was read already
// or its turn is still to come.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace redisc {

class OutputClaims {
public:
    // The files `input` stands for (itself, a cue sheet's BINs, the archive
    // an entry is read from): no output of the run may be one of them.
    void add_input(const std::string& input);

    // Records that `input` writes `output`; nothing when it may, else the
    // failure text: the output is another input's, or a file of the run's inputs.
    std::optional<std::string> claim(const std::string& output, const std::string& input);

private:
    using FileId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    std::mutex mutex_;
    std::map<std::string, std::string> owners_;  // output -> the input that writes it
    std::map<FileId, std::string> inputs_;       // a file of the inputs -> the input that reads it
    std::set<std::string> added_;
};

}  // namespace redisc
