#include "support/command_run.h"

namespace redisc::test {

CommandRun run_command(void (*command)(ConversionContext&), const std::string& folder, const std::string& file,
                       const std::function<void(RecordingView&)>& setup) {
    CommandRun r{RecordingView(folder, file), Outcome::Running};
    if (setup) setup(r.view);
    ConversionContext ctx(r.view);
    command(ctx);
    r.outcome = ctx.outcome();
    return r;
}

}  // namespace redisc::test
