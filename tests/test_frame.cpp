/*
 * Tests the frame that sits between the conversion commands and the window: base-name derivation,
 * pane texts, the table of controls each command phase enables, and the calls ConversionContext
 * makes on failure, completion, conclusion, quit checks and replace prompts. Every test drives a
 * ConversionContext or a CommandControls against a RecordingView. The view appends each call it
 * receives to `calls` as a string and keeps enabled states, pane texts and log lines. Assertions
 * compare those call strings in full, so they fix both which calls happen and the order they come
 * in.
 */
#include <gtest/gtest.h>

#include "frame/conversion_context.h"
#include "support/fixtures.h"
#include "support/recording_view.h"

namespace redisc {
namespace {

// The base is cut at the first dot, not the last, and then to at most thirty characters. So
// "my.game.bin" gives "my", and a 35-character name before ".iso" gives its first 30. A leading
// dot gives an empty base, and a name without a dot is kept whole.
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
    // The streamed file name labels whichever case failed.
    for (const Case& c : cases) EXPECT_EQ(derive_base_name(c.file), c.base) << c.file;

    // The view supplies folder "/x/" and file "my.game.bin". read_source joins them as given, so
    // the folder text must already end in a separator.
    RecordingView view("/x/", "my.game.bin");
    ConversionContext ctx(view);
    ctx.read_source();
    EXPECT_EQ(ctx.input_path(), "/x/my.game.bin");
    // Runs after read_source and cuts the name it read. Afterwards base() and source_file() both
    // hold the cut name.
    ctx.base_name();
    EXPECT_EQ(ctx.base(), "my");
    EXPECT_EQ(ctx.source_file(), "my");  // the working copy is cut as well
}

// percent_text rounds down and never goes past 100: 1 of 3 is 33, and 7 of 4 is held at 100.
TEST(PaneTexts, PercentAndBytes) {
    EXPECT_EQ(percent_text(1, 3), "33%");
    EXPECT_EQ(percent_text(3, 3), "100%");
    EXPECT_EQ(percent_text(0, 0), "100%");  // nothing to do is complete
    EXPECT_EQ(percent_text(7, 4), "100%");
    // 0x7FFFFFFF of 0x80000000 is just under one, so rounding down gives 99. That count times 100
    // does not fit in 32 bits, so this case also checks the wider arithmetic.
    EXPECT_EQ(percent_text(0x7FFFFFFFull, 0x80000000ull), "99%");
    // 5 GiB is printed as a plain byte count, with no unit scaling.
    EXPECT_EQ(bytes_text(5368709120ull), "5368709120 bytes");
}

TEST(ConversionContext, PhasesMoveTheWindowsCommandSetBetweenStates) {
    RecordingView view("/x/", "a.iso");
    for (Control id : kCommandButtons) view.enabled[id] = true;  // Ready
    ConversionContext ctx(view);
    // set_command names the command whose row of the table report() applies.
    ctx.set_command("iso2cso");
    ctx.report(Phase::Started);
    // Starting takes away the folder choice, the compression level and every command button.
    EXPECT_FALSE(view.enabled_state(Control::Browse));
    EXPECT_FALSE(view.enabled_state(Control::CompressionLevel));
    for (Control id : kCommandButtons) EXPECT_FALSE(view.enabled_state(id));
    // Ending the command gives back Browse and CompressionLevel, but none of the command buttons.
    ctx.end_command();
    EXPECT_TRUE(view.enabled_state(Control::Browse));
    EXPECT_TRUE(view.enabled_state(Control::CompressionLevel));
    for (Control id : kCommandButtons) EXPECT_FALSE(view.enabled_state(id));
}

// The window's table: what each command's phases leave enabled, from the
// resting window with a file chosen (every command button on).
TEST(CommandControls, EachPhaseLeavesTheControlsTheCommandUsedToSet) {
    using C = Control;
    using P = Phase;
    // A case is a command, the phases fed to it in order, and the controls to check afterwards;
    // controls left out of `expected` are not checked. The table depends on the step reached:
    // iso2iml failing before Writing turns FullPath off, and failing after Writing turns it back
    // on. redisc keeps FullPath on when it fails before Writing.
    struct Case {
        const char* command;
        std::vector<Phase> phases;
        std::vector<std::pair<Control, bool>> expected;
    } cases[] = {
        {"info", {P::Started}, {{C::Browse, false}, {C::Iso2Iml, false}, {C::Exit, true}, {C::FullPath, true}}},
        {"info", {P::Started, P::Completed}, {{C::Browse, true}, {C::AddPostgap, false}, {C::CompressionLevel, true}}},
        {"iso2bin", {P::Started}, {{C::Exit, false}, {C::Browse, false}}},
        {"iso2bin", {P::Started, P::Cancelled}, {{C::Exit, true}, {C::Browse, true}}},
        {"iso2cso", {P::Started, P::Failed}, {{C::CompressionLevel, false}, {C::Browse, true}}},
        {"iso2cso", {P::Started, P::Completed}, {{C::CompressionLevel, true}}},
        {"iso2dax", {P::Started, P::Failed}, {{C::CompressionLevel, false}, {C::NcOption, true}}},
        {"iso2dax", {P::Started, P::Cancelled}, {{C::CompressionLevel, false}, {C::NcOption, false}}},
        {"dax2iso", {P::Refused}, {{C::Browse, true}, {C::Dax2Iso, true}}},
        {"dax2iso", {P::Failed}, {{C::Dax2Iso, false}, {C::NcOption, true}}},
        {"check-postgap", {P::Started, P::Present}, {{C::AddPostgap, true}, {C::CheckPostgap, false}}},
        {"check-postgap", {P::Started, P::Completed}, {{C::AddPostgap, false}}},
        {"iso2iml", {P::Started, P::Failed}, {{C::FullPath, false}, {C::RelativePath, false}}},
        {"iso2iml", {P::Started, P::Asking, P::Cancelled}, {{C::FullPath, true}, {C::Browse, true}}},
        {"iso2iml", {P::Started, P::Asking, P::Failed}, {{C::FullPath, false}}},
        {"iso2iml", {P::Started, P::Asking, P::Writing}, {{C::FullPath, false}, {C::RelativePath, false}}},
        {"iso2iml", {P::Started, P::Asking, P::Writing, P::Failed}, {{C::FullPath, true}, {C::RelativePath, true}}},
        {"redisc", {P::Started, P::Writing}, {{C::Browse, false}, {C::FullPath, false}}},
        {"redisc", {P::Started, P::Writing, P::Failed}, {{C::Browse, true}, {C::FullPath, false}}},
        {"redisc", {P::Started, P::Writing, P::Completed}, {{C::Browse, true}, {C::RelativePath, true}}},
        {"redisc", {P::Started, P::Failed}, {{C::FullPath, true}, {C::Redisc, false}}},
    };
    for (const Case& c : cases) {
        // A fresh view per case, so no enabled state carries from one case to the next.
        RecordingView view("/x/", "a.iso");
        for (Control id : kCommandButtons) view.enabled[id] = true;
        for (Phase phase : c.phases) view.phase(c.command, phase);
        std::string steps = c.command;
        // Builds a label such as "iso2iml Started Asking Writing" for failure output.
        for (Phase phase : c.phases) steps += std::string(" ") + phase_name(phase);
        for (const auto& [control, on] : c.expected)
            EXPECT_EQ(view.enabled_state(control), on) << steps << ": " << control_name(control);
    }
    // The Writing step of one command does not carry over to the next.
    CommandControls controls;
    // enter returns the control changes one phase makes.
    controls.enter("iso2iml", Phase::Started);
    controls.enter("iso2iml", Phase::Writing);
    controls.enter("iso2iml", Phase::Completed);
    // After Writing and Completed, a Failed for the same command counts as failing before Writing,
    // so its last change turns a control off.
    std::vector<ControlChange> next = controls.enter("iso2iml", Phase::Failed);
    ASSERT_FALSE(next.empty());
    EXPECT_FALSE(next.back().enabled);
}

// fail shows exactly one failure message. It then reports the Failed phase, accepts drops again,
// ends the busy state and removes the progress bar, in that order.
TEST(ConversionContext, FailureShowsOneMessageThenRestoresTheWindow) {
    RecordingView view("/x/", "a.iso");
    ConversionContext ctx(view);
    ctx.report(Phase::Started);
    ctx.begin_busy();
    ctx.progress_begin(10, ProgressStrip::Green);
    ctx.set_pane(Pane::Status, "Working, please Wait");
    // Clearing the record leaves only the calls fail makes.
    view.calls.clear();
    ctx.fail("Code 1 - broken");
    const std::vector<std::string> expected = {"failure Code 1 - broken", "phase Failed", "accept_drops", "end_busy",
                                               "progress_end"};
    EXPECT_EQ(view.calls, expected);
    EXPECT_EQ(ctx.outcome(), Outcome::Failed);
    EXPECT_EQ(view.panes[Pane::Status], "Working, please Wait");  // panes keep their texts
    // The bar is already gone, so this adds nothing and the record keeps its five calls.
    ctx.progress_end();  // a second removal does nothing
    EXPECT_EQ(view.calls.back(), "progress_end");
    EXPECT_EQ(view.calls.size(), expected.size());
}

// No bar was ever begun, so fail asks the view to remove none, and Browse ends enabled.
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
    ctx.report(Phase::Started);
    ctx.progress_begin(0, ProgressStrip::Pink);
    view.calls.clear();
    // finish followed by end_command. All seven calls are compared, including end_busy appearing
    // twice and the PERCENT pane set back to "0%" before the Completed phase.
    ctx.finish("Done !");
    ctx.end_command();
    const std::vector<std::string> expected = {"complete Done !", "end_busy",        "accept_drops", "end_busy",
                                               "pane PERCENT 0%", "phase Completed", "progress_end"};
    EXPECT_EQ(view.calls, expected);
    EXPECT_EQ(ctx.outcome(), Outcome::Completed);
}

