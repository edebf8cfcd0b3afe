/*
 * Turns the stored JSON of the tag slots into a complete, ordered list and back. Loading has two
 * stages: decode parses strictly and gives up on the whole text at the first bad element, then
 * loadTagPresets indexes the result by id, checks the slots and fills what is missing from the
 * defaults. Encoding writes a missing colour as an explicit null, which decode keeps apart from a
 * member that was left out, so a tag without colour survives the round trip.
 */
#include "TagPreset.h"

#include "platform/NumberParse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>

#include <cmath>

namespace tolvek {

namespace {

// A decoded preset; `colorMember` tells a colour left out from one stored as null.
struct StoredPreset {
    int id = 0;
    QString name;
    enum class ColorMember { absent, none, color } colorMember = ColorMember::absent;
    std::optional<MarkerColor> color;
};

// JSON numbers arrive as doubles, so 3.0 passes as 3 while 3.5 gives nothing. An empty result from
// checkedInt32 is passed on to the caller.
std::optional<int> integerMember(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    return checkedInt32(number);
}

std::optional<QList<StoredPreset>> decode(const QByteArray& data) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QList<StoredPreset> presets;
    for (const QJsonValue& element : document.array()) {
        if (!element.isObject()) return std::nullopt;
        const QJsonObject object = element.toObject();
        StoredPreset preset;
        const auto id = integerMember(object.value(QLatin1String("id")));
        const QJsonValue name = object.value(QLatin1String("name"));
        if (!id || !name.isString()) return std::nullopt;
        preset.id = *id;
        preset.name = name.toString();
        const QJsonValue color = object.value(QLatin1String("color"));
        // value() gives undefined, not null, for a key that is not in the object. That third case
        // takes neither branch and leaves colorMember at absent.
        if (color.isNull()) {
            preset.colorMember = StoredPreset::ColorMember::none;
        } else if (!color.isUndefined()) {
            preset.color = MarkerColor::fromJson(color);
            if (!preset.color) return std::nullopt;
            preset.colorMember = StoredPreset::ColorMember::color;
        }
        presets.append(preset);
    }
    return presets;
}

// Nothing comes back both for id 0, whose default has no colour, and for an id without a slot.
std::optional<MarkerColor> defaultColor(int id) {
    for (const TagPreset& preset : defaultTagPresets()) {
        if (preset.id == id) return preset.color;
    }
    return std::nullopt;
}

}  // namespace

const QList<TagPreset>& defaultTagPresets() {
    static const QList<TagPreset> presets{
        {0, QStringLiteral("None"), std::nullopt},
        {1, QStringLiteral("Tech"), MarkerColor::cyan},
        {2, QStringLiteral("Rehearsal"), MarkerColor::amber},
        {3, QStringLiteral("Dress"), MarkerColor::magenta},
        {4, QStringLiteral("Performance"), MarkerColor::violet},
        {5, QStringLiteral("Custom Tag 5"), MarkerColor::green},
        {6, QStringLiteral("OSC Tag"), MarkerColor::teal},
    };
    return presets;
}

QString fallbackTagName(int id) {
    return id == kOSCTagPresetID ? QStringLiteral("OSC Tag") : QStringLiteral("Tag %1").arg(id);
}

QByteArray encodeTagPresets(const QList<TagPreset>& presets) {
    QJsonArray array;
    for (const TagPreset& preset : presets) {
        QJsonObject object;
        object.insert(QLatin1String("id"), preset.id);
        object.insert(QLatin1String("name"), preset.name);
        object.insert(QLatin1String("color"), preset.color ? preset.color->toJson() : QJsonValue(QJsonValue::Null));
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<TagPreset> loadTagPresets(const std::optional<QByteArray>& data) {
    if (!data) return defaultTagPresets();
    const auto decoded = decode(*data);
    if (!decoded) return defaultTagPresets();

    // insert replaces the entry of an existing key, so of two presets with id 2 the later one
    // stays.
    QMap<int, StoredPreset> byID;
    for (const StoredPreset& preset : *decoded) {
        if (preset.id >= 0 && preset.id <= kOSCTagPresetID) byID.insert(preset.id, preset);
    }
    // This check must come before the slots are read below: QMap's operator[] would silently
    // insert an empty preset for a missing id. Slot 0 has to be present too, although its stored
    // name and colour are ignored.
    for (int id = 0; id <= 5; ++id) {
        if (!byID.contains(id)) return defaultTagPresets();
    }
    if (!byID.contains(kOSCTagPresetID)) {
        byID.insert(kOSCTagPresetID, StoredPreset{kOSCTagPresetID, QStringLiteral("OSC Tag"),
                                                  StoredPreset::ColorMember::color, MarkerColor::teal});
    }

    QList<TagPreset> presets;
    for (int id = 0; id <= kOSCTagPresetID; ++id) {
        if (id == kNoTagPresetID) {
            presets.append(TagPreset{0, QStringLiteral("None"), std::nullopt});
            continue;
        }
        const StoredPreset& stored = byID[id];
        const QString trimmed = stored.name.trimmed();
        // For id 2, a left out colour gives the default amber, a null gives no colour, and a
        // stored colour is kept.
        const std::optional<MarkerColor> color =
            stored.colorMember == StoredPreset::ColorMember::absent ? defaultColor(id) : stored.color;
        presets.append(TagPreset{id, trimmed.isEmpty() ? fallbackTagName(id) : trimmed, color});
    }
    return presets;
}

}  // namespace tolvek
