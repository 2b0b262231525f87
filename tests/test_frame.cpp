#include <gtest/gtest.h>

#include "frame/conversion_context.h"
#include "support/fixtures.h"
#include "support/recording_view.h"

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
    for (Control id : kCommandButtons) view.enabled[id] = true;  // Ready
    ConversionContext ctx(view);
    ctx.lock_commands();
    EXPECT_FALSE(view.enabled_state(Control::Browse));
    for (Control id : kCommandButtons) EXPECT_FALSE(view.enabled_state(id));
    ctx.release_commands({Control::CompressionLevel});
    EXPECT_TRUE(view.enabled_state(Control::Browse));
    EXPECT_TRUE(view.enabled_state(Control::CompressionLevel));
    for (Control id : kCommandButtons) EXPECT_FALSE(view.enabled_state(id));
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
    std::vector<std::string> expected = {"failure Code 1 - broken", "enable Browse 1"};
    for (Control id : kCommandButtons) expected.push_back(std::string("enable ") + control_name(id) + " 0");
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
    EXPECT_TRUE(view.enabled_state(Control::Browse));
}

TEST(ConversionContext, CompletionPlaysThenRests) {
    RecordingView view("/x/", "a.iso");
    ConversionContext ctx(view);
    ctx.lock_commands();
    ctx.progress_begin(0, ProgressStrip::Pink);
    view.calls.clear();
    ctx.finish("Done !");
    ctx.end_command({Control::FullPath});
    std::vector<std::string> expected = {"complete Done !", "end_busy", "accept_drops", "end_busy", "pane PERCENT 0%",
                                         "enable Browse 1"};
    for (Control id : kCommandButtons) expected.push_back(std::string("enable ") + control_name(id) + " 0");
    expected.push_back("enable FullPath 1");
    expected.push_back("progress_end");
    EXPECT_EQ(view.calls, expected);
    EXPECT_EQ(ctx.outcome(), Outcome::Completed);
}

TEST(ConversionContext, ConcludeRunsTheFailurePathOnceWithTheCommandsOwnSteps) {
    struct Case {
        Status status;
        Outcome outcome;
        std::vector<std::string> first_calls;  // before the buttons return to rest
        bool extra_ran;
    } cases[] = {
        {Status::done(), Outcome::Running, {}, false},
        {Status::failed("Code 7 - no"), Outcome::Failed, {"failure Code 7 - no"}, true},
        {Status::cancelled(), Outcome::Cancelled, {}, false},
    };
    for (const Case& c : cases) {
        RecordingView view("/x/", "a.iso");
        ConversionContext ctx(view);
        bool extra_ran = false;
        ctx.on_failure([&] { extra_ran = true; ctx.log_clear(); });
        ctx.conclude(c.status);
        EXPECT_EQ(ctx.outcome(), c.outcome) << c.status.text();
        EXPECT_EQ(extra_ran, c.extra_ran) << c.status.text();
        if (c.status.ok()) {
            EXPECT_TRUE(view.calls.empty());
            continue;
        }
        std::vector<std::string> head(view.calls.begin(), view.calls.begin() + c.first_calls.size());
        EXPECT_EQ(head, c.first_calls);
        EXPECT_EQ(view.calls[c.first_calls.size()], "enable Browse 1");
        if (c.extra_ran) { EXPECT_EQ(view.calls.back(), "log_clear"); }
    }
}

TEST(ConversionContext, AQuitStaysAskedForTheRestOfTheCommand) {
    RecordingView view("/x/", "a.iso");
    view.quit_after_pumps = 2;
    ConversionContext ctx(view);
    EXPECT_TRUE(ctx.pump_messages());
    EXPECT_FALSE(ctx.pump_messages());
    view.quit_after_pumps.reset();
    EXPECT_FALSE(ctx.pump_messages());
    EXPECT_TRUE(ctx.stop_requested());
}

TEST(ConversionContext, ReplacingAnExistingOutputFollowsTheFrontEndsAnswer) {
    test::TempDir dir;
    const std::string path = (dir / "game.cso").string();
    RecordingView view(dir.folder(), "game.iso");
    ConversionContext ctx(view);
    EXPECT_TRUE(ctx.may_replace(path).ok());
    EXPECT_TRUE(view.calls.empty());  // nothing to ask about
    test::write_text(path, "old");
    EXPECT_TRUE(ctx.may_replace(path).ok());
    EXPECT_EQ(view.calls.back(), "replace? " + path);
    view.replace_answer = ReplaceAnswer::Keep;
    EXPECT_EQ(ctx.may_replace(path).kind(), Status::Kind::Cancelled);
    view.replace_answer = ReplaceAnswer::Refuse;
    const Status refused = ctx.may_replace(path);
    EXPECT_EQ(refused.kind(), Status::Kind::Failed);
    EXPECT_EQ(refused.text(), path + " exists; nothing was written (use --force to replace it)");
}

}  // namespace
}  // namespace redisc
