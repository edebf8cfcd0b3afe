/*
 * Turns snapshots of connection state into the text and tone shown for each source. The functions
 * keep no state and call no engine, so the same input gives the same result. Each status function
 * is a chain of early returns in which the first matching condition wins, so the order of the
 * checks is part of the rule. A message of only whitespace counts as blank throughout, which lets
 * a placeholder hold the line while another text can still take its place.
 */
#include "views/settings/SourceStatusRules.h"

#include "views/settings/SettingsColours.h"

#include <QPalette>

namespace tolvek::views {

QString rawValue(SettingsSourceKind kind) {
    switch (kind) {
        case SettingsSourceKind::eos:
            return QStringLiteral("eos");
        case SettingsSourceKind::timecode:
            return QStringLiteral("timecode");
        case SettingsSourceKind::qlab:
            return QStringLiteral("qlab");
    }
    return {};
}

// Matches exactly, including case: "qlab" gives a kind, "QLab" gives nullopt. It searches
// allSettingsSourceKinds(), so a kind left out of that list can't be found here even if rawValue
// knows it.
std::optional<SettingsSourceKind> settingsSourceKindFromRawValue(const QString& raw) {
    for (SettingsSourceKind kind : allSettingsSourceKinds()) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

QString title(SettingsSourceKind kind) {
    switch (kind) {
        case SettingsSourceKind::eos:
            return QStringLiteral("EOS Console");
        case SettingsSourceKind::timecode:
            return QStringLiteral("Timecode");
        case SettingsSourceKind::qlab:
            return QStringLiteral("QLab");
    }
    return {};
}

QList<SettingsSourceKind> allSettingsSourceKinds() {
    return {SettingsSourceKind::eos, SettingsSourceKind::timecode, SettingsSourceKind::qlab};
}

QColor toneColor(SettingsSourceStatusTone tone) {
    switch (tone) {
        case SettingsSourceStatusTone::positive:
            return settings::colours::green;
        case SettingsSourceStatusTone::warning:
            return settings::colours::orange;
        case SettingsSourceStatusTone::negative:
            return settings::colours::red;
        case SettingsSourceStatusTone::neutral:
            break;
    }
    return settings::colours::secondary;
}

// The palette is ignored; the colour depends on the tone alone.
QColor toneColor(SettingsSourceStatusTone tone, const QPalette&) { return toneColor(tone); }

// Replaces one character with one space, so the length stays the same and "a\r\nb" becomes "a" and
// "b" with two spaces between. Tabs are control characters and are replaced too. The work is done
// on a copy.
QString singleLineText(const QString& text) {
    QString result = text;
    for (QChar& ch : result) {
        const QChar::Category category = ch.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph) {
            ch = u' ';
        }
    }
    return result;
}

// A no-break space is not an empty string, yet trimmed() strips it, so isBlankStatusText() still
// reports this placeholder as blank.
QString blankStatusMessage() { return QString(QChar(0x00A0)); }

bool isBlankStatusText(const QString& text) { return text.trimmed().isEmpty(); }

QString displayedStatusLine(const QString& message) {
    return isBlankStatusText(message) ? blankStatusMessage() : message;
}

QString cannotConnectOSCMessage(int64_t port) {
    return QStringLiteral(
               "Cannot connect to OSC on %1, ensure TCP Server Ports is set correctly in Eos and "
               "configured to OSC v1.1 SLIP")
        .arg(port);
}

// Compares the whole sentence, port included: a message built for port 3032 doesn't match when
// asked about 3037. Rewording the message stays in step because both go through the same function.
bool isCannotConnectOSCMessage(const QString& text, int64_t port) { return text == cannotConnectOSCMessage(port); }

// Needs both the typed text and a stored port other than 3037. With 3032 stored, clearing the text
// field already makes this false.
bool hasCustomEosPort(const EosStatusState& state) {
    return !state.portText.isEmpty() && state.eosPort && *state.eosPort != 3037;
}

// The second link counts only when the version check passes and no port is stored at all; a stored
// 3037 rules it out as well.
bool isEosReachable(const EosStatusState& state) {
    if (state.isPrimaryConnected) return true;
    return state.isEosVersionAtLeast3_3_9 && !state.eosPort && state.isSecondConnected;
}

// Looser than isEosReachable(): either link will do, whatever the version or port, so this can be
// true while the status line still reports a problem.
bool isEosLinkConnected(bool isPrimaryConnected, bool isSecondConnected) {
    return isPrimaryConnected || isSecondConnected;
}

SettingsSourceStatus eosStatus(const EosStatusState& state) {
    using Tone = SettingsSourceStatusTone;
    if (state.lightingSource == LXConsoleType::qlab) {
        return {QStringLiteral("Using QLab for Lighting Cue Data"), Tone::negative};
    }
    // Must come before the error and failure checks, so that a pending attempt on a custom port
    // shows a blank neutral line and not a failure.
    if (state.isAwaitingPrimaryOSCConnection && hasCustomEosPort(state) && !state.isPrimaryConnected) {
        return {blankStatusMessage(), Tone::neutral};
    }
    // Field errors blank the line even while a link is up, because this comes before the reachable
    // check.
    if (state.hasHostIPError || state.hasPortError) return {blankStatusMessage(), Tone::negative};
    if (isEosReachable(state)) return {QStringLiteral("Connected to Eos"), Tone::positive};
    if (state.hostIP.isEmpty()) return {QStringLiteral("Please enter IP or select a console"), Tone::warning};
    if (!hasCustomEosPort(state) && !state.isEosVersionAtLeast3_3_9) {
        return {QStringLiteral("Please enter an Eos TCP Port for OSC Control"), Tone::warning};
    }
    // Reached with a host entered and the primary link down. A connected second link shows that
    // Eos answers, so the message points at the port. Example: second link up, text "3032", port
    // 3032 stored gives the warning naming 3032. With no port stored, an earlier return has
    // already been taken.
    if (state.isSecondConnected) return {cannotConnectOSCMessage(state.eosPort.value_or(3037)), Tone::warning};
    return {QStringLiteral("Cannot connect to Eos at ") + state.hostIP, Tone::negative};
}

// A displayed message replaces the live status together with its own tone, so text and colour
// never come from different sources. The no-break space placeholder counts as blank and lets the
// live status through.
SettingsSourceStatus eosRowStatus(const SettingsSourceStatus& live, const QString& displayedStatusMessage,
                                  SettingsSourceStatusTone displayedStatusTone) {
    if (!isBlankStatusText(displayedStatusMessage)) return {displayedStatusMessage, displayedStatusTone};
    return live;
}

namespace {

const QString kLocalMIDIUnavailableSuffix = QStringLiteral(" (local MIDI unavailable)");

// The MIDI receiver listens and has an input to name.
std::optional<QString> midiInputText(const TimecodeStatusState& state) {
    // The first input that can be named wins: USB, then the endpoint, then the network host. Only
    // the host is trimmed, so " desk " with port 5004 reads "Connected to MIDI on desk:5004". With
    // nothing to name the result is nullopt, and callers then treat the receiver as if it were not
    // listening.
    if (state.midiHasUSBInterface) return QStringLiteral("USB MIDI Active");
    if (!state.midiSourceEndpoint.isEmpty()) return QStringLiteral("Connected to MIDI on ") + state.midiSourceEndpoint;
    const QString host = state.midiTimecodeHost.trimmed();
    if (!host.isEmpty()) {
        return QStringLiteral("Connected to MIDI on %1:%2").arg(host).arg(state.midiTimecodePort);
    }
    return std::nullopt;
}

}  // namespace

SettingsSourceStatus timecodeStatus(const TimecodeStatusState& state) {
    using Tone = SettingsSourceStatusTone;
    switch (state.source) {
        case TimecodeInputSource::off:
        case TimecodeInputSource::udp:
            return {QStringLiteral("Off"), Tone::neutral};
        case TimecodeInputSource::coreMIDI: {
            if (state.midiIsListening) {
                // Listening without a nameable input falls through to the two lines below, so it
                // reads as unavailable or disconnected.
                if (const auto text = midiInputText(state)) {
                    if (state.midiLocalUnavailable) return {*text + kLocalMIDIUnavailableSuffix, Tone::positive};
                    return {*text, Tone::positive};
                }
            }
            if (state.midiLocalUnavailable) return {QStringLiteral("Local MIDI unavailable"), Tone::warning};
            return {QStringLiteral("MIDI Disconnected"), Tone::neutral};
        }
        case TimecodeInputSource::artNet:
            // Both the flag and the port are needed, since the text prints the port.
            if (state.artNetListeningPort && state.artNetIsListening) {
                return {QStringLiteral("Listening for Art-Net Timecode on UDP Port %1").arg(*state.artNetListeningPort),
                        Tone::positive};
            }
            return {QStringLiteral("Art-Net Timecode Off"), Tone::neutral};
        case TimecodeInputSource::etcResponseGW:
            return {state.etcResponseStatusText, state.etcResponseIsListening ? Tone::positive : Tone::neutral};
    }
    return {QStringLiteral("Off"), Tone::neutral};
}

// Follows the tones of timecodeStatus() without building its text, so a change to the MIDI rules
// belongs in both. For Art-Net the listening flag alone decides here, while timecodeStatus() also
// wants a port.
SettingsSourceStatusTone timecodePageStatusTone(const TimecodeStatusState& state) {
    using Tone = SettingsSourceStatusTone;
    switch (state.source) {
        case TimecodeInputSource::off:
        case TimecodeInputSource::udp:
            return Tone::neutral;
        case TimecodeInputSource::coreMIDI:
            if (state.midiIsListening && midiInputText(state)) return Tone::positive;
            return state.midiLocalUnavailable ? Tone::warning : Tone::neutral;
        case TimecodeInputSource::artNet:
            return state.artNetIsListening ? Tone::positive : Tone::neutral;
        case TimecodeInputSource::etcResponseGW:
            return state.etcResponseIsListening ? Tone::positive : Tone::neutral;
    }
    return Tone::neutral;
}

// Whitespace alone counts as no timecode and gives the dashes; other text is returned trimmed.
QString liveTimecodeText(const QString& eosNetTimeCode) {
    const QString trimmed = eosNetTimeCode.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("--:--:--:--") : trimmed;
}

SettingsSourceStatus qlabStatus(bool isConnected, const std::optional<QString>& workspaceName,
                                const QString& statusText, bool isAccessDenied) {
    using Tone = SettingsSourceStatusTone;
    const bool hasText = !isBlankStatusText(statusText);
    // Denied access is checked first, so it stays a warning even when isConnected is true. A
    // non-blank status text is otherwise shown as it stands, and the connection only picks its
    // tone.
    if (isAccessDenied) return {hasText ? statusText : QStringLiteral("Access Denied"), Tone::warning};
    if (hasText) return {statusText, isConnected ? Tone::positive : Tone::negative};
    if (isConnected) {
        // "Unknown" stands in only for an absent name; a name that is present but empty is printed
        // as empty.
        return {QStringLiteral("Connected to QLab Workspace: ") + workspaceName.value_or(QStringLiteral("Unknown")),
                Tone::positive};
    }
    return {QStringLiteral("Not connected to QLab"), Tone::negative};
}

}  // namespace tolvek::views
