// The program's "/tolvek/" commands as remote control and a console link
// hand them on: refusal while OSC control is off, and every command group
// with its log lines.
#include "CommandTestSupport.h"

#include "model/TagPreset.h"

using namespace tolvek;
using namespace tolvek::commands;
using namespace tolvek::test;
using osc::OscArgument;

namespace {

// Sends command messages through the remote and console entry points and checks both what they
// change and what they report. Each message travels with a context pointing at the fixture's
// settings, show, status and camera, so a test reads the result straight from those objects.
// Reports go to the user debug log or, for some refusals, to standard output, which has to be
// captured while the command runs. Within one test the state carries over from message to message,
// and takeLog empties the log, so the order of the calls is part of what is tested. Refusals are
// provoked by switching OSC control off or by setting a context pointer to null.
class Commands : public CommandFixture {
protected:
    // Returns what the work writes to standard output. GoogleTest allows one such capture at a
    // time, so the work must not call this method again.
    QString printed(const std::function<void()>& work) {
        ::testing::internal::CaptureStdout();
        work();
        return QString::fromStdString(::testing::internal::GetCapturedStdout());
    }
};

}  // namespace

TEST_F(Commands, StartFromRemoteRaisesTheRequestAndLogsOneLine) {
    fromRemote(QStringLiteral("/tolvek/start"));
    EXPECT_TRUE(status.shouldStartRecording());
    EXPECT_EQ(takeLog(), QStringList{QStringLiteral("[OSCMsg] OSC UDP: Start recording command received")});

    settings.setOscControlEnabled(false);
    // Stop and snap are used here because the start request is still raised from above and could
    // not show whether a new start was refused.
    fromRemote(QStringLiteral("/tolvek/stop"));
    fromConsole(QStringLiteral("/tolvek/snap"));
    EXPECT_FALSE(status.shouldStopRecording());
    EXPECT_FALSE(status.shouldCapturePhoto());
    // These commands are refused without a log line, unlike the title, tag and marker commands
    // further down.
    EXPECT_TRUE(takeLog().isEmpty());
}

TEST_F(Commands, StopwatchSequences) {
    fromRemote(QStringLiteral("/tolvek/timer/pause"));  // stopped: no effect, no line
    fromRemote(QStringLiteral("/tolvek/timer/stop"));
    EXPECT_FALSE(status.stopwatchVisible());
    EXPECT_TRUE(takeLog().isEmpty());

    // Starting from a stopped state shows the stopwatch, runs it and asks for a reset to zero.
    fromRemote(QStringLiteral("/tolvek/timer/start"));
    EXPECT_TRUE(status.stopwatchVisible());
    EXPECT_TRUE(status.stopwatchRunning());
    EXPECT_TRUE(status.shouldResetStopwatch());
    // The test clears the request in place of its consumer. Otherwise the next check could not
    // tell a new request from the old one.
    status.setShouldResetStopwatch(false);
    // A second start changes nothing but is still logged, as "no effect".
    fromRemote(QStringLiteral("/tolvek/timer/start"));
    EXPECT_FALSE(status.shouldResetStopwatch());

    fromRemote(QStringLiteral("/tolvek/timer/reset"));  // running: stays running
    EXPECT_TRUE(status.shouldResetStopwatch());
    EXPECT_TRUE(status.stopwatchRunning());
    status.setShouldResetStopwatch(false);

    fromRemote(QStringLiteral("/tolvek/timer/pause"));
    EXPECT_FALSE(status.stopwatchRunning());
    EXPECT_TRUE(status.stopwatchPaused());
    fromRemote(QStringLiteral("/tolvek/timer/start"));  // resumes without a reset
    EXPECT_TRUE(status.stopwatchRunning());
    EXPECT_FALSE(status.stopwatchPaused());
    EXPECT_FALSE(status.shouldResetStopwatch());

    // Stop halts the stopwatch and leaves it on show; off is the command that hides it.
    fromRemote(QStringLiteral("/tolvek/timer/stop"));
    EXPECT_TRUE(status.stopwatchVisible());
    EXPECT_FALSE(status.stopwatchRunning());
    fromRemote(QStringLiteral("/tolvek/timer/start"));
    fromRemote(QStringLiteral("/tolvek/timer/off"));
    EXPECT_FALSE(status.stopwatchVisible());
    EXPECT_FALSE(status.stopwatchRunning());
    EXPECT_FALSE(status.stopwatchPaused());
    // A reset is pending after off. The start just before raised one as well, and nothing cleared
    // it in between.
    EXPECT_TRUE(status.shouldResetStopwatch());

    const QString p = QStringLiteral("[OSCMsg] OSC UDP: ");
    // One line for each of the eight commands since the log was last emptied. The wording of start
    // depends on the state it finds: stopped, running or paused.
    EXPECT_EQ(takeLog(),
              (QStringList{p + "Timer start - reset and start", p + "Timer start - no effect (already running)",
                           p + "Timer reset command received", p + "Timer pause command received - paused",
                           p + "Timer start - resuming from paused", p + "Timer stop command received - stopped",
                           p + "Timer start - reset and start", p + "Timer off command received"}));
}

