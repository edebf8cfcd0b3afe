/*
 * Holds plain values whose initialisers make a default-constructed object the empty state: zero
 * counts, absent times and null strings. The receiver can therefore reset by assigning a fresh
 * object, and equality tells it whether observers need a signal.
 */
#pragma once
// The MIDI timecode receiver's diagnostics values. The receiver resets them at
// every start and stop and publishes the empty snapshot; nothing counts into
// them.
//
// Plain values; any thread.

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek {

// Exposed by the manager as a property, so it stays copyable and comparable as a whole.
struct CoreMIDITimecodeDiagnosticsSnapshot {
    uint64_t packetsPerSecond = 0;
    uint64_t parsedPerSecond = 0;
    uint64_t parseFailuresPerSecond = 0;
    uint64_t statusPublishesPerSecond = 0;
    uint64_t statusValueChangesPerSecond = 0;
    uint64_t packetsTotal = 0;
    uint64_t parsedTotal = 0;
    uint64_t parseFailuresTotal = 0;
    uint64_t statusPublishesTotal = 0;
    uint64_t statusValueChangesTotal = 0;
    // An absent time means no such event is recorded, which a default QDateTime would leave less
    // explicit.
    std::optional<QDateTime> lastPacketAt;
    std::optional<QDateTime> lastParsedAt;
    std::optional<QDateTime> lastStatusPublishAt;
    QString lastParsePath;
    QString lastParsedValue;
    QString lastStatusValue;
    int lastPacketByteCount = 0;
    QString lastRawHex;
    QString lastRawASCII;
    QString lastAssembledHex;
    QString lastAssembledASCII;
    QString sourceEndpoint;

    // Defaulted, so a field added later joins the comparison, and with it the decision to emit
    // diagnosticsChanged.
    friend bool operator==(const CoreMIDITimecodeDiagnosticsSnapshot&,
                           const CoreMIDITimecodeDiagnosticsSnapshot&) = default;
};

// The receiver's running counters behind the snapshot.
struct CoreMIDITimecodeDiagnosticsState {
    uint64_t packetsTotal = 0;
    uint64_t parsedTotal = 0;
    uint64_t parseFailuresTotal = 0;
    uint64_t statusPublishesTotal = 0;
    uint64_t statusValueChangesTotal = 0;
    uint64_t packetsBaseline = 0;
    uint64_t parsedBaseline = 0;
    uint64_t parseFailuresBaseline = 0;
    uint64_t statusPublishesBaseline = 0;
    uint64_t statusValueChangesBaseline = 0;
    std::optional<QDateTime> lastPacketAt;
    std::optional<QDateTime> lastParsedAt;
    std::optional<QDateTime> lastStatusPublishAt;
    QString lastParsePath;
    QString lastParsedValue;
    QString lastStatusValue;
    int lastPacketByteCount = 0;
    QString lastRawHex;
    QString lastRawASCII;
    QString lastAssembledHex;
    QString lastAssembledASCII;

    friend bool operator==(const CoreMIDITimecodeDiagnosticsState&, const CoreMIDITimecodeDiagnosticsState&) = default;
};

}  // namespace tolvek

// Stands outside the namespace, after the complete type, as Qt requires for a type carried in a
// QVariant.
Q_DECLARE_METATYPE(tolvek::CoreMIDITimecodeDiagnosticsSnapshot)
