// The status mirror: the live show state into the view model, over the fake
// capture side and the manual scheduler.
#include "ViewModelTestSupport.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/ShowClocks.h"
#include "viewmodel/StatusMirror.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// Writes to a live OSCStatus and checks what a StatusMirror carries over into the view model's
// parts. The fixture binds the status and settings to the model and then attaches the mirror, so
// later changes to the status arrive through it. The mirror passes on changes only: values set
// before it was attached need copyCurrentState(), and writing an equal value again has no effect.
// No test advances the clock or runs an event loop, because a change arrives within the setter
// call itself.
struct MirrorFixture : ViewModelFixture {
    OSCStatus status;
    OSCSettings settings{*defaults};
    // Declared last so that it is destroyed first, while the status it was built on still exists.
    std::unique_ptr<viewmodel::StatusMirror> mirror;

    MirrorFixture() {
        model.setOscStatus(&status);
        model.setOscSettings(&settings);
        mirror = std::make_unique<viewmodel::StatusMirror>(*model, status);
    }
};

TEST(StatusMirror, StatusFieldsReachTheViewModelOnChangeOnly) {
    MirrorFixture f;
    struct Case {
        const char* name;
        std::function<void(OSCStatus&)> write;
        std::function<bool(const viewmodel::ViewModelParts&)> arrived;
    };
    // Each row pairs a write to the status with a check on the part of the view model that should
    // receive it. The rows share one fixture, so each must write a value that differs from the
    // field's starting value, or no change is signalled.
    const Case cases[] = {
        {"show file", [](OSCStatus& s) { s.setEosShowFileName("Hamlet"); },
         [](auto& vm) { return vm.consoleDisplay().eosShowFileName() == "Hamlet"; }},
        {"connection text", [](OSCStatus& s) { s.setEosConnectionText("Connected"); },
         [](auto& vm) { return vm.consoleDisplay().connectionText() == "Connected"; }},
        {"cue text", [](OSCStatus& s) { s.setEosCueText("Sunrise"); },
         [](auto& vm) { return vm.consoleDisplay().cueText() == "Sunrise"; }},
        {"cue number", [](OSCStatus& s) { s.setEosCueNumber("12"); },
         [](auto& vm) { return vm.consoleDisplay().cueNumber() == "12"; }},
        {"remainder", [](OSCStatus& s) { s.setEosCueTextRemainder("3.0s"); },
         [](auto& vm) { return vm.consoleDisplay().cueTextRemainder() == "3.0s"; }},
        {"cue colour", [](OSCStatus& s) { s.setEosCueTextColor(QColor(Qt::red)); },
         [](auto& vm) { return vm.consoleDisplay().eosCueTextColor() == QColor(Qt::red); }},
        {"percent", [](OSCStatus& s) { s.setEosCuePercentComplete(42.5); },
         [](auto& vm) { return vm.consoleDisplay().eosCuePercentComplete() == 42.5; }},
        {"connected", [](OSCStatus& s) { s.setIsConnected(true); },
         [](auto& vm) { return vm.consoleDisplay().isConnectedToEos(); }},
        {"stopwatch visible", [](OSCStatus& s) { s.setStopwatchVisible(true); },
         [](auto& vm) { return vm.showClocks().stopwatchVisible(); }},
    };
    for (const auto& c : cases) {
        c.write(f.status);
        // The name is printed on failure, as the loop would otherwise not tell which row broke.
        EXPECT_TRUE(c.arrived(*f.model)) << c.name;
    }

    // An equal cue-state map is no change: no cue-fire tracking runs again.
    const auto map = states({cueState("1", "5", "Dawn")});
    f.status.setCurrentCueStatesByList(map);
    EXPECT_EQ(f.model->consoleDisplay().currentCueStatesByList(), map);
    // Counting starts after the first write has gone through, so the expected count for the equal
    // map is 0 and not 1.
    int cueStates = 0;
    QObject::connect(&f.model->consoleDisplay(), &viewmodel::ConsoleDisplay::currentCueStatesByListChanged,
                     [&] { ++cueStates; });
    f.status.setCurrentCueStatesByList(map);
    EXPECT_EQ(cueStates, 0);
}

TEST(StatusMirror, CueCompletedChangesOnlyForATextThatIsWhollyANumber) {
    MirrorFixture f;
    // The current cue is plain text and passes through whole, unlike the completed value below,
    // which must parse as a number.
    f.status.setEosCueCurrent("12 Sunrise");
    EXPECT_EQ(f.model->consoleDisplay().eosCueCurrent(), "12 Sunrise");

    f.status.setEosCueCompleted("87.5");
    EXPECT_FLOAT_EQ(f.model->consoleDisplay().eosCueCompleted(), 87.5f);
    // Each of these leaves the last number in place.
    for (const char* text : {"", "40%", " 40", "40 ", "forty", "nan", "1e999"}) {
        // The list covers empty text, a trailing unit, a space on either side, a word, a value
        // that is not a number and one too large for a double. Falling back to 0 on any of them
        // would show up as a change from 87.5.
        f.status.setEosCueCompleted(text);
        EXPECT_FLOAT_EQ(f.model->consoleDisplay().eosCueCompleted(), 87.5f) << text;
    }
    // A negative number is still a number: it is taken over as it stands and not clamped to zero.
    f.status.setEosCueCompleted("-3");
    EXPECT_FLOAT_EQ(f.model->consoleDisplay().eosCueCompleted(), -3.f);
}

TEST(StatusMirror, ValuesPresentAtAttachmentAreNotCopied) {
    ViewModelFixture base;
    OSCStatus status;
    status.setEosCueText("Already on stage");
    status.setEosShowFileName("Hamlet");
    status.setIsConnected(true);
    // Attached only after the values were set, so their change signals have already passed.
    viewmodel::StatusMirror mirror(*base.model, status);
    status.setEosCueText("Already on stage");  // the same value again: no change
    EXPECT_TRUE(base.model->consoleDisplay().cueText().isEmpty());
    EXPECT_TRUE(base.model->consoleDisplay().eosShowFileName().isEmpty());
    EXPECT_FALSE(base.model->consoleDisplay().isConnectedToEos());

    // The start-up copy brings them in.
    viewmodel::StatusMirror::copyCurrentState(status, *base.model);
    EXPECT_EQ(base.model->consoleDisplay().cueText(), "Already on stage");
    EXPECT_EQ(base.model->consoleDisplay().eosShowFileName(), "Hamlet");
    EXPECT_TRUE(base.model->consoleDisplay().isConnectedToEos());
}

// The cue time that comes with a cue number is what the next fire falls back
// on; a number that comes with no time keeps the last one.
TEST(StatusMirror, ACueNumberWithoutATimeKeepsTheFallbackCueTime) {
    MirrorFixture f;
    f.startRecording();
    // The time has to be set before the number, because the number's arrival is what picks it up.
    f.status.setEosCueTimeMs(3000);
    f.status.setEosCueNumber("5");
    // Zero stands for no time. Cue 6 therefore arrives without one and must leave the 3000 ms from
    // cue 5 in place.
    f.status.setEosCueTimeMs(0);
    f.status.setEosCueNumber("6");
    f.status.setCurrentCueStatesByList(states({cueState("1", "7", "7 Dusk")}));  // the list state has no time
    ASSERT_TRUE(f.model->cueFires().pendingCueFire().has_value());
    // Cue 7 brings no time of its own, so its pending fire takes the 3000 ms kept since cue 5.
    EXPECT_EQ(f.model->cueFires().pendingCueFire()->cueTimeMs, 3000);
}

}  // namespace
