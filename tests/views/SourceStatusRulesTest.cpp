// The status rules of the Sources list and the source pages: the EOS rules in
// their order, the EOS row's use of the displayed line, the timecode rules
// (a MIDI receiver with no input is never green) and the QLab rules.

#include "views/settings/SourceStatusRules.h"

#include <gtest/gtest.h>

namespace tolvek::views {
namespace {

using Tone = SettingsSourceStatusTone;

// Checks functions that turn a plain state struct or a few arguments into a status of message and
// tone, with no sockets, clock or controller involved. The larger tests are tables: each row takes
// a fresh state, changes a few fields and names the expected result, and rows that set several
// competing fields pin down which rule wins. Smaller tests cover the helpers that trim, blank or
// flatten text before it is displayed. The constant is a no-break space, the message of a status
// that shows nothing yet is not an empty string.
const QString kBlank = QString(QChar(0x00A0));

// Eos lighting, an address typed, no errors, nothing connected.
EosStatusState eosBase() {
    // No port is set, so the unchanged state already yields the request to enter an Eos TCP port.
    // A row that expects something else must change enough to reach another rule.
    EosStatusState state;
    state.hostIP = QStringLiteral("10.0.0.5");
    return state;
}

TEST(SourceStatusRules, EosRulesInOrder) {
    // A row edits the base state through a function instead of spelling out a full state, so the
    // row shows just the fields that decide its result.
    struct Row {
        const char* name;
        std::function<void(EosStatusState&)> change;
        SettingsSourceStatus expected;
    };
    // Sets the typed text and the committed port together, because the rules look at the committed
    // one: a later row with 8000 typed but not committed is still asked for a port.
    const auto customPort = [](EosStatusState& s) {
        s.portText = QStringLiteral("8000");
        s.eosPort = 8000;
    };
    const Row rows[] = {
        {"qlab lighting wins over a live link and an empty address",
         [](EosStatusState& s) {
             // Sets three conditions at once. A connected link or an empty address would each give
             // another message, so the result proves that the QLab rule is checked before both.
             s.lightingSource = LXConsoleType::qlab;
             s.isPrimaryConnected = true;
             s.hostIP.clear();
         },
         {QStringLiteral("Using QLab for Lighting Cue Data"), Tone::negative}},
        {"waiting for a custom port",
         [&](EosStatusState& s) {
             // The blank line during the wait depends on a custom port. The next row waits as
             // well, but on 3037 with no committed port, and gets the port request.
             customPort(s);
             s.isAwaitingPrimaryOSCConnection = true;
         },
         {kBlank, Tone::neutral}},
        {"waiting on 3037 does not blank",
         [](EosStatusState& s) {
             s.isAwaitingPrimaryOSCConnection = true;
             s.portText = QStringLiteral("3037");
             s.eosPort = std::nullopt;
         },
         {QStringLiteral("Please enter an Eos TCP Port for OSC Control"), Tone::warning}},
        {"host error whatever the links say",
         [](EosStatusState& s) {
             // The link is marked as connected, which would otherwise give the green message, so
             // this shows that an input error is checked before the connection.
             s.hasHostIPError = true;
             s.isPrimaryConnected = true;
         },
         {kBlank, Tone::negative}},
        {"port error", [](EosStatusState& s) { s.hasPortError = true; }, {kBlank, Tone::negative}},
        {"primary up",
         [](EosStatusState& s) { s.isPrimaryConnected = true; },
         {QStringLiteral("Connected to Eos"), Tone::positive}},
        {"3.3.9, no port, second up",
         [](EosStatusState& s) {
             // From 3.3.9 on, a connection on the second link is enough as long as no custom port
             // is set.
             s.isEosVersionAtLeast3_3_9 = true;
             s.isSecondConnected = true;
         },
         {QStringLiteral("Connected to Eos"), Tone::positive}},
        {"3.3.9, port 8000, second up: the cannot-connect text",
         [&](EosStatusState& s) {
             // The same version and the same second link as the row above, but with port 8000
             // committed. The primary link is then expected on that port, so the second one alone
             // no longer counts as connected and the text names 8000.
             customPort(s);
             s.isEosVersionAtLeast3_3_9 = true;
             s.isSecondConnected = true;
         },
         {cannotConnectOSCMessage(8000), Tone::warning}},
        {"empty address",
         [](EosStatusState& s) { s.hostIP.clear(); },
         {QStringLiteral("Please enter IP or select a console"), Tone::warning}},
        {"old console without a port",
         [](EosStatusState&) {},
         {QStringLiteral("Please enter an Eos TCP Port for OSC Control"), Tone::warning}},
        {"a port typed but none committed counts as none",
         [](EosStatusState& s) { s.portText = QStringLiteral("8000"); },
         {QStringLiteral("Please enter an Eos TCP Port for OSC Control"), Tone::warning}},
        {"custom port, nothing up: the address as typed",
         [&](EosStatusState& s) {
             // The leading space is kept in the message, which is why the expected text has two
             // spaces before the address. Trimming it here would break the row.
             customPort(s);
             s.hostIP = QStringLiteral(" 10.0.0.5");
         },
         {QStringLiteral("Cannot connect to Eos at  10.0.0.5"), Tone::negative}},
    };
    for (const Row& row : rows) {
        // Built anew for each row, so no change leaks into the next one and the rows can be
        // reordered.
        EosStatusState state = eosBase();
        row.change(state);
        EXPECT_EQ(eosStatus(state), row.expected) << row.name << ": " << eosStatus(state).message.toStdString();
    }
}

TEST(SourceStatusRules, CannotConnectTextNamesThePort) {
    const QString text = cannotConnectOSCMessage(3037);
    EXPECT_EQ(text, QStringLiteral("Cannot connect to OSC on 3037, ensure TCP Server Ports is set correctly in Eos "
                                   "and configured to OSC v1.1 SLIP"));
    // The text is recognised for one particular port. The same message checked against 8000 is
    // refused, so a line written for an earlier port is not taken for the current one.
    EXPECT_TRUE(isCannotConnectOSCMessage(text, 3037));
    EXPECT_FALSE(isCannotConnectOSCMessage(text, 8000));
    EXPECT_FALSE(isCannotConnectOSCMessage(QStringLiteral("Connected to Eos"), 3037));
}

TEST(SourceStatusRules, EosRowPrefersANonBlankDisplayedLine) {
    const SettingsSourceStatus live{QStringLiteral("Connected to Eos"), Tone::positive};
    // Spaces around a no-break space still count as blank, so the live status stays, and the
    // negative tone passed along is ignored with it. In the next check a real line replaces
    // message and tone together.
    EXPECT_EQ(eosRowStatus(live, QStringLiteral("  \u00A0 "), Tone::negative), live);
    EXPECT_EQ(eosRowStatus(live, QStringLiteral("Cannot connect to Eos at x"), Tone::negative),
              (SettingsSourceStatus{QStringLiteral("Cannot connect to Eos at x"), Tone::negative}));
    // A line of nothing but whitespace becomes the no-break space, so what is displayed is never
    // an empty string; other text passes through unchanged.
    EXPECT_EQ(displayedStatusLine(QStringLiteral(" \n")), kBlank);
    EXPECT_EQ(displayedStatusLine(QStringLiteral("x")), QStringLiteral("x"));
}

TEST(SourceStatusRules, TimecodeRules) {
    struct Row {
        const char* name;
        std::function<void(TimecodeStatusState&)> change;
        SettingsSourceStatus expected;
        // Kept apart from the tone in the expected status because the two can differ: Art-Net
        // listening without a bound port is neutral in the status but positive on the page. In the
        // other rows they agree.
        Tone pageTone;
    };
    // Marks the receiver as listening but gives it no input. Each row that uses it adds its own
    // input, or leaves it without one to get the disconnected text.
    const auto midi = [](TimecodeStatusState& s) {
        s.source = TimecodeInputSource::coreMIDI;
        s.midiIsListening = true;
    };
    const Row rows[] = {
        {"off", [](TimecodeStatusState&) {}, {QStringLiteral("Off"), Tone::neutral}, Tone::neutral},
        {"midi not listening",
         [](TimecodeStatusState& s) {
             // A USB interface is present, yet without listening it does not count.
             s.source = TimecodeInputSource::coreMIDI;
             s.midiHasUSBInterface = true;
         },
         {QStringLiteral("MIDI Disconnected"), Tone::neutral},
         Tone::neutral},
        {"usb midi",
         [&](TimecodeStatusState& s) {
             // Both inputs are set, and the USB interface wins over the named endpoint.
             midi(s);
             s.midiHasUSBInterface = true;
             s.midiSourceEndpoint = QStringLiteral("ignored");
         },
         {QStringLiteral("USB MIDI Active"), Tone::positive},
         Tone::positive},
        {"endpoint as published",
         [&](TimecodeStatusState& s) {
             // An endpoint wins over a committed host. Its name is shown exactly as given, so the
             // leading space yields two spaces after "on".
             midi(s);
             s.midiSourceEndpoint = QStringLiteral(" Network Session 1");
             s.midiTimecodeHost = QStringLiteral("10.0.0.9");
         },
         {QStringLiteral("Connected to MIDI on  Network Session 1"), Tone::positive},
         Tone::positive},
        {"committed host, trimmed",
         [&](TimecodeStatusState& s) {
             midi(s);
             s.midiTimecodeHost = QStringLiteral("  10.0.0.9 ");
             s.midiTimecodePort = 5004;
         },
         {QStringLiteral("Connected to MIDI on 10.0.0.9:5004"), Tone::positive},
         Tone::positive},
        {"network peer without local midi",
         [&](TimecodeStatusState& s) {
             // Missing local MIDI does not lower the tone while a network peer supplies the input;
             // it is just added in brackets.
             midi(s);
             s.midiSourceEndpoint = QStringLiteral("10.0.0.9:5004");
             s.midiLocalUnavailable = true;
         },
         {QStringLiteral("Connected to MIDI on 10.0.0.9:5004 (local MIDI unavailable)"), Tone::positive},
         Tone::positive},
        {"no local midi and no peer",
         [](TimecodeStatusState& s) {
             // The receiver is not listening here either, but the missing local MIDI turns the
             // plain disconnected text into a warning.
             s.source = TimecodeInputSource::coreMIDI;
             s.midiLocalUnavailable = true;
         },
         {QStringLiteral("Local MIDI unavailable"), Tone::warning},
         Tone::warning},
        // A listening receiver with nothing to listen to is no live input.
        {"listening with no input is not green",
         [&](TimecodeStatusState& s) {
             // A host of spaces is empty once trimmed, so it does not count as an input.
             midi(s);
             s.midiTimecodeHost = QStringLiteral("   ");
         },
         {QStringLiteral("MIDI Disconnected"), Tone::neutral},
         Tone::neutral},
        {"art-net bound",
         [](TimecodeStatusState& s) {
             s.source = TimecodeInputSource::artNet;
             s.artNetIsListening = true;
             s.artNetListeningPort = 6455;
         },
         {QStringLiteral("Listening for Art-Net Timecode on UDP Port 6455"), Tone::positive},
         Tone::positive},
        {"art-net listening without a bound port",
         [](TimecodeStatusState& s) {
             // Listening alone is not enough for the status, which needs a port number to name;
             // without one it reads as off.
             s.source = TimecodeInputSource::artNet;
             s.artNetIsListening = true;
         },
         {QStringLiteral("Art-Net Timecode Off"), Tone::neutral},
         Tone::positive},
        {"etc response listening",
         [](TimecodeStatusState& s) {
             // The receiver's own text is passed on unchanged, whether it listens or not. Only the
             // tone depends on listening, as the stopped row below shows.
             s.source = TimecodeInputSource::etcResponseGW;
             s.etcResponseIsListening = true;
             s.etcResponseStatusText = QStringLiteral("ETC Response GW: RX 3");
         },
         {QStringLiteral("ETC Response GW: RX 3"), Tone::positive},
         Tone::positive},
        {"etc response stopped",
         [](TimecodeStatusState& s) {
             s.source = TimecodeInputSource::etcResponseGW;
             s.etcResponseStatusText = QStringLiteral("ETC Response GW");
         },
         {QStringLiteral("ETC Response GW"), Tone::neutral},
         Tone::neutral},
    };
    for (const Row& row : rows) {
        TimecodeStatusState state;
        row.change(state);
        EXPECT_EQ(timecodeStatus(state), row.expected) << row.name;
        EXPECT_EQ(timecodePageStatusTone(state), row.pageTone) << row.name;
    }
    // Whitespace counts as no timecode and gives the dashed placeholder; a real value is trimmed.
    EXPECT_EQ(liveTimecodeText(QStringLiteral(" \t")), QStringLiteral("--:--:--:--"));
    EXPECT_EQ(liveTimecodeText(QStringLiteral(" 01:02:03:04 ")), QStringLiteral("01:02:03:04"));
}

TEST(SourceStatusRules, QLabRules) {
    const QString text = QStringLiteral("Access Denied: Ensure View Permission in QLab OSC Settings");
    // The last argument marks denied access and comes first: the result is a warning although the
    // connection is up and a workspace name is given.
    EXPECT_EQ(qlabStatus(true, QStringLiteral("Show"), text, true), (SettingsSourceStatus{text, Tone::warning}));
    // With access denied and a blank text, a short fixed message stands in, so the warning is not
    // shown without words.
    EXPECT_EQ(qlabStatus(false, std::nullopt, QStringLiteral(" "), true),
              (SettingsSourceStatus{QStringLiteral("Access Denied"), Tone::warning}));
    // If there is a status text it is shown as it stands, and the connected flag decides between
    // positive and negative.
    EXPECT_EQ(qlabStatus(true, std::nullopt, QStringLiteral("Connected to QLab Workspace: A"), false),
              (SettingsSourceStatus{QStringLiteral("Connected to QLab Workspace: A"), Tone::positive}));
    EXPECT_EQ(qlabStatus(false, std::nullopt, QStringLiteral("Not connected to QLab"), false),
              (SettingsSourceStatus{QStringLiteral("Not connected to QLab"), Tone::negative}));
    // Without a status text the message is built from the workspace name. No name at all reads
    // Unknown, while the next check passes an empty name, which counts as a name and leaves
    // nothing after the colon.
    EXPECT_EQ(qlabStatus(true, std::nullopt, QString(), false),
              (SettingsSourceStatus{QStringLiteral("Connected to QLab Workspace: Unknown"), Tone::positive}));
    EXPECT_EQ(qlabStatus(true, QString(), QString(), false),
              (SettingsSourceStatus{QStringLiteral("Connected to QLab Workspace: "), Tone::positive}));
    // The workspace name is ignored when there is no connection.
    EXPECT_EQ(qlabStatus(false, QStringLiteral("A"), QString(), false),
              (SettingsSourceStatus{QStringLiteral("Not connected to QLab"), Tone::negative}));
}

TEST(SourceStatusRules, NetworkTextBecomesOneLine) {
    // Each control character or line separator is replaced by one space and runs are not merged,
    // so the carriage return and tab give two spaces and nine characters stay nine. The final bell
    // becomes a trailing space, which is not trimmed.
    EXPECT_EQ(singleLineText(QStringLiteral("a\nb\r\tc\u2028d\u0007")), QStringLiteral("a b  c d "));
    // Markup is left as it is: this function flattens text to one line and does not escape or
    // strip tags.
    EXPECT_EQ(singleLineText(QStringLiteral("<b>Stage</b>")), QStringLiteral("<b>Stage</b>"));
}

TEST(SourceStatusRules, KindsInListOrder) {
    QStringList titles;
    // The order of this list is the order checked below, so adding or moving a kind changes the
    // expected titles too.
    for (SettingsSourceKind kind : allSettingsSourceKinds()) titles << title(kind);
    EXPECT_EQ(titles, (QStringList{"EOS Console", "Timecode", "QLab"}));
    // Raw values are matched by exact case, and an unknown one gives no value instead of a default
    // kind. The displayed title "Timecode" is therefore not accepted as a raw value.
    EXPECT_EQ(settingsSourceKindFromRawValue(QStringLiteral("timecode")), SettingsSourceKind::timecode);
    EXPECT_EQ(settingsSourceKindFromRawValue(QStringLiteral("Timecode")), std::nullopt);
}

}  // namespace
}  // namespace tolvek::views
