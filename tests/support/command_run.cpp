#include "support/command_run.h"

#include "commands/command_table.h"

namespace redisc::test {

CommandRun run_command(void (*command)(ConversionContext&), const std::string& folder, const std::string& file,
                       const std::function<void(RecordingView&)>& setup) {
    CommandRun r{RecordingView(folder, file), Outcome::Running};
    if (setup) setup(r.view);
    ConversionContext ctx(r.view);
    // Its phases carry its name, as run_command in the front ends gives it.
    std::size_t count = 0;
    const CommandEntry* table = command_table(count);
    for (std::size_t i = 0; i < count; ++i)
        if (table[i].run == command) ctx.set_command(table[i].name);
    command(ctx);
    r.outcome = ctx.outcome();
    return r;
}

}  // namespace redisc::test
