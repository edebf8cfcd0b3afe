/*
 * Turns marker colours and quadrants into their raw value texts and back, and builds new markers.
 * Constant tables are indexed by the enum value: going to text or colour is a direct lookup, while
 * coming back from text is a search whose row index becomes the value. Table order must therefore
 * follow the enum declarations in the header. JSON decoding ends in the same search, and unknown
 * text gives nothing rather than a default.
 */
#include "model/Marker.h"

#include <utility>

namespace tolvek {
namespace {

struct ColorRow {
    const char16_t* rawValue;
    int red, green, blue;  // sRGB components, 0 to 255
};

// Indexed by MarkerColor::Value; an alias row repeats its named colour.
constexpr ColorRow colorRows[MarkerColor::caseCount] = {
    {u"red", 162, 25, 31},   {u"magenta", 208, 38, 112}, {u"purple", 73, 29, 139}, {u"blue", 0, 29, 108},
    {u"cyan", 0, 83, 154},   {u"teal", 0, 65, 68},       {u"green", 14, 96, 39},   {u"amber", 255, 176, 0},
    {u"orange", 254, 97, 0}, {u"violet", 120, 94, 240},  {u"r", 162, 25, 31},      {u"m", 208, 38, 112},
    {u"p", 73, 29, 139},     {u"b", 0, 29, 108},         {u"c", 0, 83, 154},       {u"t", 0, 65, 68},
    {u"g", 14, 96, 39},      {u"a", 255, 176, 0},        {u"o", 254, 97, 0},       {u"v", 120, 94, 240},
};

constexpr const char16_t* quadrantRawValues[MarkerQuadrant::caseCount] = {u"a", u"b", u"c", u"d"};

}  // namespace

const std::array<MarkerColor, MarkerColor::caseCount>& MarkerColor::allCases() {
    // MarkerColor has no default constructor, so the array cannot be created first and filled
    // later; the pack expands to one constructor call for each index from 0 to 19.
    static const auto cases = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<MarkerColor, caseCount>{MarkerColor(static_cast<Value>(I))...};
    }
    (std::make_index_sequence<caseCount>());
    return cases;
}

std::optional<MarkerColor> MarkerColor::fromRawValue(const QString& rawValue) {
    for (std::size_t i = 0; i < caseCount; ++i) {
        // Row 10 holds "r", so that text comes back as the alias r and not as red, although both
        // rows carry 162, 25, 31.
        if (rawValue == QStringView(colorRows[i].rawValue)) return MarkerColor(static_cast<Value>(i));
    }
    return std::nullopt;
}

QString MarkerColor::rawValue() const { return QString::fromUtf16(colorRows[value_].rawValue); }

QColor MarkerColor::color() const {
    const ColorRow& row = colorRows[value_];
    // Scales each component from 0-255 to 0-1; the 162 of red becomes about 0.635.
    return QColor::fromRgbF(static_cast<float>(row.red / 255.0), static_cast<float>(row.green / 255.0),
                            static_cast<float>(row.blue / 255.0), 1.0f);
}

std::optional<MarkerColor> MarkerColor::fromJson(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return fromRawValue(value.toString());
}

const std::array<MarkerQuadrant, MarkerQuadrant::caseCount>& MarkerQuadrant::allCases() {
    static const std::array<MarkerQuadrant, caseCount> cases{MarkerQuadrant::a, MarkerQuadrant::b, MarkerQuadrant::c,
                                                             MarkerQuadrant::d};
    return cases;
}

std::optional<MarkerQuadrant> MarkerQuadrant::fromRawValue(const QString& rawValue) {
    for (std::size_t i = 0; i < caseCount; ++i) {
        if (rawValue == QStringView(quadrantRawValues[i])) return MarkerQuadrant(static_cast<Value>(i));
    }
    return std::nullopt;
}

QString MarkerQuadrant::rawValue() const { return QString::fromUtf16(quadrantRawValues[value_]); }

Marker Marker::make(int64_t number, QString text, MarkerOrigin origin, std::optional<MarkerColor> color,
                    QDateTime createdAt) {
    // Aggregate initialisation fills the fields by position, so this list must follow the member
    // order of Marker.
    return Marker{QUuid::createUuid(), number, std::move(text), markerType(origin), color, std::move(createdAt)};
}

}  // namespace tolvek