TEST_F(Commands, MissingStatusIsLoggedAsIgnored) {
    auto c = context(OSCMessageSource::remoteControl);
    // The context is a copy, so the fixture's own status stays in place for other calls.
    c.oscStatus = nullptr;
    // Five commands give four log lines: the timer start is dropped silently when there is no
    // status, while the timer reset reports it.
    for (const char* address :
         {"/tolvek/start", "/tolvek/timer/reset", "/tolvek/timer/start", "/tolvek/lock", "/tolvek/mark/red"}) {
        handleRemoteCommand(oscMessage(QString::fromLatin1(address)), c);
    }
    const QString p = QStringLiteral("[OSCMsg] OSC UDP: ");
    EXPECT_EQ(takeLog(), (QStringList{p + "Start recording command ignored (status unavailable)",
                                      p + "Timer reset command ignored (status unavailable)",
                                      p + "Lock command ignored (status unavailable)",
                                      p + "Marker command ignored (status unavailable)"}));
}

TEST_F(Commands, ShowNumberForms) {
    struct Row {
        const char* before;
        const char* address;
        std::vector<OscArgument> arguments;
        const char* after;
    };
    // Setting and counting pad to three digits, so 5 becomes "005" and "009" goes to "010".
    // Appending does not pad and stops at four digits: "125" with "67" added becomes "1256".
    // Values outside 1 to 999 leave the number as it was, but counting down from 1 clears it. A
    // number that is not numeric, such as "A1", cannot be counted up.
    const Row rows[] = {
        {"", "/tolvek/show/number", {int32_t(5)}, "005"},
        {"", "/tolvek/show/number", {"12"}, "012"},
        {"", "/tolvek/show/number/42", {}, "042"},
        {"", "/tolvek/show/number 7", {}, "007"},
        {"001", "/tolvek/show/number", {int32_t(0)}, "001"},
        {"001", "/tolvek/show/number/1000", {}, "001"},
        {"009", "/tolvek/show/number/incr", {}, "010"},
        {"1", "/tolvek/show/number/decr", {}, ""},
        {"A1", "/tolvek/show/number/incr", {}, "A1"},
        {"12", "/tolvek/show/number/c", {}, ""},
        {"125", "/tolvek/show/number/a/67", {}, "1256"},
        {"1", "/tolvek/show/number/a/1 2", {}, "1"},
        {"1", "/tolvek/show/number/a/", {}, "1"},
        {"1", "/tolvek/show/number/a/9", {int32_t(44)}, "044"},  // the argument wins
        {"1", "/tolvek/show/number/abc", {}, "1"},
        {"1", "/tolvek/show/numbers", {int32_t(5)}, "1"},
    };
    for (const Row& row : rows) {
        // Each row sets its own starting number, so no row depends on the one before.
        show.setShowNumber(QString::fromLatin1(row.before));
        fromRemote(QString::fromLatin1(row.address), row.arguments);
        EXPECT_EQ(show.showNumber(), QString::fromLatin1(row.after)) << row.address;
    }
    // Throws away the lines the table produced, so that the list checked below starts empty.
    takeLog();

    show.setShowNumber(QString());
    // The range message goes to standard output and not to the log, which is why it is captured
    // here and absent from the list below.
    const QString out = printed([&] { fromRemote(QStringLiteral("/tolvek/show/number"), {int32_t(1000)}); });
    EXPECT_EQ(out, QStringLiteral("OSC UDP: Show number set value 1000 out of range (1\u2013999), ignoring\n"));
    // From here the number goes from cleared to "1", then "12"; the chunk "1 2" is ignored because
    // of its space, and counting up gives 13, padded to "013".
    fromRemote(QStringLiteral("/tolvek/show/number/c"));
    fromRemote(QStringLiteral("/tolvek/show/number/a/1"));
    fromRemote(QStringLiteral("/tolvek/show/number/a/2"));
    fromRemote(QStringLiteral("/tolvek/show/number/a/1 2"));
    fromRemote(QStringLiteral("/tolvek/show/number/incr"));
    EXPECT_EQ(show.showNumber(), QStringLiteral("013"));
    const QString p = QStringLiteral("[OSCMsg] OSC UDP: ");
    EXPECT_EQ(takeLog(), (QStringList{p + "Show number cleared", p + "Appended to show number '1'",
                                      p + "Appended to show number '2'", p + "Ignoring invalid show number chunk '1 2'",
                                      p + "Show number incremented"}));

    // With control off, show number commands are refused without a log line, whether they set or
    // count.
    settings.setOscControlEnabled(false);
    fromRemote(QStringLiteral("/tolvek/show/number"), {int32_t(9)});
    fromRemote(QStringLiteral("/tolvek/show/number/incr"));
    EXPECT_EQ(show.showNumber(), QStringLiteral("013"));
    EXPECT_TRUE(takeLog().isEmpty());
}

