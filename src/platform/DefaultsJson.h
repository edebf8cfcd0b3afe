#pragma once
// The JSON form of the user defaults store.
//
// One JSON object whose members are the stored keys. Each value keeps its kind
// across a write and a read:
//
//   bool                     true / false
//   integer (any int kind)   a JSON number without fraction or exponent ("42")
//   double                   a JSON number that always has a fraction or an
//                            exponent ("2.0", "1e+20"), so it reads back as a double
//   string                   a JSON string
//   list / string list       a JSON array
//   dictionary               a JSON object; a member name that begins with "$"
//                            is written with one more "$" in front
//   data (QByteArray)        {"$data": "<base64>"}
//
// Reading gives canonical kinds: integers as qint64, doubles as double,
// arrays as QVariantList, objects as QVariantMap, data as QByteArray, so every
// map that is read can be written again. A JSON null is skipped wherever it
// stands (its member or element is left out). A top-level member that holds a
// number beyond the double range ("1e400"), at any depth, is left out: that
// key reads as absent and the other keys are kept.

#include <QByteArray>
#include <QByteArrayView>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class QIODevice;

namespace tolvek {

// The largest defaults file that is read; a larger one counts as malformed.
inline constexpr qsizetype kMaxDefaultsFileBytes = 64 * 1024 * 1024;
// The deepest nesting of arrays and objects that is read or written, the
// top-level object counted as the first level.
inline constexpr int kMaxDefaultsNesting = 128;

// The value in its canonical kind (see above), or nothing when it cannot be
// stored: an invalid value, a non-finite double, an unsigned integer above the
// int64 range or a kind outside the list, anywhere inside it.
std::optional<QVariant> canonicalDefaultsValue(const QVariant& value);

// The store's text for the map: indented UTF-8 JSON, members in key order.
// Nothing when a value cannot be stored.
std::optional<QByteArray> encodeDefaultsJson(const QVariantMap& map);

// The map of a defaults file, or nothing when the text is not one JSON object
// of the form above (malformed JSON, a bad "$data" member, nesting deeper than
// kMaxDefaultsNesting, more than kMaxDefaultsFileBytes). Empty or
// white-space-only text is an empty map. encodeDefaultsJson accepts every map
// this returns.
std::optional<QVariantMap> decodeDefaultsJson(QByteArrayView text);

// The text of a defaults file: what the device holds from its position on,
// read in pieces, so the memory taken is what the text needs and not the
// limit. Nothing when it holds more than `limit` bytes (whatever size it
// claims; a piece at most is read beyond the limit) or a read fails.
std::optional<QByteArray> readDefaultsText(QIODevice& device, qsizetype limit = kMaxDefaultsFileBytes);

}  // namespace tolvek
