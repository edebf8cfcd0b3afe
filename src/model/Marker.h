#pragma once
// Operator markers: the marker value, where it came from, the four tap
// quadrants of the preview and the twenty marker colours (ten named colours and
// a one-letter alias of each; an alias is a value of its own with the same
// colour, so `r` != `red`).
//
// Plain values; any thread.

#include <QColor>
#include <QDateTime>
#include <QHashFunctions>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace tolvek {

class MarkerColor {
public:
    // Declaration order: the ten named colours, then their aliases in the same order.
    enum Value : uint8_t {
        red,
        magenta,
        purple,
        blue,
        cyan,
        teal,
        green,
        amber,
        orange,
        violet,
        r,
        m,
        p,
        b,
        c,
        t,
        g,
        a,
        o,
        v,
    };
    static constexpr std::size_t caseCount = 20;

    constexpr MarkerColor(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // All twenty cases in declaration order.
    static const std::array<MarkerColor, caseCount>& allCases();

    // Exact, case-sensitive match against the twenty raw values ("red", "r", ...).
    static std::optional<MarkerColor> fromRawValue(const QString& rawValue);
    QString rawValue() const;

    // The sRGB colour, fully opaque; a named colour and its alias give the same one.
    QColor color() const;
    // The colour as drawn into frames by the overlay; the same components as color().
    QColor uiColor() const { return color(); }

    // Stored and transmitted as the raw value text. Decoding fails (nothing) on
    // a value that is not one of the twenty raw value texts.
    QJsonValue toJson() const { return QJsonValue(rawValue()); }
    static std::optional<MarkerColor> fromJson(const QJsonValue& value);

private:
    Value value_;
};

inline size_t qHash(MarkerColor color, size_t seed = 0) noexcept {
    return ::qHash(static_cast<uint8_t>(MarkerColor::Value(color)), seed);
}

// The four tap areas of the preview, raw values "a" to "d".
class MarkerQuadrant {
public:
    enum Value : uint8_t { a, b, c, d };
    static constexpr std::size_t caseCount = 4;

    constexpr MarkerQuadrant(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    static const std::array<MarkerQuadrant, caseCount>& allCases();
    // Exactly "a", "b", "c" or "d" (case-sensitive).
    static std::optional<MarkerQuadrant> fromRawValue(const QString& rawValue);
    QString rawValue() const;

private:
    Value value_;
};

inline size_t qHash(MarkerQuadrant quadrant, size_t seed = 0) noexcept {
    return ::qHash(static_cast<uint8_t>(MarkerQuadrant::Value(quadrant)), seed);
}

// Where a marker came from: `osc` a remote command, `touch` placed locally.
enum class MarkerType : uint8_t { osc = 0, touch = 1 };

enum class MarkerOrigin : uint8_t { remote, local };

inline MarkerType markerType(MarkerOrigin origin) {
    return origin == MarkerOrigin::local ? MarkerType::touch : MarkerType::osc;
}

// A labelled point in time placed by an operator, identified by `id`.
struct Marker {
    QUuid id;
    int64_t number = 0;
    QString text;
    MarkerType type = MarkerType::osc;
    std::optional<MarkerColor> color;
    QDateTime createdAt;

    // A marker with a fresh id; a local marker is `touch`, any other `osc`.
    static Marker make(int64_t number, QString text, MarkerOrigin origin, std::optional<MarkerColor> color,
                       QDateTime createdAt);
};

}  // namespace tolvek

template <>
struct std::hash<tolvek::MarkerColor> {
    size_t operator()(tolvek::MarkerColor color) const noexcept {
        return std::hash<uint8_t>()(static_cast<uint8_t>(tolvek::MarkerColor::Value(color)));
    }
};

template <>
struct std::hash<tolvek::MarkerQuadrant> {
    size_t operator()(tolvek::MarkerQuadrant quadrant) const noexcept {
        return std::hash<uint8_t>()(static_cast<uint8_t>(tolvek::MarkerQuadrant::Value(quadrant)));
    }
};
