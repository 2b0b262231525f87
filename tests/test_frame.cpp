#include <gtest/gtest.h>

#include "frame/conversion_context.h"
#include "frame/recording_view.h"

namespace redisc {
namespace {

TEST(BaseName, CutsAtTheFirstDotWithinThirtyCharacters) {
    struct Case {
        std::string file, base;
    } cases[] = {
        {"game.iso", "game"},
        {"my.game.bin", "my"},
        {std::string(35, 'a') + ".iso", std::string(30, 'a')},
        {"abcdefghij" "klmnopqrst" "uvwxyz1234" "56789.iso", std::string("abcdefghijklmnopqrstuvwxyz1234")},
        {".iso", ""},
        {"noext", "noext"},
    };
    for (const Case& c : cases) EXPECT_EQ(derive_base_name(c.file), c.base) << c.file;

    RecordingView view("/x/", "my.game.bin");
    ConversionContext ctx(view);
    ctx.read_source();
    EXPECT_EQ(ctx.input_path(), "/x/my.game.bin");
    ctx.base_name();
    EXPECT_EQ(ctx.base(), "my");
    EXPECT_EQ(ctx.source_file(), "my");  // the working copy is cut as well
}

TEST(PaneTexts, PercentAndBytes) {
    EXPECT_EQ(percent_text(1, 3), "33%");
    EXPECT_EQ(percent_text(3, 3), "100%");
    EXPECT_EQ(percent_text(0, 0), "100%");  // nothing to do is complete
    EXPECT_EQ(percent_text(7, 4), "100%");
    EXPECT_EQ(percent_text(0x7FFFFFFFull, 0x80000000ull), "99%");
    EXPECT_EQ(bytes_text(5368709120ull), "5368709120 bytes");
}

TEST(ConversionContext, LockAndResetMoveTheCommandSetBetweenStates) {
    RecordingView view("/x/", "a.iso");
    for (ControlId id : kCommandButtons) view.enabled[id] = true;  // Ready
    ConversionContext ctx(view);
    ctx.lock_commands();
    EXPECT_FALSE(view.enabled_state(ControlId::Browse));
    for (ControlId id : kCommandButtons) EXPECT_FALSE(view.enabled_state(id));
    ctx.release_commands({ControlId::CompressionLevel});
    EXPECT_TRUE(view.enabled_state(ControlId::Browse));
    EXPECT_TRUE(view.enabled_state(ControlId::CompressionLevel));
    for (ControlId id : kCommandButtons) EXPECT_FALSE(view.enabled_state(id));
}

TEST(ConversionContext, FailureShowsOneMessageThenRestoresTheWindow) {
    RecordingView view("/x/", "a.iso");
    ConversionContext ctx(view);
    ctx.lock_commands();
    ctx.begin_busy();
    ctx.progress_begin(10, ProgressStrip::Green);
    ctx.set_pane(Pane::Status, "Working, please Wait");
    view.calls.clear();
    ctx.fail("Code 1 - broken");
    std::vector<std::string> expected = {"failure Code 1 - broken", "enable 1 1"};
    for (ControlId id : kCommandButtons) expected.push_back("enable " + std::to_string(static_cast<int>(id)) + " 0");
    for (const char* s : {"accept_drops", "end_busy", "progress_end"}) expected.push_back(s);
    EXPECT_EQ(view.calls, expected);
    EXPECT_EQ(ctx.outcome(), Outcome::Failed);
    EXPECT_EQ(view.panes[Pane::Status], "Working, please Wait");  // panes keep their texts
    ctx.progress_end();  // a second removal does nothing
    EXPECT_EQ(view.calls.back(), "progress_end");
    EXPECT_EQ(view.calls.size(), expected.size());
}

TEST(ConversionContext, AFailureBeforeTheBarRemovesNoBar) {
    RecordingView view("/x/", "a.iso");
    ConversionContext ctx(view);
    ctx.fail("nope");
    EXPECT_EQ(view.index_of("progress_end"), -1);
    EXPECT_TRUE(view.enabled_state(ControlId::Browse));
}

TEST(ConversionContext, CompletionPlaysThenRests) {
    RecordingView view("/x/", "a.iso");
    ConversionContext ctx(view);
    ctx.lock_commands();
    ctx.progress_begin(0, ProgressStrip::Pink);
    view.calls.clear();
    ctx.finish("Done !");
    ctx.end_command({ControlId::FullPath});
    std::vector<std::string> expected = {"complete Done !", "end_busy", "accept_drops", "end_busy", "pane PERCENT 0%",
                                         "enable 1 1"};
    for (ControlId id : kCommandButtons) expected.push_back("enable " + std::to_string(static_cast<int>(id)) + " 0");
    expected.push_back("enable 1025 1");
    expected.push_back("progress_end");
    EXPECT_EQ(view.calls, expected);
    EXPECT_EQ(ctx.outcome(), Outcome::Completed);
}

}  // namespace
}  // namespace redisc
