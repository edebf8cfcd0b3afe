/*
 * Converts settings enumerations to and from their stored values and checks dotted IPv4 text. The
 * look-ups from stored values give nothing for an unknown one, which leaves the choice of a
 * fallback to the caller.
 */
#include "SourceSettingTypes.h"

#include "platform/NumberParse.h"

#include <QList>

namespace tolvek {

QString rawValue(LXConsoleType type) {
    return type == LXConsoleType::qlab ? QStringLiteral("qlab") : QStringLiteral("eos");
}

std::optional<LXConsoleType> lxConsoleTypeFromRawValue(const QString& rawValue) {
    if (rawValue == QLatin1String("eos")) return LXConsoleType::eos;
    if (rawValue == QLatin1String("qlab")) return LXConsoleType::qlab;
    return std::nullopt;
}

std::optional<ETCResponseGatewayType> etcResponseGatewayTypeFromRawValue(int64_t rawValue) {
    if (rawValue == 0) return ETCResponseGatewayType::smpte;
    if (rawValue == 1) return ETCResponseGatewayType::midi;
    return std::nullopt;
}

QString displayText(ETCResponseGatewayType type) {
    return type == ETCResponseGatewayType::midi ? QStringLiteral("MIDI") : QStringLiteral("SMPTE");
}

bool isValidIPv4Address(const QString& text) {
    if (text.isEmpty()) return false;
    // split() keeps empty pieces, so "10.0.0.1." gives five and fails the count, while "1..2.3"
    // gives four and fails on the empty one.
    const QList<QString> pieces = text.split(u'.');
    if (pieces.size() != 4) return false;
    for (const QString& piece : pieces) {
        const auto value = parseInt64(piece);  // an empty piece fails here
        if (!value || *value < 0 || *value > 255) return false;
    }
    return true;
}

}  // namespace tolvek
