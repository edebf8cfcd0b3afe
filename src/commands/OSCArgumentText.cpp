/*
 * Renders decoded OSC arguments as compact text for reading, not for parsing back. A visitor picks
 * the form at compile time from the type the argument holds, and the list form calls it once per
 * argument and joins the results. Strings are neither quoted nor escaped, so one argument "a, b"
 * looks like two in a list.
 */
#include "commands/OSCArgumentText.h"

#include <QStringList>

#include <type_traits>

namespace tolvek::commands {

QString oscArgumentText(const osc::OscArgument& argument) {
    return std::visit(
        [](const auto& v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
                return QString::number(v);
            } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                // The digits follow the precision of the type: with 15, a float 0.1 would show as
                // 0.100000001490116, with 7 it shows as 0.1. Whole values lose their point, so 2.0
                // reads "2" like an integer.
                return QString::number(v, 'g', std::is_same_v<T, float> ? 7 : 15);
            } else if constexpr (std::is_same_v<T, osc::OscTimeTag>) {
                return QString::number(v.value);
            } else if constexpr (std::is_same_v<T, QString>) {
                return v;
            } else if constexpr (std::is_same_v<T, osc::OscSymbol>) {
                return v.text;
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? QStringLiteral("true") : QStringLiteral("false");
            } else if constexpr (std::is_same_v<T, osc::OscNil>) {
                return QStringLiteral("nil");
            } else if constexpr (std::is_same_v<T, osc::OscImpulse>) {
                return QStringLiteral("impulse");
            } else if constexpr (std::is_same_v<T, QByteArray>) {
                return QStringLiteral("<blob %1 bytes>").arg(v.size());
            } else if constexpr (std::is_same_v<T, osc::OscMidi>) {
                return QStringLiteral("<midi %1 %2 %3 %4>").arg(v.portId).arg(v.status).arg(v.data1).arg(v.data2);
            } else if constexpr (std::is_same_v<T, osc::OscChar>) {
                const char32_t scalar = v.value;
                // Surrogates and values above 0x10FFFF are not Unicode scalars and have no
                // character of their own, so a placeholder stands in for them.
                if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return QStringLiteral("?");
                return QString::fromUcs4(&scalar, 1);
            } else {
                return QString();
            }
        },
        argument.value());
}

QString oscArgumentListText(const std::vector<osc::OscArgument>& arguments) {
    QStringList texts;
    for (const osc::OscArgument& argument : arguments) texts.append(oscArgumentText(argument));
    // An empty list gives "[]".
    return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace tolvek::commands