TEST_F(Commands, TitleAndVenue) {
    fromRemote(QStringLiteral("/tolvek/show/title"), {"Hamlet"});
    EXPECT_EQ(show.showName(), QStringLiteral("Hamlet"));
    // The wrapped address is rewritten before the command sees it. The log line carries the label
    // "ThirdParty" because the context names the other source.
    fromConsole(QStringLiteral("/eos/out/tolvek/show/title/Macbeth"));
    EXPECT_EQ(show.showName(), QStringLiteral("Macbeth"));
    // The new title is already in the store when the command returns.
    EXPECT_EQ(store_.stringValue(QStringLiteral("showName")), QStringLiteral("Macbeth"));
    // A boolean counts as text here and becomes "1".
    fromRemote(QStringLiteral("/tolvek/show/title"), {true});
    EXPECT_EQ(show.showName(), QStringLiteral("1"));
    // With neither an argument nor text behind the prefix, the command reports the missing text.
    fromRemote(QStringLiteral("/tolvek/show/title"));
    fromRemote(QStringLiteral("/tolvek/show/venue Globe Theatre"));
    EXPECT_EQ(show.currentVenueName(), QStringLiteral("Globe Theatre"));
    settings.setOscControlEnabled(false);
    // Unlike the show number, a venue refused while control is off does leave a log line.
    fromRemote(QStringLiteral("/tolvek/show/venue"), {"Elsewhere"});
    EXPECT_EQ(show.currentVenueName(), QStringLiteral("Globe Theatre"));
    // Control goes back on so that the next refusal can come only from the missing show settings.
    settings.setOscControlEnabled(true);
    auto c = context(OSCMessageSource::remoteControl);
    c.showSettings = nullptr;
    handleRemoteCommand(oscMessage(QStringLiteral("/tolvek/show/title"), {"Lear"}), c);

    const QString p = QStringLiteral("[OSCMsg] OSC UDP: ");
    EXPECT_EQ(takeLog(), (QStringList{p + "Show title set to 'Hamlet'",
                                      QStringLiteral("[OSCMsg] OSC ThirdParty: Show title set to 'Macbeth'"),
                                      p + "Show title set to '1'", p + "Show title command ignored (missing text)",
                                      p + "Show venue set to 'Globe Theatre'",
                                      p + "Show venue command ignored (OSC control disabled)",
                                      p + "Show title command ignored (show settings unavailable)"}));
}

