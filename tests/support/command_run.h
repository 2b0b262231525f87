// One command run in this process on a RecordingView, for the tests and the
// fuzz targets alike (free of gtest).
#pragma once

#include <functional>
#include <string>

#include "frame/conversion_context.h"
#include "support/recording_view.h"

namespace redisc::test {

struct CommandRun {
    RecordingView view;
    Outcome outcome;
};

// Runs `command` on a view whose fields name `file` in `folder` (with its
// trailing separator); `setup` may script the view's answers before the
// command starts. The command's context is gone when it returns.
CommandRun run_command(void (*command)(ConversionContext&), const std::string& folder, const std::string& file,
                       const std::function<void(RecordingView&)>& setup = {});

}  // namespace redisc::test
