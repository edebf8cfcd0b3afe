/*
 * Holds the load and commit functions of the source drafts and the constant table that ties them
 * to their fields. A load turns a stored setting into draft text; a commit goes the other way,
 * comparing the trimmed draft with the setting and writing only a difference. Commits of typed
 * text rely on the error flag kept in SourceDrafts, so the field's check has to run after a change
 * and before the commit. The commit's result tells the caller whether something that depends on
 * the setting must restart.
 */
#include "views/settings/SourceFieldTable.h"

#include "model/OSCSettings.h"
#include "model/SourceSettingTypes.h"
#include "platform/NumberParse.h"

#include <algorithm>
#include <climits>

namespace tolvek::views {

namespace {

// --- commits: each stores only a valid value that differs

bool commitOSCUdpPort(OSCSettings& settings, SourceDrafts& drafts) {
    const PortTextCommit decision = commitOSCUdpPortText(drafts.draft(SourceDraft::udpPortText), settings.oscUdpPort(),
                                                         drafts.hasError(SourceDraft::udpPortText));
    if (decision.kind == PortTextCommit::Kind::unchanged) return false;
    // An emptied field arrives here as a set of the default port, so it is stored the same way as
    // a typed port.
    settings.setOscUdpPort(decision.kind == PortTextCommit::Kind::set ? decision.port : kOSCUdpDefaultPort);
    return true;
}

bool commitTimecodePort(OSCSettings& settings, SourceDrafts& drafts) {
    const PortTextCommit decision =
        parsePortText(drafts.draft(SourceDraft::timecodePortText), settings.eosNetTimeCodePort(),
                      drafts.hasError(SourceDraft::timecodePortText));
    switch (decision.kind) {
        case PortTextCommit::Kind::unchanged:
            return false;
        case PortTextCommit::Kind::clear:
            // Here an emptied field removes the setting instead of restoring a default: with 8000
            // stored and a blank draft the decision is clear, the port becomes unset and the
            // result is true.
            settings.setEosNetTimeCodePort(std::nullopt);
            return true;
        case PortTextCommit::Kind::set:
            settings.setEosNetTimeCodePort(decision.port);
            return true;
    }
    return false;
}

bool commitTimecodeMulticastAddress(OSCSettings& settings, SourceDrafts& drafts) {
    const QString text = trimmedText(drafts.draft(SourceDraft::timecodeMulticastAddr));
    const std::optional<QString> stored = settings.eosNetTimeCodeMulticastAddr();
    if (!text.isEmpty()) {
        // The address is not parsed again: the error flag is the only judgement of its format at
        // this point. An unset setting compares unequal to any text, so a first address is stored.
        if (drafts.hasError(SourceDraft::timecodeMulticastAddr) || stored == text) return false;
        settings.setEosNetTimeCodeMulticastAddr(text);
    } else {
        // Blank text with nothing stored is no change, so the caller has no reason to restart
        // anything.
        if (!stored) return false;
        settings.setEosNetTimeCodeMulticastAddr(std::nullopt);
    }
    return true;
}

bool commitTimecodeRxID(OSCSettings& settings, SourceDrafts& drafts) {
    const QString text = trimmedText(drafts.draft(SourceDraft::timecodeRxIDText));
    // A blank draft does not clear the ID, because the field is required; the stored ID stays in
    // force.
    if (text.isEmpty() || drafts.hasError(SourceDraft::timecodeRxIDText)) return false;
    const std::optional<int64_t> number = parseInt64(text);
    if (!number || *number == settings.timecodeRxID()) return false;
    // The clamp keeps the narrowing from 64 bits to int within range whatever was parsed; the
    // field's own check already limits an accepted ID to 1 to 32.
    settings.setTimecodeRxID(static_cast<int>(std::clamp<int64_t>(*number, INT_MIN, INT_MAX)));
    return true;
}

// An empty draft clears the stored host (and the draft of its blanks).
bool commitMIDIHost(OSCSettings& settings, SourceDrafts& drafts) {
    const QString text = trimmedText(drafts.draft(SourceDraft::midiTimecodeHost));
    if (!text.isEmpty()) {
        // The error flag stands in for a format check, and the trimmed text is what gets compared
        // and stored, so blanks typed around a stored address do not count as a change.
        if (drafts.hasError(SourceDraft::midiTimecodeHost) || settings.midiTimecodeHost() == text) return false;
        settings.setMidiTimecodeHost(text);
    } else {
        if (settings.midiTimecodeHost().isEmpty()) return false;
        drafts.assign(SourceDraft::midiTimecodeHost, QString());
        settings.setMidiTimecodeHost(QString());
    }
    return true;
}

// A MIDI or Art-Net port: an empty draft puts the default back (and into
// the draft); the Art-Net draft is refilled also when the default is stored.
bool commitReceiverPort(SourceDrafts& drafts, SourceDraft field, quint16 stored, quint16 defaultPort,
                        bool refillWhenDefault, const std::function<void(quint16)>& store) {
    const QString text = trimmedText(drafts.draft(field));
    if (text.isEmpty()) {
        if (stored == defaultPort) {
            // With 6454 both stored and the default, an emptied Art-Net field shows "6454" again,
            // yet the result is false because the setting did not move.
            if (refillWhenDefault) drafts.assign(field, draftText(defaultPort));
            return false;
        }
        // Blank text is handled ahead of the error flag, since an empty port is valid and stands
        // for the default.
        store(defaultPort);
        drafts.assign(field, draftText(defaultPort));
        return true;
    }
    if (drafts.hasError(field)) return false;
    const std::optional<uint16_t> port = parseUInt16(text);
    // The range is tested again besides the error flag. With 6454 stored, "7000" is stored and
    // returns true, while "6454" returns false without a write.
    if (!port || !isValidPort(*port) || *port == stored) return false;
    store(*port);
    return true;
}

bool commitMIDIPort(OSCSettings& settings, SourceDrafts& drafts) {
    // Passing false leaves an emptied MIDI field empty when the default is already stored; it is
    // refilled only if another port had to be replaced. The lambda's reference to settings is used
    // only during this call.
    return commitReceiverPort(drafts, SourceDraft::midiTimecodePortText, settings.midiTimecodePort(), kMIDIDefaultPort,
                              false, [&settings](quint16 port) { settings.setMidiTimecodePort(port); });
}

bool commitArtNetPort(OSCSettings& settings, SourceDrafts& drafts) {
    // Passing true refills an emptied Art-Net field in both cases, whether or not the stored port
    // has to change.
    return commitReceiverPort(drafts, SourceDraft::artNetTimecodePortText, settings.artNetTimecodePort(),
                              kArtNetDefaultPort, true,
                              [&settings](quint16 port) { settings.setArtNetTimecodePort(port); });
}

// --- loads

QString loadEosHost(const OSCSettings& s) { return s.eosHost(); }
QString loadEosPort(const OSCSettings& s) { return draftText(s.eosPort()); }
QString loadOSCUdpPort(const OSCSettings& s) { return draftText(s.oscUdpPort()); }
// An unset port becomes an empty draft, the same text that clears the port when it is committed.
QString loadTimecodePort(const OSCSettings& s) { return draftText(s.eosNetTimeCodePort()); }
// An unset address and an empty one look alike in the draft; the commit turns blank text back into
// an unset value.
QString loadMulticastAddress(const OSCSettings& s) { return s.eosNetTimeCodeMulticastAddr().value_or(QString()); }
QString loadTimecodeRxID(const OSCSettings& s) { return draftText(s.timecodeRxID()); }
QString loadMIDIHost(const OSCSettings& s) { return s.midiTimecodeHost(); }
QString loadMIDIPort(const OSCSettings& s) { return draftText(s.midiTimecodePort()); }
QString loadArtNetPort(const OSCSettings& s) { return draftText(s.artNetTimecodePort()); }
QString loadQLabHost(const OSCSettings& s) { return s.qlabHost(); }
QString loadQLabPort(const OSCSettings& s) { return draftText(s.qlabPort()); }
QString loadQLabPasscode(const OSCSettings& s) { return s.qlabPasscode(); }

using enum SourceDraft;
using enum SourcePage;
using enum DraftChangeAction;

// In the order of SourceDraft.
constexpr std::array<SourceField, kSourceDraftCount> kFields{{
    {hostIP, eosConsole, loadEosHost, validateEosHost, connectionField, nullptr, false},
    {portText, eosConsole, loadEosPort, validateEosPort, connectionField, nullptr, false},
    {udpPortText, oscCommands, loadOSCUdpPort, validateOSCUdpPort, validate, commitOSCUdpPort, false},
    {timecodePortText, timecode, loadTimecodePort, validateTimecodeReceiverPort, validate, commitTimecodePort, true},
    {timecodeMulticastAddr, timecode, loadMulticastAddress, validateTimecodeMulticastAddress, validateThenApplyLater,
     commitTimecodeMulticastAddress, true},
    {timecodeRxIDText, timecode, loadTimecodeRxID, validateTimecodeRxID, validate, commitTimecodeRxID, false},
    {midiTimecodeHost, timecode, loadMIDIHost, validateMIDIHost, validateThenApplyLater, commitMIDIHost, true},
    {midiTimecodePortText, timecode, loadMIDIPort, validateTimecodeReceiverPort, validate, commitMIDIPort, true},
    {artNetTimecodePortText, timecode, loadArtNetPort, validateTimecodeReceiverPort, validate, commitArtNetPort, true},
    {qlabHostIP, qlab, loadQLabHost, nullptr, none, nullptr, false},
    {qlabPortText, qlab, loadQLabPort, nullptr, none, nullptr, false},
    {qlabPasscodeText, qlab, loadQLabPasscode, validateQLabPasscode, none, nullptr, false},
}};

// Runs during compilation and compares each row's draft with its position, because sourceField()
// does no search.
constexpr bool rowsInDraftOrder() {
    for (int i = 0; i < kSourceDraftCount; ++i)
        if (static_cast<int>(kFields[i].draft) != i) return false;
    return true;
}
// A row out of place, such as portText at position 0, stops the build instead of letting one field
// load and store another's setting.
static_assert(rowsInDraftOrder(), "sourceField() indexes the rows by their draft");

}  // namespace

// The table has static storage, so references to it and to its rows stay valid for the whole run.
const std::array<SourceField, kSourceDraftCount>& sourceFields() { return kFields; }

// The enum value is the index and no bounds are tested, so the argument must be one of the
// enumerators that has a row.
const SourceField& sourceField(SourceDraft draft) { return kFields[static_cast<int>(draft)]; }

}  // namespace tolvek::views
