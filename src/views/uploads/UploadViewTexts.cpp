/*
 * Turns second counts and upload records into the strings, link modes and sections the upload
 * views show, keeping no state between calls. Both duration formatters take their value from one
 * rounding step, so 59.6 seconds is a full minute in either. A record's date is its capture time,
 * or its creation time when that is missing, and the detail line, the sort and the day groups
 * share this choice. The zone is passed in, since it decides which day a record falls on.
 */
#include "views/uploads/UploadViewTexts.h"

#include "uploads/StorageUploadCoordinator.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace tolvek::views {
namespace {

// Rounded half away from zero; not a number and negatives give 0, huge values saturate.
int64_t wholeSeconds(double seconds) {
    // Not a number compares false with everything, so it would slip past both range checks and
    // reach the integer cast.
    if (std::isnan(seconds)) return 0;
    const double rounded = std::round(seconds);
    if (rounded <= 0) return 0;
    // A cast from a double beyond the int64_t range, infinity included, is undefined; this limit
    // fits and is still exact as a double.
    if (rounded >= 9.0e15) return int64_t(9.0e15);
    return int64_t(rounded);
}

// The abbreviated month, the day and the year, month names in the locale's language.
const QString mediumDateFormat = QStringLiteral("MMM d, yyyy");

QString twoDigits(int64_t value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

QDateTime captureDate(const UploadRecord& record) { return record.capturedAt.value_or(record.createdAt); }

}  // namespace

// Each form drops the smaller unit instead of rounding it: 3659 gives "1h 00m". Rounding to whole
// seconds comes first, so 3599.6 becomes 3600 and also reads "1h 00m".
QString formatRemainingTime(double seconds) {
    const int64_t s = wholeSeconds(seconds);
    if (s >= 3600) return QStringLiteral("%1h %2m").arg(s / 3600).arg(twoDigits((s % 3600) / 60));
    if (s >= 60) return QStringLiteral("%1m %2s").arg(s / 60).arg(twoDigits(s % 60));
    return QStringLiteral("%1s").arg(s);
}

QString formatUploadDuration(double seconds) {
    const int64_t n = wholeSeconds(seconds);
    if (n < 3600) return twoDigits(n / 60) + QLatin1Char(':') + twoDigits(n % 60);
    return QStringLiteral("%1:%2:%3").arg(n / 3600).arg(twoDigits((n % 3600) / 60), twoDigits(n % 60));
}

QString uploadRowDetailText(const UploadRecord& record, const QTimeZone& zone) {
    const QDateTime date = captureDate(record).toTimeZone(zone);
    const QLocale locale;
    const QString dateText = locale.toString(date.date(), mediumDateFormat) + QLatin1Char(' ') +
                             locale.toString(date.time(), QLocale::ShortFormat);
    // A duration of 0.3 passes the test above zero yet rounds to "00:00"; the word "Video" stands
    // for a duration that is missing or not above zero.
    QString media;
    if (record.mediaType == UploadMediaType::photo)
        media = QStringLiteral("Photo");
    else if (record.duration && *record.duration > 0)  // false for not-a-number
        media = formatUploadDuration(*record.duration);
    else
        media = QStringLiteral("Video");
    return dateText + QStringLiteral("  \u2022  ") + media;
}

UploadRowShareMode shareModeFor(const UploadRecord& record, StorageProvider selected) {
    if (record.state != UploadState::completed || selected != StorageProvider::dropbox)
        return UploadRowShareMode::none();
    // An empty address counts as no address, so the row offers to fetch one.
    if (record.sharingURL && !record.sharingURL->isEmpty()) return UploadRowShareMode::copyLink(*record.sharingURL);
    return UploadRowShareMode::fetchLink();
}

QString uploadDayLabel(const QDateTime& date, const QTimeZone& zone) {
    return QLocale().toString(date.toTimeZone(zone).date(), mediumDateFormat);
}

UploadsStatusSections makeUploadsStatusSections(const QList<UploadRecord>& records, const QDateTime& now,
                                                const QTimeZone& zone,
                                                const std::function<QString(const QDateTime&)>& dayLabel) {
    UploadsStatusSections sections;
    QList<UploadRecord> completed;
    for (const UploadRecord& record : records) {
        switch (record.state) {
            case UploadState::uploading:
                sections.uploading.append(record);
                break;
            case UploadState::queued:
                sections.queued.append(record);
                break;
            case UploadState::failed:
                sections.failed.append(record);
                break;
            case UploadState::completed:
                completed.append(record);
                break;
        }
    }
    // Sorting before grouping lets the first record met of a day open its group, so both the
    // groups and the uploads inside them run from newest to oldest.
    std::stable_sort(completed.begin(), completed.end(),
                     [](const auto& a, const auto& b) { return captureDate(a) > captureDate(b); });
    const QDate today = now.toTimeZone(zone).date();
    // Counted in calendar days, since a day with a clock change does not last 24 hours.
    const QDate yesterday = today.addDays(-1);  // invalid when the calendar cannot give it
    for (const UploadRecord& record : completed) {
        const QDateTime d = captureDate(record);
        const QDate day = d.toTimeZone(zone).date();
        // Not every zone has a midnight on every date, so the zone is asked for the first moment
        // of the day.
        const QDateTime key = day.startOfDay(zone);
        auto group = std::find_if(sections.completedGroups.begin(), sections.completedGroups.end(),
                                  [&](const auto& g) { return g.dayStart == key; });
        if (group != sections.completedGroups.end()) {
            group->uploads.append(record);
            continue;
        }
        // The label is set once, by the newest record of the day. dayLabel gets that record's full
        // date, not the day's start, and is called only for days other than today and yesterday;
        // it must not be empty then.
        QString label;
        if (day == today)
            label = QStringLiteral("Today");
        else if (yesterday.isValid() && day == yesterday)
            label = QStringLiteral("Yesterday");
        else
            label = dayLabel(d);
        sections.completedGroups.append({key, label, {record}});
    }
    return sections;
}

}  // namespace tolvek::views
