// What the compressed-image commands share beyond the frame: creating an
// output and the status panes of the block loops.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "compress/dax.h"
#include "compress/pipeline.h"
#include "frame/conversion_context.h"
#include "platform/output_file.h"

namespace redisc {

// The output written under its temporary name. A folder of the final name
// could never be replaced by the rename at the end, so that output cannot be
// created at all (not open, its error saying why), as when the folder itself
// refuses new files.
inline OutputFile create_output(const std::string& final_path) { return OutputFile::create(final_path); }

// The PERCENT and BYTES panes of the block loops, moved once per percent
// interval of the block count (every block below 100 blocks).
class BlockStatus {
public:
    // `first`: the countdown to the first update (0 updates at block 0).
    BlockStatus(ConversionContext& ctx, std::uint64_t blocks, std::uint64_t first)
        : ctx_(ctx), total_(blocks), interval_(std::max<std::uint64_t>(blocks / 100, 1)), countdown_(first) {}

    // Shows block j when it is due, then lets the view breathe; false once
    // the user asked to quit.
    bool show(std::uint64_t j) {
        if (countdown_ > 1) {
            --countdown_;
            return true;
        }
        countdown_ = interval_;
        panes(j);
        return !ctx_.stop_requested();
    }
    // The panes after the last block.
    void show_end() { panes(total_); }

private:
    void panes(std::uint64_t j) {
        ctx_.set_percent(j, total_);
        ctx_.set_pane(Pane::Bytes, std::to_string(j) + " block");
    }

    ConversionContext& ctx_;
    std::uint64_t total_;
    std::uint64_t interval_;
    std::uint64_t countdown_;
};

}  // namespace redisc