TEST_F(Commands, AppearanceWatermarkAndExposure) {
    fromRemote(QStringLiteral("/tolvek/appearance/size"), {"Extra Small"});
    EXPECT_EQ(show.overlayFontScalePreset(), OverlayFontScalePreset::extraSmall);
    // The spelled-out "extra large" is not accepted, although "Extra Small" is. It is the "XLARGE"
    // of the next message that sets the preset.
    fromRemote(QStringLiteral("/tolvek/appearance/size/extra large"));
    fromRemote(QStringLiteral("/tolvek/appearance/size/XLARGE"));
    EXPECT_EQ(show.overlayFontScalePreset(), OverlayFontScalePreset::extraLarge);
    // A background opacity of 0.95 is out of range and is ignored, not lowered to the limit.
    fromRemote(QStringLiteral("/tolvek/appearance/opacity/0.95"));
    fromRemote(QStringLiteral("/tolvek/appearance/opacity/0.9"));
    EXPECT_DOUBLE_EQ(settings.overlayBackgroundOpacity(), 0.9);
    // The watermark opacity is clamped instead: 2 becomes 0.6 and -1 becomes 0.0, and the log
    // shows the value after clamping.
    fromRemote(QStringLiteral("/tolvek/watermark/opacity"), {int32_t(2)});
    EXPECT_DOUBLE_EQ(settings.watermarkOpacity(), 0.6);
    fromRemote(QStringLiteral("/tolvek/watermark/opacity"), {int32_t(-1)});
    EXPECT_DOUBLE_EQ(settings.watermarkOpacity(), 0.0);
    fromRemote(QStringLiteral("/tolvek/watermark/text"), {"Rehearsal copy"});
    EXPECT_EQ(settings.watermarkText(), QStringLiteral("Rehearsal copy"));
    // A text of nothing but spaces is refused as invalid, while the message after it clears the
    // watermark, as the last two log lines show.
    fromRemote(QStringLiteral("/tolvek/watermark/text"), {"   "});
    fromRemote(QStringLiteral("/tolvek/watermark/text"), {""});
    EXPECT_EQ(settings.watermarkText(), QString());

    const QString p = QStringLiteral("[OSCMsg] OSC UDP: ");
    EXPECT_EQ(takeLog(),
              (QStringList{p + "appearance size set to 'Extra Small'",
                           p + "appearance size command ignored (unsupported value 'extra large')",
                           p + "appearance size set to 'XLARGE'",
                           p + "appearance opacity command ignored (out of range 0.95)",
                           p + "appearance opacity set to 0.9", p + "watermark opacity set to 0.6",
                           p + "watermark opacity set to 0.0", p + "watermark text set to 'Rehearsal copy'",
                           p + "watermark text command ignored (invalid value)", p + "watermark text cleared"}));

    // One step is 0.2, so 3.9 would reach 4.1 and is held at 4.0. Starting in automatic mode shows
    // that a step also switches to manual.
    camera.bias = 3.9;
    camera.automatic = true;
    fromRemote(QStringLiteral("/tolvek/exposure/incr"));
    EXPECT_DOUBLE_EQ(camera.bias, 4.0);
    EXPECT_FALSE(camera.automatic);
    // At the limit the value stays put, yet the command still logs an increase to 4.0.
    fromRemote(QStringLiteral("/tolvek/exposure/incr"));
    EXPECT_DOUBLE_EQ(camera.bias, 4.0);
    fromRemote(QStringLiteral("/tolvek/exposure/-1.5"));
    EXPECT_DOUBLE_EQ(camera.bias, -1.5);
    // A value set directly is not clamped as a step is: 4.5 is out of range and the bias stays at
    // -1.5.
    fromRemote(QStringLiteral("/tolvek/exposure"), {4.5});
    fromRemote(QStringLiteral("/tolvek/exposure/auto/x"));
    EXPECT_DOUBLE_EQ(camera.bias, -1.5);
    // Zero is a special case that returns the camera to automatic mode, and the log reports the
    // mode and not a bias.
    fromRemote(QStringLiteral("/tolvek/exposure"), {int32_t(0)});
    EXPECT_DOUBLE_EQ(camera.bias, 0.0);
    EXPECT_TRUE(camera.automatic);
    // A step down from automatic starts at the bias of 0 and gives -0.2.
    fromRemote(QStringLiteral("/tolvek/exposure/decr"));
    EXPECT_DOUBLE_EQ(camera.bias, -0.2);
    auto c = context(OSCMessageSource::remoteControl);
    c.cameraViewModel = nullptr;
    handleRemoteCommand(oscMessage(QStringLiteral("/tolvek/exposure/auto")), c);
    EXPECT_EQ(takeLog(),
              (QStringList{p + "exposure bias increased to 4.0", p + "exposure bias increased to 4.0",
                           p + "exposure bias set to -1.5", p + "exposure command ignored (out of range 4.5)",
                           p + "exposure command ignored (invalid value)", p + "exposure set to auto mode",
                           p + "exposure bias decreased to -0.2",
                           p + "exposure command ignored (camera view model unavailable)"}));

    // Both groups log their refusal while control is off, and the opacity keeps its earlier 0.9.
    settings.setOscControlEnabled(false);
    fromRemote(QStringLiteral("/tolvek/appearance/opacity"), {0.5});
    fromRemote(QStringLiteral("/tolvek/exposure/incr"));
    EXPECT_DOUBLE_EQ(settings.overlayBackgroundOpacity(), 0.9);
    EXPECT_EQ(takeLog(), (QStringList{p + "appearance opacity command ignored (OSC control disabled)",
                                      p + "exposure command ignored (OSC control disabled)"}));
}

