#pragma once
// The texts and groupings the upload views show, as pure functions: the
// pill's remaining time, a row's duration and detail line, a row's link mode
// and the sections of the uploads list. Any thread.

#include "model/UploadRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <variant>

namespace tolvek {
enum class StorageProvider;
}

namespace tolvek::views {

// "59s", "1m 01s", "25h 01m"; negative and not-a-number give "0s".
QString formatRemainingTime(double seconds);
// "01:15", "1:02:05"; negative gives "00:00".
QString formatUploadDuration(double seconds);

// Date (captured, else created) in the medium date and short time style of
// the locale, two spaces, a bullet, two spaces, "Photo", the duration or "Video".
QString uploadRowDetailText(const UploadRecord& record, const QTimeZone& zone = QTimeZone::systemTimeZone());

// What the link button of a row does.
struct UploadRowShareMode {
    enum class Kind { none, copyLink, fetchLink };
    Kind kind = Kind::none;
    QString url;  // copyLink only

    static UploadRowShareMode none() { return {}; }
    static UploadRowShareMode fetchLink() { return {Kind::fetchLink, {}}; }
    static UploadRowShareMode copyLink(const QString& url) { return {Kind::copyLink, url}; }
    bool operator==(const UploadRowShareMode&) const = default;
};
// Only completed Dropbox records get a link button.
UploadRowShareMode shareModeFor(const UploadRecord& record, StorageProvider selected);

struct UploadsStatusSections {
    struct CompletedGroup {
        QDateTime dayStart;
        QString label;  // "Today", "Yesterday" or the day label
        QList<UploadRecord> uploads;
        bool operator==(const CompletedGroup&) const = default;
    };
    QList<UploadRecord> uploading;
    QList<UploadRecord> queued;
    QList<UploadRecord> failed;
    QList<CompletedGroup> completedGroups;
    bool operator==(const UploadsStatusSections&) const = default;
    bool isEmpty() const {
        return uploading.isEmpty() && queued.isEmpty() && failed.isEmpty() && completedGroups.isEmpty();
    }
};

// The medium date of the locale, in the zone.
QString uploadDayLabel(const QDateTime& date, const QTimeZone& zone);

// Records by state in the given order; completed ones by capture day (in the
// zone), newest first, stable for equal capture dates.
UploadsStatusSections makeUploadsStatusSections(const QList<UploadRecord>& records, const QDateTime& now,
                                                const QTimeZone& zone,
                                                const std::function<QString(const QDateTime&)>& dayLabel);

}  // namespace tolvek::views
