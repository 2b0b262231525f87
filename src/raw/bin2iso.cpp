#include <cstring>
#include <vector>

#include "cdrom/ecc.h"
#include "platform/file.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/sector.h"
#include "raw/raw.h"

namespace redisc {

namespace {
constexpr std::uint32_t kReadChunkSectors = 512;
constexpr const char* kModeError = "Error bin image => MODE 2 only !";

Status bin2iso_body(ConversionContext& ctx) {
    ctx.read_source();
    ctx.lock_commands();
    const std::string output_path = ctx.output_path("new-", ".iso");

    File input = File::open(ctx.input_path(), File::Mode::Read);
    if (!input.is_open()) return Status::failed(with_reason("Code 2011 - Error Opening " + ctx.input_path(), last_open_error()));
    if (Status claimed = ctx.claim_output(output_path, false); !claimed.ok()) return claimed;
    // The input is judged before anything of the output exists.
    std::uint8_t head[16];
    const bool head_read = input.read_some(head, sizeof head) == sizeof head;
    const bool mode2 = head_read && has_raw_sync(head) && head[kRawModeOffset] == 2;
    if (const Status asked = ctx.may_replace(output_path); !asked.ok()) return asked;
    OutputFile output;
    if (!input.failed() && mode2) {
        output = OutputFile::create(output_path);
        if (!output.is_open()) return Status::failed(with_reason("Code 2021 - Error Opening " + output_path, output.error()));
    }
    ctx.begin_busy();
    ctx.set_pane(Pane::File, ctx.input_path());
    if (input.failed()) return Status::io(input);
    if (!head_read || !has_raw_sync(head)) return Status::failed(kModeError);
    if (!ctx.pump_messages()) return Status::cancelled();
    if (!mode2) {
        ctx.pump_messages();
        return Status::failed(kModeError);
    }

    ctx.lock_commands();
    const std::uint64_t length = input.size();
    const std::uint64_t count = length / kRawSectorSize;
    if (const std::uint64_t cut = length % kRawSectorSize; cut != 0)
        ctx.log_line(ctx.input_path() + " ends inside sector " + std::to_string(count) + " (a cut dump): its last " +
                     std::to_string(cut) + " bytes are ignored");
    ctx.set_pane(Pane::Status, "Converting bin2iso, please Wait");
    ctx.progress_begin(static_cast<std::int64_t>(count), ProgressStrip::Pink);

    std::vector<std::uint8_t> raw(static_cast<std::size_t>(kReadChunkSectors) * kRawSectorSize);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(kReadChunkSectors) * kSectorSize);
    if (!input.seek(0)) return Status::io(input);
    File& out = output.file();
    // Each sector is checked against its EDC and ECC on the way; failures
    // are reported, and the user data copied as they are.
    cdrom::SectorAudit audit;
    for (std::uint64_t done = 0; done < count;) {
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadChunkSectors, count - done));
        if (!input.read(raw.data(), static_cast<std::size_t>(n) * kRawSectorSize)) return Status::io(input);
        audit.feed(raw.data(), static_cast<std::size_t>(n) * kRawSectorSize);
        for (std::uint32_t i = 0; i < n; ++i) {
            std::memcpy(data.data() + static_cast<std::size_t>(i) * kSectorSize,
                        raw.data() + static_cast<std::size_t>(i) * kRawSectorSize + kRawUserDataOffset, kSectorSize);
        }
        if (!out.write(data.data(), static_cast<std::size_t>(n) * kSectorSize)) return Status::io(out);
        for (std::uint32_t i = 0; i < n; ++i) {
            ++done;
            ctx.set_percent(done, count);
            ctx.progress_step();
            ctx.set_bytes(done * kSectorSize);
            if (!ctx.pump_messages()) return Status::cancelled();
        }
    }

    if (const std::string damaged = audit.report(ctx.input_path()); !damaged.empty()) ctx.log_line(damaged);
    if (Status checked = ctx.verify_output(ctx.input_path(), output); !checked.ok()) return checked;
    if (!output.commit()) return Status::io(out);
    input.close();
    ctx.set_pane(Pane::File, output_path);
    ctx.set_pane(Pane::Status, "Converted bin2iso done !");
    ctx.finish("Conversion bin2iso Done !");
    ctx.end_command();
    return Status::done();
}

}  // namespace

void bin2iso(ConversionContext& ctx) { ctx.conclude(bin2iso_body(ctx)); }

}  // namespace redisc
