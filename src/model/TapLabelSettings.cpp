#include "TapLabelSettings.h"

namespace tolvek {

namespace {

QString labelKey(MarkerQuadrant quadrant) { return QStringLiteral("tapLabel_") + quadrant.rawValue(); }
QString colorKey(MarkerQuadrant quadrant) { return QStringLiteral("tapColor_") + quadrant.rawValue(); }
int slot(MarkerQuadrant quadrant) { return static_cast<int>(MarkerQuadrant::Value(quadrant)); }

}  // namespace

TapLabelSettings::TapLabelSettings(DefaultsStore& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    isEnabled_ = defaults_.boolValue(QStringLiteral("tapLabelsEnabled")).value_or(true);
    showTargetsDuringRecording_ =
        defaults_.boolValue(QStringLiteral("tapLabelsShowTargetsDuringRecording")).value_or(false);
    for (MarkerQuadrant quadrant : MarkerQuadrant::allCases()) {
        labels_[slot(quadrant)] = defaults_.stringValue(labelKey(quadrant)).value_or(defaultLabel(quadrant));
        const auto stored = defaults_.stringValue(colorKey(quadrant));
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
    defaults_.setValue(QStringLiteral("tapLabelsEnabled"), value);
    if (isEnabled_ == value) return;
    isEnabled_ = value;
    emit isEnabledChanged(value);
}

void TapLabelSettings::setShowTargetsDuringRecording(bool value) {
    defaults_.setValue(QStringLiteral("tapLabelsShowTargetsDuringRecording"), value);
    if (showTargetsDuringRecording_ == value) return;
    showTargetsDuringRecording_ = value;
    emit showTargetsDuringRecordingChanged(value);
}

QString TapLabelSettings::label(MarkerQuadrant quadrant) const { return labels_[slot(quadrant)]; }

void TapLabelSettings::setLabel(const QString& text, MarkerQuadrant quadrant) {
    const QString trimmed = text.trimmed();
    assignLabel(quadrant, trimmed.isEmpty() ? defaultLabel(quadrant) : trimmed);
}

MarkerColor TapLabelSettings::color(MarkerQuadrant quadrant) const { return colors_[slot(quadrant)]; }

void TapLabelSettings::assignLabel(MarkerQuadrant quadrant, const QString& value) {
    QString& label = labels_[slot(quadrant)];
    const bool differs = label != value;
    label = value;
    defaults_.setValue(labelKey(quadrant), value);
    if (!differs) return;
    switch (quadrant) {
        case MarkerQuadrant::a:
            emit labelAChanged(value);
            break;
        case MarkerQuadrant::b:
            emit labelBChanged(value);
            break;
        case MarkerQuadrant::c:
            emit labelCChanged(value);
            break;
        case MarkerQuadrant::d:
            emit labelDChanged(value);
            break;
    }
}

void TapLabelSettings::setColor(MarkerColor color, MarkerQuadrant quadrant) {
    MarkerColor& current = colors_[slot(quadrant)];
    const bool differs = current != color;
    current = color;
    defaults_.setValue(colorKey(quadrant), color.rawValue());
    if (!differs) return;
    switch (quadrant) {
        case MarkerQuadrant::a:
            emit colorAChanged(color);
            break;
        case MarkerQuadrant::b:
            emit colorBChanged(color);
            break;
        case MarkerQuadrant::c:
            emit colorCChanged(color);
            break;
        case MarkerQuadrant::d:
            emit colorDChanged(color);
            break;
    }
}

}  // namespace tolvek
