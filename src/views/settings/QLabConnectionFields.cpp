/*
 * Checks the host and port drafts by parsing their text, with an empty field counting as no error,
 * and turns the port draft into a number.
 */
#include "views/settings/QLabConnectionFields.h"

#include "platform/NumberParse.h"

#include <QStringList>

namespace tolvek::views::settings {

std::optional<QString> validateQLabHostIP(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    const QStringList pieces = text.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    bool valid = pieces.size() == 4;
    for (const QString& piece : pieces) valid = valid && parseUInt8(piece).has_value();
    if (valid) return std::nullopt;
    return QStringLiteral("Invalid IP address");
}

std::optional<QString> validateQLabPort(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    const std::optional<uint16_t> port = parseUInt16(text);
    if (port && *port >= 1024) return std::nullopt;
    return QStringLiteral("Port must be 1024\u201365535");
}

// Only the parse decides here: "80" gives 80 although validateQLabPort() refuses it, while "70000"
// does not fit 16 bits and gives 53000.
uint16_t qlabCommitPort(const QString& portText) { return parseUInt16(portText).value_or(kQLabDefaultPort); }

}  // namespace tolvek::views::settings
