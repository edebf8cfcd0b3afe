/*
 * Turns OSC replies into JSON objects, address parts and numbers, and turns JSON values back into
 * one-line text for diagnostics. The readers return an empty optional for input of the wrong
 * shape, so callers need no separate error path. The two description functions call each other to
 * walk nested arrays and objects.
 */
#include "qlab/QLabReply.h"

#include "commands/OSCArgumentReaders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

#include <cmath>

namespace tolvek::qlab {

std::optional<QJsonObject> replyPayload(const osc::OscMessage& message) {
    if (message.arguments.empty()) return std::nullopt;
    const std::optional<QString> text = message.arguments.front().asString();
    if (!text) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

QStringList addressParts(const QString& address) { return address.split(u'/', Qt::SkipEmptyParts); }

std::optional<QString> workspaceIDInAddress(const QString& address) {
    const QStringList parts = addressParts(address);
    // Matches a whole part, so "/reply/workspaces" gives none, while "/reply/workspace/A1/connect"
    // finds index 1 and returns "A1".
    const qsizetype index = parts.indexOf(QStringLiteral("workspace"));
    if (index < 0 || index + 1 >= parts.size()) return std::nullopt;
    return parts.at(index + 1);
}

std::optional<double> finiteNumber(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

QString numberText(double value) { return commands::shortestDecimalText(value); }

QString diagnosticValueDescription(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return u'"' + value.toString() + u'"';
        case QJsonValue::Bool:
            return booleanText(value.toBool());
        case QJsonValue::Double: {
            // The variant type tells integers from other numbers: 53000 prints as "53000", whereas
            // numberText() would add a decimal point.
            const QVariant variant = value.toVariant();
            if (variant.typeId() == QMetaType::LongLong) return QString::number(variant.toLongLong());
            return numberText(value.toDouble());
        }
        case QJsonValue::Array: {
            QStringList elements;
            for (const QJsonValue& element : value.toArray()) elements.append(diagnosticValueDescription(element));
            return u'[' + elements.join(QStringLiteral(", ")) + u']';
        }
        case QJsonValue::Object:
            return diagnosticDescription(value.toObject());
        case QJsonValue::Null:
            return QStringLiteral("null");
        // The value of a missing key is Undefined; it prints as "nil" and so stays distinct from
        // an explicit JSON null.
        case QJsonValue::Undefined:
            break;
    }
    return QStringLiteral("nil");
}

// An object holding b = "x" and a = 1 gives {a=1, b="x"}; an empty one gives {}.
QString diagnosticDescription(const QJsonObject& object) {
    QStringList entries;
    // QJsonObject keeps its keys sorted.
    for (auto it = object.begin(); it != object.end(); ++it) {
        entries.append(it.key() + u'=' + diagnosticValueDescription(it.value()));
    }
    return u'{' + entries.join(QStringLiteral(", ")) + u'}';
}

}  // namespace tolvek::qlab
