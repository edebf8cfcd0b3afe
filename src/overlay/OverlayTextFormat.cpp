/*
 * Turns text and second counts into the strings the painters show. Both time formats pass through
 * wholeSeconds, which refuses what they cannot show, then build their digits from the magnitude
 * and add the sign last. No call depends on an earlier one.
 */
#include "overlay/OverlayTextFormat.h"

#include "model/GraphemeText.h"
#include "platform/NumberParse.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tolvek {
namespace {

// Whole seconds beyond this (about 31,700 years) are not shown.
constexpr double maximumShownSeconds = 1e12;

std::optional<int64_t> wholeSeconds(double seconds) {
    // NaN needs the finite test, since comparing it with the limit is false.
    if (!std::isfinite(seconds) || std::fabs(seconds) > maximumShownSeconds) return std::nullopt;
    return checkedInt64(seconds);
}

}  // namespace

QString padLeft(const QString& text, int width) {
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) trimmed = QStringLiteral(" ");
    const qsizetype count = graphemes::count(trimmed);
    if (count >= width) return trimmed;
    // The count is positive here, as zero and negative widths have already returned; empty text at
    // width 3 gives two spaces plus the substituted one.
    return QString(width - count, u' ') + trimmed;
}

QString formatClock(double seconds) {
    const std::optional<int64_t> total = wholeSeconds(seconds);
    if (!total) return QStringLiteral("00:00:00");
    const int64_t magnitude = std::llabs(*total);
    const QString text =
        QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(magnitude / 3600),
                          static_cast<long long>(magnitude / 60 % 60), static_cast<long long>(magnitude % 60));
    // The sign follows the truncated total, so -0.5 shows no minus.
    return *total < 0 ? QStringLiteral("-") + text : text;
}

QString formatElapsed(double seconds) {
    const std::optional<int64_t> total = wholeSeconds(seconds);
    if (!total) return QStringLiteral("0.00");
    const double magnitudeSeconds = std::fabs(seconds);
    const auto whole = static_cast<long long>(std::llabs(*total));
    const auto hundredths = static_cast<long long>((magnitudeSeconds - std::trunc(magnitudeSeconds)) * 100.0);
    QString text;
    if (whole < 60) {
        text = QString::asprintf("%lld.%02lld", whole, hundredths);
    } else if (whole < 3600) {
        text = QString::asprintf("%lld:%02lld.%02lld", whole / 60, whole % 60, hundredths);
    } else {
        text = QString::asprintf("%lld:%02lld:%02lld.%02lld", whole / 3600, whole / 60 % 60, whole % 60, hundredths);
    }
    // The minus needs a non-zero shown digit: -0.004 gives "0.00", -75.5 gives "-1:15.50".
    return seconds < 0 && (whole > 0 || hundredths > 0) ? QStringLiteral("-") + text : text;
}

std::pair<std::optional<QString>, std::optional<QString>> splitScenePrefix(const QString& text) {
    const QString trimmed = text.trimmed();
    static const QString prefix = QStringLiteral("Sc:");
    if (!graphemes::startsWith(trimmed, prefix)) return {};
    // A bare "Sc:" gives a present but empty remainder, unlike the two absent values above.
    return {prefix, trimmed.mid(prefix.size()).trimmed()};
}

}  // namespace tolvek
