/*
 * Keeps the tap labels, colours and switches in memory in front of the defaults store. The
 * constructor fills the members from the store once, the getters read only those members, and the
 * setters pass each new value on to the store and to the matching change signal. The value arrays
 * and the signal tables share one index, the quadrant's slot, so access by quadrant and access by
 * named property reach the same data.
 */
#include "TapLabelSettings.h"

#include "platform/ObservableValue.h"

namespace tolvek {

namespace {

// The key is the prefix plus the quadrant's raw value, as in "tapLabel_a". Changing either part
// makes labels already stored unreachable.
QString labelKey(MarkerQuadrant quadrant) { return QStringLiteral("tapLabel_") + quadrant.rawValue(); }
QString colorKey(MarkerQuadrant quadrant) { return QStringLiteral("tapColor_") + quadrant.rawValue(); }
// Indexes labels_, colors_ and both signal tables, so the quadrant values must run from 0 to 3 in
// the order a to d. The property getters rely on the same order: labelA() reads labels_[0].
int slot(MarkerQuadrant quadrant) { return static_cast<int>(MarkerQuadrant::Value(quadrant)); }

// Each quadrant's change signals, by slot.
constexpr void (TapLabelSettings::*kLabelChanged[])(const QString&) = {
    &TapLabelSettings::labelAChanged, &TapLabelSettings::labelBChanged, &TapLabelSettings::labelCChanged,
    &TapLabelSettings::labelDChanged};
// The order must match slot(); a swapped pair would announce one quadrant's colour as another's.
constexpr void (TapLabelSettings::*kColorChanged[])(MarkerColor) = {
    &TapLabelSettings::colorAChanged, &TapLabelSettings::colorBChanged, &TapLabelSettings::colorCChanged,
    &TapLabelSettings::colorDChanged};

}  // namespace

// The members are assigned directly rather than through the setters, so loading emits no signals.
// The store is held by reference and must outlive this object.
TapLabelSettings::TapLabelSettings(DefaultsStore& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    isEnabled_ = defaults_.boolValue(QStringLiteral("tapLabelsEnabled")).value_or(true);
    showTargetsDuringRecording_ =
        defaults_.boolValue(QStringLiteral("tapLabelsShowTargetsDuringRecording")).value_or(false);
    for (MarkerQuadrant quadrant : MarkerQuadrant::allCases()) {
        // Only a missing key gets the default label. An empty text stored through a property
        // setter loads back empty.
        labels_[slot(quadrant)] = defaults_.stringValue(labelKey(quadrant)).value_or(defaultLabel(quadrant));
        const auto stored = defaults_.stringValue(colorKey(quadrant));
        // A missing text and one that fromRawValue cannot convert both end at the quadrant's
        // default colour.
        colors_[slot(quadrant)] =
            (stored ? MarkerColor::fromRawValue(*stored) : std::nullopt).value_or(defaultColor(quadrant));
    }
}

TapLabelSettings::~TapLabelSettings() = default;

QString TapLabelSettings::defaultLabel(MarkerQuadrant quadrant) {
    switch (quadrant) {
        case MarkerQuadrant::a:
            return QStringLiteral("Timing");
        case MarkerQuadrant::b:
            return QStringLiteral("Mark");
        case MarkerQuadrant::c:
            return QStringLiteral("Levels");
        case MarkerQuadrant::d:
            return QStringLiteral("Cue Point");
    }
    return {};
}

MarkerColor TapLabelSettings::defaultColor(MarkerQuadrant quadrant) {
    switch (quadrant) {
        case MarkerQuadrant::a:
            return MarkerColor::magenta;
        case MarkerQuadrant::b:
            return MarkerColor::amber;
        case MarkerQuadrant::c:
            return MarkerColor::cyan;
        case MarkerQuadrant::d:
            return MarkerColor::violet;
    }
    return MarkerColor::magenta;
}

void TapLabelSettings::setIsEnabled(bool value) {
    // The store is written before the member changes and even when the value is the same, so a
    // handler of the signal already finds the new value there.
    defaults_.setValue(QStringLiteral("tapLabelsEnabled"), value);
    assignAndNotify(this, isEnabled_, value, &TapLabelSettings::isEnabledChanged);
}

void TapLabelSettings::setShowTargetsDuringRecording(bool value) {
    defaults_.setValue(QStringLiteral("tapLabelsShowTargetsDuringRecording"), value);
    assignAndNotify(this, showTargetsDuringRecording_, value, &TapLabelSettings::showTargetsDuringRecordingChanged);
}

QString TapLabelSettings::label(MarkerQuadrant quadrant) const { return labels_[slot(quadrant)]; }

void TapLabelSettings::setLabel(const QString& text, MarkerQuadrant quadrant) {
    const QString trimmed = text.trimmed();
    // For quadrant b, "  Go " is stored as "Go" and a text of blanks only as "Mark".
    assignLabel(quadrant, trimmed.isEmpty() ? defaultLabel(quadrant) : trimmed);
}

MarkerColor TapLabelSettings::color(MarkerQuadrant quadrant) const { return colors_[slot(quadrant)]; }

// Both setLabel and the property setters end here. The lambda captures its arguments by reference,
// so it may run only during this call.
void TapLabelSettings::assignLabel(MarkerQuadrant quadrant, const QString& value) {
    assignPersistAndNotify(
        this, labels_[slot(quadrant)], value, [&] { defaults_.setValue(labelKey(quadrant), value); },
        kLabelChanged[slot(quadrant)]);
}

void TapLabelSettings::setColor(MarkerColor color, MarkerQuadrant quadrant) {
    // The colour is stored as its raw text because the constructor reads it back with
    // MarkerColor::fromRawValue.
    assignPersistAndNotify(
        this, colors_[slot(quadrant)], color, [&] { defaults_.setValue(colorKey(quadrant), color.rawValue()); },
        kColorChanged[slot(quadrant)]);
}

}  // namespace tolvek
