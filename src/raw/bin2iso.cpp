#include <cstring>
#include <vector>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/sector.h"
#include "raw/raw.h"

namespace redisc {

namespace {
constexpr std::uint32_t kChunkSectors = 512;
constexpr const char* kModeError = "Error bin image => MODE 2 only !";
}  // namespace

void bin2iso(ConversionContext& ctx) {
    ctx.read_source();
    ctx.base_name();
    ctx.lock_commands();
    const std::string output_path = ctx.source_folder() + "new-" + ctx.base() + ".iso";

    File input = File::open(ctx.input_path(), File::Mode::Read);
    if (!input.is_open()) {
        ctx.fail("Code 2011 - Error Opening " + ctx.input_path());
        return;
    }
    if (same_file(output_path, input.path())) {
        ctx.fail(output_is_input_text(output_path));
        return;
    }
    File output = File::open(output_path, File::Mode::Write);
    if (!output.is_open()) {
        input.close();
        ctx.fail("Code 2021 - Error Opening " + output_path);
        return;
    }
    ctx.begin_busy();
    ctx.set_pane(Pane::File, ctx.input_path());

    std::uint8_t head[16];
    const bool head_read = input.read_some(head, sizeof head) == sizeof head;
    if (input.failed()) {
        ctx.fail(io_error_text(input));
        return;
    }
    if (!head_read || !has_raw_sync(head)) {
        input.close();
        output.close();
        ctx.fail(kModeError);
        return;
    }
    ctx.pump_messages();
    if (head[kRawModeOffset] != 2) {
        ctx.pump_messages();
        input.close();
        output.close();
        ctx.fail(kModeError);
        return;
    }

    ctx.lock_commands();
    const std::uint64_t length = input.size();
    const std::uint64_t count = length / kRawSectorSize;
    ctx.set_pane(Pane::Status, "Converting bin2iso, please Wait");
    ctx.progress_begin(static_cast<std::int64_t>(count), ProgressStrip::Pink);

    std::vector<std::uint8_t> raw(static_cast<std::size_t>(kChunkSectors) * kRawSectorSize);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(kChunkSectors) * kSectorSize);
    if (!input.seek(0)) {
        ctx.fail(io_error_text(input));
        return;
    }
    for (std::uint64_t done = 0; done < count;) {
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkSectors, count - done));
        if (!input.read(raw.data(), static_cast<std::size_t>(n) * kRawSectorSize)) {
            ctx.fail(io_error_text(input));
            return;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            std::memcpy(data.data() + static_cast<std::size_t>(i) * kSectorSize,
                        raw.data() + static_cast<std::size_t>(i) * kRawSectorSize + kRawUserDataOffset, kSectorSize);
        }
        if (!output.write(data.data(), static_cast<std::size_t>(n) * kSectorSize)) {
            ctx.fail(io_error_text(output));
            return;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            ++done;
            ctx.set_percent(done, count);
            ctx.progress_step();
            ctx.set_bytes(done * kSectorSize);
            ctx.pump_messages();
        }
    }

    if (!output.close()) {
        ctx.fail(io_error_text(output));
        return;
    }
    input.close();
    ctx.set_pane(Pane::File, output_path);
    ctx.set_pane(Pane::Status, "Converted bin2iso done !");
    ctx.finish("Conversion bin2iso Done !");
    ctx.end_command();
}

}  // namespace redisc
