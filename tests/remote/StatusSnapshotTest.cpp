// The status snapshot and the web status payload, built from real model
// objects and read back from their JSON text.

#include "remote/TolvekStatusResponse.h"
#include "remote/WebStatusPayload.h"
#include "remote/RemoteTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace tolvek::test {
namespace {

using remote::TolvekStatusResponse;
using remote::WebStatusPayload;

// A missing text is recorded as a failure, yet the caller still gets an empty object. Its later
// lookups then read defaults, and the test runs on instead of dereferencing an empty optional.
QJsonObject parsed(const std::optional<QByteArray>& json) {
    EXPECT_TRUE(json.has_value());
    return json ? QJsonDocument::fromJson(*json).object() : QJsonObject();
}

// With all four sources null, every section still appears, filled with fixed values. The fifth
// argument needs no source: it goes straight to qlab.connected, which is why that one reads true
// here.
TEST(StatusSnapshot, AllSourcesAbsentGiveTheFallbacks) {
    QCoreApplication::setApplicationVersion(QStringLiteral("2.4.1"));
    // The raw text is kept beside the parsed object for the whitespace check below. value() throws
    // if the encoding failed, so the test stops here rather than comparing an empty object.
    const QByteArray json = TolvekStatusResponse::make(nullptr, nullptr, nullptr, nullptr, true).encoded().value();
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(o["v"].toString(), "2.4.1");
    EXPECT_FALSE(o["cuesnaps"].toBool());
    EXPECT_FALSE(o["clean"].toBool());
    EXPECT_FALSE(o["upload"].toBool());
    // -1 means that streaming is off or unknown. It must stay distinct from 0, which the next test
    // expects for streaming that is on with nobody connected.
    EXPECT_EQ(o["rtsp"].toInt(), -1);
    EXPECT_EQ(o["markers"].toArray().size(), 0);
    EXPECT_EQ(o["stopwatch"].toObject(), (QJsonObject{{"sec", 0}, {"fmt", ""}}));
    // Comparing whole objects also catches extra keys. No warning, tag, tag_colour or cuelists key
    // may appear here, so an absent optional is left out of the JSON, not written as null.
    EXPECT_EQ(o["rec"].toObject(), (QJsonObject{{"recording", false}, {"rec_sec", 0}, {"rec_timer_fmt", "00:00:00"}}));
    EXPECT_EQ(o["show"].toObject(), (QJsonObject{{"title", ""}, {"number", ""}, {"venue", ""}}));
    EXPECT_EQ(o["eos"].toObject(), (QJsonObject{{"connected", false}, {"ip", ""}, {"port", 3037}, {"showfile", ""}}));
    EXPECT_EQ(o["qlab"].toObject(), (QJsonObject{{"connected", true}, {"ip", ""}, {"port", 53000}}));
    EXPECT_EQ(o["display"].toObject(), (QJsonObject{{"font_size", "standard"}, {"opacity", 0}}));
    // None of the values above holds a space, so one found here could only come from indented or
    // padded JSON.
    EXPECT_FALSE(json.contains(' ')) << "compact text";

    // The version belongs to the whole process, not to the snapshot. Emptying it tests the
    // "unknown" fallback and also drops the value set above before later tests run.
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(TolvekStatusResponse::make(nullptr, nullptr, nullptr, nullptr, false).v, "unknown");
}

// The first snapshot is checked as a struct and then through its JSON, because the struct alone
// can't show which keys are written. The same objects are then changed to reach the opposite cases
// in a second snapshot.
TEST(StatusSnapshot, LiveObjectsFillEveryField) {
    ShowObjects show;
    show.settings.setEosCueSnaps(true);
    show.settings.setRecordCleanVideo(true);
    show.settings.setEnableUploads(true);
    show.settings.setEosHost(QStringLiteral("10.0.0.5"));
    // An unset port next to a set host: the port alone falls back to 3037. The QLab port below is
    // set to 53001, away from its own default of 53000, so a fallback there would show.
    show.settings.setEosPort(std::nullopt);
    // Given out of order on purpose; the snapshot is expected to list them ascending, as 2 and 5.
    show.settings.setEosCueListSelection({5, 2});
    show.settings.setQlabHost(QStringLiteral("10.0.0.9"));
    show.settings.setQlabPort(53001);
    // Opacity is rounded to the nearest hundredth: 0.347 becomes 0.35. Cutting off the digits
    // would give 0.34.
    show.settings.setOverlayBackgroundOpacity(0.347);
    show.status.setIsConnected(true);
    show.status.setEosShowFileName(QStringLiteral("Hamlet"));
    show.show.setShowName(QStringLiteral("Hamlet/Act 1"));
    show.show.setShowNumber(QStringLiteral("42"));
    show.show.setCurrentVenueName(QStringLiteral("Globe"));
    show.show.selectTagPreset(2);
    show.show.setOverlayFontScalePreset(OverlayFontScalePreset::extraLarge);
    show.viewModel.recording = true;
    // The recording time reaches the snapshot as text and is turned back into seconds: 1 * 3600 +
    // 2 * 60 + 3 = 3723.
    show.viewModel.duration = QStringLiteral("01:02:03");
    // The fraction is dropped, not rounded: 3725.9 counts as 3725 seconds, which is 01:02:05.
    // Rounding would show 01:02:06.
    show.viewModel.stopwatch = 3725.9;
    show.viewModel.rtsp = true;
    show.viewModel.addMarker(QStringLiteral("cue light"), MarkerColor::a);
    // A marker without a colour is sent as "default", so each entry keeps its two parts, colour
    // first and then label.
    show.viewModel.addMarker(QStringLiteral("plain"), std::nullopt);
    show.viewModel.stallWarning = QStringLiteral("No picture from the camera since 20:14:03.");

    const auto r = TolvekStatusResponse::make(&show.settings, &show.status, &show.show, &show.viewModel, false);
    EXPECT_TRUE(r.cuesnaps && r.clean && r.upload);
    EXPECT_EQ(r.rtsp, 0) << "streaming on without clients";
    EXPECT_EQ(r.markers, (QList<QStringList>{{"amber", "cue light"}, {"default", "plain"}}));
    EXPECT_EQ(r.stopwatch.fmt, "01:02:05");
    EXPECT_EQ(r.rec.rec_sec, 3723);
    EXPECT_EQ(r.show.tag, QStringLiteral("Rehearsal"));
    EXPECT_EQ(r.show.tag_colour, QStringLiteral("amber"));
    EXPECT_EQ(r.eos.port, 3037);
    EXPECT_EQ(r.eos.cuelists, (QList<int>{2, 5}));
    EXPECT_DOUBLE_EQ(r.display.opacity, 0.35);
    EXPECT_EQ(r.display.font_size, "xlarge");

    const QJsonObject o = parsed(r.encoded());
    EXPECT_EQ(o["show"].toObject()["title"].toString(), "Hamlet/Act 1");
    EXPECT_EQ(o["rec"].toObject()["warning"].toString(), "No picture from the camera since 20:14:03.");
    EXPECT_EQ(o["eos"].toObject()["cuelists"].toArray(), (QJsonArray{2, 5}));
    EXPECT_EQ(o["eos"].toObject()["showfile"].toString(), "Hamlet");
    EXPECT_EQ(o["qlab"].toObject(), (QJsonObject{{"connected", false}, {"ip", "10.0.0.9"}, {"port", 53001}}));

    // 0 in the selection means every list: no cue lists are written.
    show.settings.setEosCueListSelection({0, 5});
    // The counterpart to 0.347: 0.3449 is 34.49 hundredths and goes down to 0.34. Rounding first
    // to thousandths would give 0.345 and could end at 0.35.
    show.settings.setOverlayBackgroundOpacity(0.3449);
    show.viewModel.rtsp = false;
    // Preset 0 carries no tag. Both the tag and its colour must then be missing, where preset 2
    // gave "Rehearsal" in amber.
    show.show.selectTagPreset(0);
    show.viewModel.stallWarning.clear();
    const auto s = TolvekStatusResponse::make(&show.settings, &show.status, &show.show, &show.viewModel, false);
    EXPECT_FALSE(s.eos.cuelists.has_value());
    EXPECT_DOUBLE_EQ(s.display.opacity, 0.34);
    EXPECT_EQ(s.rtsp, -1);
    EXPECT_FALSE(s.show.tag.has_value());
    EXPECT_FALSE(parsed(s.encoded())["show"].toObject().contains("tag_colour"));
    EXPECT_FALSE(parsed(s.encoded())["rec"].toObject().contains("warning")) << "no warning without a stall";
}

TEST(StatusSnapshot, StopwatchTextAndNonFiniteValues) {
    ShowObjects show;
    // Zero and negative times give an empty text, not "00:00:00". This differs from the recording
    // timer, whose fallback is "00:00:00".
    for (double sec : {0.0, -4.0}) {
        show.viewModel.stopwatch = sec;
        EXPECT_EQ(TolvekStatusResponse::make(nullptr, nullptr, nullptr, &show.viewModel, false).stopwatch.fmt, "");
    }
    // JSON has no form for NaN, so encoded() returns nothing instead of writing a substitute.
    // make() itself still succeeds; a caller has to check the result of the encoding.
    show.viewModel.stopwatch = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(TolvekStatusResponse::make(nullptr, nullptr, nullptr, &show.viewModel, false).encoded())
        << "a number that is not finite makes the encoding fail";
}

// The parser wants three parts after empty ones are dropped, so "1::2:3" counts as 1:2:3, while
// two or four parts give 0. Minutes and seconds have no upper bound: "1:75:99" is 3600 + 4500 + 99
// = 8199. A plus sign is accepted, but a negative hour or a leading space gives 0. Hours too large
// for the sum end at the int64 maximum instead of wrapping round.
TEST(StatusSnapshot, RecordingSecondsFromTimerText) {
    const struct {
        const char* text;
        int64_t seconds;
    } rows[] = {
        {"01:02:03", 3723},
        {"1::2:3", 3723},
        {"00:00", 0},
        {"a:b:c", 0},
        {"1:75:99", 8199},
        {"-1:00:00", 0},
        {"+0:01:00", 60},
        {"1:2:3:4", 0},
        {" 1:02:03", 0},
        {"", 0},
        {"99999999999999999:0:0", std::numeric_limits<int64_t>::max()},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(remote::recordingSeconds(QString::fromLatin1(row.text)), row.seconds) << row.text;
    }
}

// Markers can be stored under a short alias or a full name. The alias is replaced by the full
// name, and a full name such as red comes back unchanged.
TEST(StatusSnapshot, CanonicalNames) {
    EXPECT_EQ(remote::canonicalName(MarkerColor::a), "amber");
    EXPECT_EQ(remote::canonicalName(MarkerColor::v), "violet");
    EXPECT_EQ(remote::canonicalName(MarkerColor::red), "red");
}

// Without sources the taps are on and carry four built-in labels and colours, while the other
// switches are off. The battery comparison also shows that no level key is written when no battery
// can be read.
TEST(WebPayload, DefaultsWithoutSources) {
    const auto p = remote::makeStatusPayload(nullptr, nullptr, nullptr, nullptr, nullptr, false, nullptr);
    const QJsonObject o = parsed(p.encoded());
    EXPECT_EQ(o["taps"].toArray(),
              (QJsonArray{QJsonObject{{"id", "a"}, {"label", "Timing"}, {"colour", "magenta"}},
                          QJsonObject{{"id", "b"}, {"label", "Mark"}, {"colour", "amber"}},
                          QJsonObject{{"id", "c"}, {"label", "Levels"}, {"colour", "cyan"}},
                          QJsonObject{{"id", "d"}, {"label", "Cue Point"}, {"colour", "violet"}}}));
    EXPECT_TRUE(o["tapsEnabled"].toBool());
    EXPECT_EQ(o["stopwatch"].toObject(), (QJsonObject{{"running", false}, {"paused", false}}));
    EXPECT_EQ(o["battery"].toObject(), (QJsonObject{{"charging", false}, {"lowPower", false}}));
    EXPECT_FALSE(o["controlEnabled"].toBool());
    EXPECT_FALSE(o["uploadsAvailable"].toBool());
    EXPECT_FALSE(o["locked"].toBool());
    EXPECT_EQ(o["status"].toObject()["rtsp"].toInt(), -1);
}

// The palette is keyed by full colour names, so an alias is not a key. Amber and orange carry dark
// text and the other eight light text. The hex digits are compared as upper case, and an invalid
// QColor turns into mid grey rather than an empty string.
TEST(WebPayload, PaletteIsTheTenNamedColours) {
    const QJsonObject palette =
        parsed(
            remote::makeStatusPayload(nullptr, nullptr, nullptr, nullptr, nullptr, false, nullptr).encoded())["palette"]
            .toObject();
    EXPECT_EQ(palette.size(), 10);
    EXPECT_FALSE(palette.contains("a"));
    const struct {
        const char* name;
        const char* bg;
        const char* fg;
    } rows[] = {{"red", "#A2191F", "#F0F0F0"},   {"magenta", "#D02670", "#F0F0F0"}, {"purple", "#491D8B", "#F0F0F0"},
                {"blue", "#001D6C", "#F0F0F0"},  {"cyan", "#00539A", "#F0F0F0"},    {"teal", "#004144", "#F0F0F0"},
                {"green", "#0E6027", "#F0F0F0"}, {"amber", "#FFB000", "#1E1E1E"},   {"orange", "#FE6100", "#1E1E1E"},
                {"violet", "#785EF0", "#F0F0F0"}};
    for (const auto& row : rows) {
        EXPECT_EQ(palette[row.name].toObject(), (QJsonObject{{"bg", row.bg}, {"fg", row.fg}})) << row.name;
    }
    EXPECT_EQ(remote::hexString(QColor()), "#808080");
}

// Here the sixth argument, the link flag, is true and must arrive in the nested status. A tap
// colour keeps its alias, unlike the marker colours in the snapshot, and a label with markup
// passes through unescaped, so whoever displays it has to treat it as text.
TEST(WebPayload, LiveObjectsAndTheQLabLink) {
    ShowObjects show;
    show.taps.setColorB(MarkerColor::a);
    show.taps.setLabelC(QStringLiteral("Sound <b>"));
    show.taps.setIsEnabled(false);
    show.status.setStopwatchPaused(true);
    show.status.setIsLocalControlLocked(true);
    show.settings.setOscControlEnabled(true);
    const auto p =
        remote::makeStatusPayload(&show.settings, &show.status, &show.show, &show.viewModel, &show.taps, true, nullptr);
    EXPECT_EQ(p.taps[1].colour, "a") << "an alias is sent as stored";
    EXPECT_EQ(p.taps[2].label, "Sound <b>");
    EXPECT_FALSE(p.tapsEnabled);
    // Paused is carried over on its own: it is true here although the stopwatch is not running.
    EXPECT_TRUE(p.stopwatch.paused);
    EXPECT_FALSE(p.stopwatch.running);
    EXPECT_TRUE(p.locked);
    EXPECT_TRUE(p.controlEnabled);
    EXPECT_TRUE(p.status.qlab.connected) << "the payload reports the QLab link's state";
}

// The level is a fraction turned into a whole percent by rounding: 0.004 gives 0, 0.005 gives 1
// and 0.999 gives 100. Readings above 1 stop at 100, and -1 means no level at all. Both charging
// and full count as charging. Low power is copied from the reading, not worked out from the level:
// it is true at 50 percent in one row.
TEST(WebPayload, BatteryReadings) {
    using State = remote::BatteryReading::State;
    const struct {
        double level;
        State state;
        bool lowPower;
        std::optional<int> percent;
        bool charging;
    } rows[] = {
        {-1.0, State::unknown, false, std::nullopt, false}, {0.999, State::unplugged, false, 100, false},
        {0.004, State::charging, false, 0, true},           {0.5, State::full, true, 50, true},
        {0.005, State::unplugged, false, 1, false},         {1.7, State::unplugged, false, 100, false},
    };
    for (const auto& row : rows) {
        FakeBattery battery;
        battery.value = {row.level, row.state, row.lowPower};
        const auto p = remote::makeStatusPayload(nullptr, nullptr, nullptr, nullptr, nullptr, false, &battery);
        EXPECT_EQ(p.battery.level, row.percent) << row.level;
        EXPECT_EQ(p.battery.charging, row.charging) << row.level;
        EXPECT_EQ(p.battery.lowPower, row.lowPower) << row.level;
        // An unknown level must leave the key out, so that a reader can tell it from a battery at
        // 0 percent.
        EXPECT_EQ(parsed(p.encoded())["battery"].toObject().contains("level"), row.percent.has_value());
    }
}

}  // namespace
}  // namespace tolvek::test
