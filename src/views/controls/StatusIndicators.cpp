/*
 * Turns feature flags, battery readings and the clock into the colours, opacities and strings that
 * a widget can paint directly. The colours and the pulse's time origin are function-local
 * constants built on first use; nothing else is kept between calls. Time enters badgeDrawOpacity
 * as an argument, so the same inputs and the same t give the same opacity.
 */
#include "views/controls/StatusIndicators.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>

namespace tolvek::views {

namespace {
QColor rgb(int r, int g, int b) { return QColor::fromRgbF(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }
}  // namespace

// The static is built on the first call, so it does not depend on the initialisation order of
// other source files, and the returned reference stays valid until the program exits. The other
// colour functions work the same way.
const QColor& indicatorBlue() {
    static const QColor colour = rgb(10, 130, 255);
    return colour;
}
const QColor& indicatorAmber() {
    static const QColor colour = rgb(183, 128, 6);
    return colour;
}
const QColor& indicatorGreen() {
    static const QColor colour = rgb(188, 219, 74);
    return colour;
}
const QColor& indicatorPurple() {
    static const QColor colour = rgb(171, 122, 201);
    return colour;
}
const QColor& photoButtonGold() {
    static const QColor colour = rgb(199, 139, 7);
    return colour;
}
const QColor& photoButtonLightGrey() {
    static const QColor colour = rgb(224, 224, 224);
    return colour;
}
const QColor& photoButtonNearBlack() {
    static const QColor colour = rgb(16, 16, 16);
    return colour;
}

double secondsSinceReferenceDate() {
    // The subtraction is done in whole milliseconds before the division, so the result keeps
    // millisecond steps.
    static const qint64 referenceMs = QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    return double(QDateTime::currentMSecsSinceEpoch() - referenceMs) / 1000.0;
}

double badgeDrawOpacity(bool enabled, bool isPulsing, double inactiveOpacity, double t) {
    const double base = enabled ? 1.0 : inactiveOpacity;
    // The sine is mapped from -1..1 to 0..1, so the pulse swings between 0.72 and 1.0 about every
    // 1.2 s (2π / 5.2). It multiplies the base: a disabled pulsing badge with inactiveOpacity 0.3
    // moves between 0.216 and 0.3.
    const double pulse = isPulsing ? 0.72 + 0.28 * (std::sin(5.2 * t) + 1.0) / 2.0 : 1.0;
    return base * pulse;
}

QString featureIndicatorAccessibilityLabel(const TolvekFeatureIndicator& indicator) {
    // Struck through is tested first because a suppressed "S" is still enabled and would otherwise
    // be read out as "enabled".
    const char* state = indicator.isStruckThrough ? "suppressed" : (indicator.enabled ? "enabled" : "disabled");
    return indicator.letter + QStringLiteral(" status ") + QLatin1String(state);
}

QList<TolvekFeatureIndicator> mainWindowFeatureIndicators(const FeatureRowInputs& in) {
    return {
        {QStringLiteral("C"), indicatorBlue(), in.recordCleanVideo, false, false},
        {QStringLiteral("S"), indicatorAmber(), in.eosCueSnaps, false,
         in.eosCueSnaps && in.eosCueSnapsOnlyWhileRecording && !in.isRecording},
        {QStringLiteral("U"), indicatorGreen(), in.enableUploads && in.storageProviderReady, in.storageProviderBusy,
         false},
        {QStringLiteral("O"), indicatorPurple(), false, false, false},
    };
}

QString batterySymbolName(int level) {
    if (level < 0) return QStringLiteral("battery.0");
    // Each middle symbol covers 25 levels around its nominal charge: 12 to 36 gives battery.25 and
    // 37 to 61 gives battery.50. Levels above 100 still give the full symbol.
    if (level <= 11) return QStringLiteral("battery.0");
    if (level <= 36) return QStringLiteral("battery.25");
    if (level <= 61) return QStringLiteral("battery.50");
    if (level <= 86) return QStringLiteral("battery.75");
    return QStringLiteral("battery.100");
}

QString batteryPercentageText(int level) {
    if (level < 0) return QStringLiteral("--%");
    return QString::number(level) + QLatin1Char('%');
}

QColor batterySymbolColor(int level, bool isCharging, bool lowPowerMode, const QColor& lowPowerColor) {
    // Low power mode outranks charging, and charging outranks the low-level warning: a charging
    // battery at 10 percent is green, not red. The low power colour keeps the caller's own alpha.
    if (lowPowerMode) return lowPowerColor;
    auto withAlpha = [](QColor colour, double alpha) {
        colour.setAlphaF(float(alpha));
        return colour;
    };
    if (isCharging) return withAlpha(QColor(Qt::green), 0.95);
    // An unknown level is no warning.
    if (level >= 0 && level <= 15) return withAlpha(QColor(Qt::red), 0.9);
    return withAlpha(QColor(Qt::white), 0.78);
}

QString batteryAccessibilityLabel(int level, bool isCharging) {
    QString label =
        level < 0 ? QStringLiteral("Battery level unknown") : QStringLiteral("Battery %1 percent").arg(level);
    if (isCharging) label += QStringLiteral(", charging");
    return label;
}

}  // namespace tolvek::views
