#pragma once
// The status of each show-data source as the Sources list and the source
// pages show it: the three kinds, the four tones, and the rules that turn the
// live state of the console links, the timecode receivers and the QLab link
// (plus the EOS page's editing state) into one message and tone.
//
// The rules are pure functions of small state structs that the settings
// controller fills from the engines; nothing here stores, sends or starts
// anything. Any thread.

#include "model/SourceSettingTypes.h"
#include "model/TimecodeInputSource.h"

#include <QColor>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

class QPalette;

namespace tolvek::views {

// The three sources, in list order.
enum class SettingsSourceKind { eos, timecode, qlab };

// "eos", "timecode", "qlab".
QString rawValue(SettingsSourceKind kind);
// Exact match of a raw value; anything else gives nothing.
std::optional<SettingsSourceKind> settingsSourceKindFromRawValue(const QString& raw);
// "EOS Console", "Timecode", "QLab".
QString title(SettingsSourceKind kind);
// eos, timecode, qlab.
QList<SettingsSourceKind> allSettingsSourceKinds();

// Raw values 0 to 3.
enum class SettingsSourceStatusTone : int { positive = 0, warning = 1, negative = 2, neutral = 3 };

// The colours of the tones, from the settings window's colour table (dark
// appearance): green, orange, red, and the secondary label colour for
// neutral. The palette is not consulted.
QColor toneColor(SettingsSourceStatusTone tone);
QColor toneColor(SettingsSourceStatusTone tone, const QPalette& palette);

// Text from the network (receiver status, console and workspace names) as
// one plain line: control characters and line or paragraph separators
// become spaces.
QString singleLineText(const QString& text);

struct SettingsSourceStatus {
    QString message;
    SettingsSourceStatusTone tone = SettingsSourceStatusTone::neutral;
    friend bool operator==(const SettingsSourceStatus&, const SettingsSourceStatus&) = default;
};

// A single no-break space: the text of a blank status line, which never
// collapses.
QString blankStatusMessage();
// Nothing left after trimming white space and line breaks (U+00A0 counts as
// white space).
bool isBlankStatusText(const QString& text);
// The message as a status line shows it: blank text becomes one no-break
// space; anything else unchanged.
QString displayedStatusLine(const QString& message);

// "Cannot connect to OSC on <port>, ensure TCP Server Ports is set correctly
// in Eos and configured to OSC v1.1 SLIP".
QString cannotConnectOSCMessage(int64_t port);
bool isCannotConnectOSCMessage(const QString& text, int64_t port);

// What the EOS rules read.
struct EosStatusState {
    LXConsoleType lightingSource = LXConsoleType::eos;
    bool isAwaitingPrimaryOSCConnection = false;
    QString hostIP;    // as typed
    QString portText;  // as typed
    bool hasHostIPError = false;
    bool hasPortError = false;
    std::optional<uint16_t> eosPort;  // committed; none means 3037
    bool isEosVersionAtLeast3_3_9 = false;
    bool isPrimaryConnected = false;
    bool isSecondConnected = false;
};

// A typed port and a committed port other than 3037.
bool hasCustomEosPort(const EosStatusState& state);
// The primary link is up, or (3.3.9 or later, no committed port) the second is.
bool isEosReachable(const EosStatusState& state);
// Either link is up.
bool isEosLinkConnected(bool isPrimaryConnected, bool isSecondConnected);
// The nine EOS rules, first match wins.
SettingsSourceStatus eosStatus(const EosStatusState& state);
// The EOS row: the displayed status while its message is not blank, else
// the live rules.
SettingsSourceStatus eosRowStatus(const SettingsSourceStatus& live, const QString& displayedStatusMessage,
                                  SettingsSourceStatusTone displayedStatusTone);

// What the timecode rules read.
struct TimecodeStatusState {
    TimecodeInputSource source = TimecodeInputSource::off;
    bool midiIsListening = false;
    bool midiHasUSBInterface = false;
    QString midiSourceEndpoint;
    // The local MIDI system could not be opened (the network peer may still be heard).
    bool midiLocalUnavailable = false;
    QString midiTimecodeHost;  // committed
    uint16_t midiTimecodePort = 5004;
    bool artNetIsListening = false;
    std::optional<uint16_t> artNetListeningPort;
    bool etcResponseIsListening = false;
    QString etcResponseStatusText;
};

// The timecode row and the Timecode page's status line. A MIDI receiver that
// listens but has no USB interface, endpoint or host has no input: its
// "MIDI Disconnected" is neutral, as when it does not listen. Without local
// MIDI the text says so: "… (local MIDI unavailable)" after the peer, or
// "Local MIDI unavailable" (a warning) when there is nothing else to hear.
SettingsSourceStatus timecodeStatus(const TimecodeStatusState& state);
// The colour of the Timecode page's status line: neutral for off; positive
// while the selected receiver listens, except a MIDI receiver without input
// (as above); neutral otherwise.
SettingsSourceStatusTone timecodePageStatusTone(const TimecodeStatusState& state);
// The trimmed network timecode, or "--:--:--:--" when nothing remains.
QString liveTimecodeText(const QString& eosNetTimeCode);

// The QLab rules, first match wins.
SettingsSourceStatus qlabStatus(bool isConnected, const std::optional<QString>& workspaceName,
                                const QString& statusText, bool isAccessDenied);

}  // namespace tolvek::views