// conclude maps a Status onto the context. Done makes no call and leaves the outcome Running.
// Failed shows its text and runs the on_failure steps. Cancelled shows nothing and skips those
// steps. In both ending cases the phase call comes straight after any message.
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
        // The hook clears the log, so finding "log_clear" last shows the hook runs after every
        // other call conclude makes.
        ctx.on_failure([&] { extra_ran = true; ctx.log_clear(); });
        ctx.conclude(c.status);
        EXPECT_EQ(ctx.outcome(), c.outcome) << c.status.text();
        EXPECT_EQ(extra_ran, c.extra_ran) << c.status.text();
        if (c.status.ok()) {
            EXPECT_TRUE(view.calls.empty());
            continue;
        }
        // The first calls must be exactly the expected messages, and the call after them must be
        // the phase.
        std::vector<std::string> head(view.calls.begin(), view.calls.begin() + c.first_calls.size());
        EXPECT_EQ(head, c.first_calls);
        EXPECT_EQ(view.calls[c.first_calls.size()],
                  c.outcome == Outcome::Failed ? "phase Failed" : "phase Cancelled");
        if (c.extra_ran) { EXPECT_EQ(view.calls.back(), "log_clear"); }
    }
}

TEST(ConversionContext, AQuitStaysAskedForTheRestOfTheCommand) {
    RecordingView view("/x/", "a.iso");
    // The view reports a quit on its second pump.
    view.quit_after_pumps = 2;
    ConversionContext ctx(view);
    EXPECT_FALSE(ctx.stop_requested());
    EXPECT_TRUE(ctx.stop_requested());
    // The view stops reporting the quit, yet the context keeps it as asked for.
    view.quit_after_pumps.reset();
    EXPECT_TRUE(ctx.stop_requested());
    EXPECT_EQ(view.pumps, 3);  // each check asks the view
}

// may_replace asks the view only when the file exists. The view's initial answer gives ok, Keep
// gives Cancelled, and Refuse gives Failed with a fixed text naming --force.
TEST(ConversionContext, ReplacingAnExistingOutputFollowsTheFrontEndsAnswer) {
    test::TempDir dir;
    const std::string path = (dir / "game.cso").string();
    RecordingView view(dir.folder(), "game.iso");
    ConversionContext ctx(view);
    // Nothing is at the path yet, so there is no question.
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