TEST_F(Commands, TagsSwitchesAndMarkers) {
    // Of these seven messages the bad indexes and the custom tag print to standard output; the
    // others write to the log checked further down.
    QString out = printed([&] {
        // The first part behind the prefix selects the preset, and "extra" is ignored. A number is
        // read as an index and anything else as a name, which is why "-1" is an invalid index and
        // "matinee" an unknown name.
        fromRemote(QStringLiteral("/tolvek/tag/3/extra"));
        fromRemote(QStringLiteral("/tolvek/tag/7"));
        fromRemote(QStringLiteral("/tolvek/tag/-1"));
        fromRemote(QStringLiteral("/tolvek/tag/rehearsal"));
        fromRemote(QStringLiteral("/tolvek/tag/matinee"));
        fromRemote(QStringLiteral("/tolvek/tag/"));
        fromRemote(QStringLiteral("/tolvek/tag/custom/blue/Understudy on"));
    });
    EXPECT_EQ(out, QStringLiteral("OSC UDP: Tag preset index '7' is invalid or unavailable\n"
                                  "OSC UDP: Tag preset index '-1' is invalid or unavailable\n"
                                  "OSC UDP: Custom tag set to #6 'Understudy on' (blue)\n"));
    EXPECT_EQ(show.selectedTagPresetID(), kOSCTagPresetID);
    EXPECT_EQ(show.selectedTagText(), QStringLiteral("Understudy on"));
    EXPECT_EQ(show.selectedTagColor(), MarkerColor::blue);
    // Without a colour and text the custom tag returns to its defaults instead of keeping the blue
    // tag set before.
    fromRemote(QStringLiteral("/tolvek/tag/custom"));
    EXPECT_EQ(show.selectedTagText(), QStringLiteral("OSC Tag"));
    EXPECT_EQ(show.selectedTagColor(), MarkerColor::teal);

    out = printed([&] {
        fromRemote(QStringLiteral("/tolvek/set/clean/on"));
        fromRemote(QStringLiteral("/tolvek/set/cuesnaps"), {"yes"});
        // An unreadable value leaves the switch as it was, so clean recording is still on below.
        fromRemote(QStringLiteral("/tolvek/set/clean/maybe"));
        // The context has no storage provider, so uploads cannot be switched on even with a valid
        // value.
        fromRemote(QStringLiteral("/tolvek/set/upload"), {true});
    });
    EXPECT_EQ(out, QStringLiteral("OSC UDP: clean set command ignored (invalid or missing value)\n"));
    EXPECT_TRUE(settings.recordCleanVideo());
    EXPECT_TRUE(settings.eosCueSnaps());
    EXPECT_FALSE(settings.enableUploads());

    // A bare marker command still raises the request, using the default text and colour.
    fromRemote(QStringLiteral("/tolvek/mark"));
    EXPECT_TRUE(status.shouldAddMarker());
    EXPECT_EQ(status.markerText(), QStringLiteral("OSC Marker"));
    EXPECT_EQ(status.markerColor(), MarkerColor::teal);
    fromConsole(QStringLiteral("/eos/out/tolvek/marker/r/Top of Act 2"));
    EXPECT_EQ(status.markerText(), QStringLiteral("Top of Act 2"));
    EXPECT_EQ(status.markerColor(), MarkerColor::r);

    const QString p = QStringLiteral("[OSCMsg] OSC UDP: ");
    // A marker writes two lines, one for its text and one for its colour, both labelled with the
    // source of the message.
    EXPECT_EQ(takeLog(),
              (QStringList{p + "Selected preset tag #3", p + "Selected preset tag 'rehearsal'",
                           p + "No matching preset tag found for 'matinee'",
                           p + "Tag command ignored (missing selector)", p + "Set clean=on", p + "Set cuesnaps=on",
                           p + "upload set command ignored (storage provider unavailable)",
                           p + "Marker command received (using default text)", p + "Marker color: teal",
                           QStringLiteral("[OSCMsg] OSC ThirdParty: Marker command received with text: 'Top of Act 2'"),
                           QStringLiteral("[OSCMsg] OSC ThirdParty: Marker color: r")}));

    settings.setOscControlEnabled(false);
    // Clears the request left by the markers above, so that the check below can show that no new
    // one was raised.
    status.setShouldAddMarker(false);
    fromRemote(QStringLiteral("/tolvek/mark/red"));
    fromRemote(QStringLiteral("/tolvek/tag/1"));
    fromRemote(QStringLiteral("/tolvek/set/clean/off"));
    // The missing storage provider is reported even though control is off, so the upload command
    // tests for it before the control switch.
    fromRemote(QStringLiteral("/tolvek/set/upload/on"));
    EXPECT_FALSE(status.shouldAddMarker());
    EXPECT_TRUE(settings.recordCleanVideo());
    EXPECT_EQ(takeLog(), (QStringList{p + "Marker command ignored (OSC control disabled)",
                                      p + "Tag command ignored (OSC control disabled)",
                                      p + "clean set command ignored (OSC control disabled)",
                                      p + "upload set command ignored (storage provider unavailable)"}));
}

