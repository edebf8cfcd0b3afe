#pragma once
// Tag presets: the seven tag slots of the show settings. Id 0 is "None" (no
// tag), ids 1 to 5 are the user's tags, id 6 is the tag OSC commands set.
//
// Stored form: a JSON array of {"id", "name", "color"} objects, the colour as
// a marker colour's raw text. A preset without a colour is written with
// "color": null so that it loads back without one; an object that has no
// "color" member (older data) loads with its slot's default colour.
//
// Plain values and pure functions; any thread.

#include "model/Marker.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace tolvek {

inline constexpr int kNoTagPresetID = 0;
inline constexpr int kOSCTagPresetID = 6;

struct TagPreset {
    int id = 0;
    QString name;
    std::optional<MarkerColor> color;

    friend bool operator==(const TagPreset&, const TagPreset&) = default;
};

// (0 "None" none), (1 "Tech" cyan), (2 "Rehearsal" amber), (3 "Dress"
// magenta), (4 "Performance" violet), (5 "Custom Tag 5" green), (6 "OSC Tag" teal).
const QList<TagPreset>& defaultTagPresets();

// "OSC Tag" for id 6, "Tag <id>" for any other id.
QString fallbackTagName(int id);

// The JSON text of the list.
QByteArray encodeTagPresets(const QList<TagPreset>& presets);

// The seven presets (ids 0 to 6 in order) from stored data: the defaults
// when there is none, when it is not a valid array of presets (a missing or
// non-integer id, a missing or non-text name, a colour that is no marker
// colour's raw text), or when any of the ids 0 to 5 is missing. Ids outside 0
// to 6 are dropped, a repeated id keeps its last preset, a missing id 6 is
// ("OSC Tag", teal); id 0 is always "None" without colour; names are trimmed
// (an empty one gets fallbackTagName); a colour that was not stored is the
// slot's default.
QList<TagPreset> loadTagPresets(const std::optional<QByteArray>& data);

}  // namespace tolvek

Q_DECLARE_METATYPE(tolvek::TagPreset)