TEST_F(Commands, DeveloperQLabMarkers) {
    QLabCueMarker live;
    live.id = QUuid::createUuid();
    live.label = QStringLiteral("Live 1");
    // A marker that did not come from a command, to show that developer commands leave it alone.
    camera.markers = {live};

    // A position of 150 percent is held at 100, as the first log line shows.
    fromRemote(QStringLiteral("/tolvek/dev/qlab/marker"), {"Sound 12", int32_t(150), "play.circle"});
    fromRemote(QStringLiteral("/tolvek/dev/qlab/marker/Q5"), {int32_t(30)});
    // A lone number counts as the position, so no label remains and no marker is added.
    fromRemote(QStringLiteral("/tolvek/dev/qlab/marker"), {int32_t(30)});
    // Label and position are looked up separately: the label comes from the argument, which beats
    // "ignored", and the 60 comes from the address.
    fromRemote(QStringLiteral("/tolvek/dev/qlab/marker/ignored/60"), {"Q6"});
    // The label already exists, so its marker moves to 42 percent and no second one is added. It
    // also loses its symbol, because this message names none.
    fromRemote(QStringLiteral("/tolvek/dev/qlab/marker/Sound 12/42"));
    // An unknown symbol name is dropped, but the marker is still added.
    fromRemote(QStringLiteral("/tolvek/dev/qlab/marker"), {"Q7", int32_t(10), "nonsense"});
    // The boundary rule stops this longer word, so it adds neither a marker nor a log line.
    fromRemote(QStringLiteral("/tolvek/dev/qlab/markers"), {"Q8", int32_t(10)});

    // The live marker plus Sound 12, Q5, Q6 and Q7. The check ends the test on a mismatch because
    // the lines below index into the list.
    ASSERT_EQ(camera.markers.size(), 5);
    EXPECT_EQ(camera.markers[0].origin, QLabCueMarker::Origin::live);
    // The reference is good only until the next command, which may replace the list it points
    // into.
    const QLabCueMarker& sound = camera.markers[1];
    EXPECT_EQ(sound.label, QStringLiteral("Sound 12"));
    EXPECT_EQ(sound.origin, QLabCueMarker::Origin::developer);
    // Percent in the message is stored as a fraction, so 42 becomes 0.42.
    EXPECT_DOUBLE_EQ(sound.percentComplete, 0.42);  // moved in place
    EXPECT_EQ(sound.symbolName, std::nullopt);
    EXPECT_EQ(sound.fillColor, QColor(24, 83, 12));
    EXPECT_EQ(camera.markers[2].label, QStringLiteral("Q5"));
    EXPECT_DOUBLE_EQ(camera.markers[2].percentComplete, 0.3);
    EXPECT_EQ(camera.markers[3].label, QStringLiteral("Q6"));
    EXPECT_DOUBLE_EQ(camera.markers[3].percentComplete, 0.6);
    EXPECT_EQ(camera.markers[4].symbolName, std::nullopt);

    const QString p = QStringLiteral("[OSCMsg] OSC UDP: ");
    const QStringList log = takeLog();
    EXPECT_EQ(log, (QStringList{p + "QLab dev marker 'Sound 12' at 100.0% symbol=play.circle",
                                p + "QLab dev marker 'Q5' at 30.0% symbol=none", p + "QLab marker missing label",
                                p + "QLab dev marker 'Q6' at 60.0% symbol=none",
                                p + "QLab dev marker 'Sound 12' at 42.0% symbol=none",
                                p + "QLab dev marker 'Q7' at 10.0% symbol=none"}));

    // Copied by value before the next move, to prove that moving a marker keeps its identity.
    const QUuid soundID = camera.markers[1].id;
    fromRemote(QStringLiteral("/tolvek/dev/qlab/marker/Sound 12/80"));
    EXPECT_EQ(camera.markers[1].id, soundID);

    // Off removes the markers made by these commands and keeps the live one.
    fromRemote(QStringLiteral("/tolvek/dev/qlab/marker/off"));
    ASSERT_EQ(camera.markers.size(), 1);
    EXPECT_EQ(camera.markers[0].label, QStringLiteral("Live 1"));

    auto c = context(OSCMessageSource::remoteControl);
    c.cameraViewModel = nullptr;
    handleRemoteCommand(oscMessage(QStringLiteral("/tolvek/dev/qlab/marker/X/5")), c);
    settings.setOscControlEnabled(false);
    // Refused without a log line while control is off, so the list below ends with the missing
    // camera view model.
    fromRemote(QStringLiteral("/tolvek/dev/qlab/marker/Y/5"));
    EXPECT_EQ(takeLog(), (QStringList{p + "QLab dev marker 'Sound 12' at 80.0% symbol=none", p + "QLab dev marker off",
                                      p + "QLab dev marker command ignored (camera view model unavailable)"}));
}
