#pragma once
// One entry of an upload queue and its history, the same for every
// destination (Dropbox, iCloud Drive), with its JSON form.
//
// JSON form of a record: an object with one key per field (the field name);
// absent optional fields are left out; `id` is the canonical upper-case UUID
// text; dates are numbers, seconds since 2001-01-01 00:00:00 UTC; `bytesSent`
// and `totalBytes` are integers; `state` and `mediaType` their raw texts.
//
// Plain values and pure functions; safe to use from any thread.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

class QJsonValue;

namespace tolvek {

enum class UploadState { queued, uploading, completed, failed };
QString rawValue(UploadState state);  // "queued", "uploading", "completed", "failed"
std::optional<UploadState> uploadStateFromRawValue(const QString& rawValue);

enum class UploadMediaType { video, photo };
QString rawValue(UploadMediaType mediaType);  // "video", "photo"
std::optional<UploadMediaType> uploadMediaTypeFromRawValue(const QString& rawValue);

// Dates are instants kept to the millisecond (QDateTime); a date read from
// JSON is rounded to the nearest millisecond.
struct UploadRecord {
    QUuid id;
    QString fileName;
    QString localFilePath;
    QString remotePath;
    QDateTime createdAt;
    std::optional<UploadMediaType> mediaType;
    std::optional<QDateTime> capturedAt;
    std::optional<double> duration;  // seconds
    std::optional<QString> thumbnailLocalPath;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> completedAt;
    double progress = 0.0;  // 0.0 to 1.0
    int64_t bytesSent = 0;
    int64_t totalBytes = 0;
    UploadState state = UploadState::queued;
    std::optional<QString> errorMessage;
    std::optional<QString> sharingURL;

    bool operator==(const UploadRecord&) const = default;

    // An invalid date is written as the reference date (0); a non-finite
    // progress or duration, which JSON cannot hold, as 0.
    QJsonObject toJson() const;

    // Reads one record. Fails (with a message naming the key when `error` is
    // given) when a required key is missing or of the wrong type, an optional
    // key holds a value of the wrong type, `id` is not a UUID, an integer is
    // fractional or outside 64 bits, a date is outside the range of dates, or
    // `state`/`mediaType` is not one of its raw texts. Nothing is repaired.
    static std::optional<UploadRecord> fromJson(const QJsonValue& value, QString* error = nullptr);
};

// The JSON text of a history: an array of records.
QByteArray encodeUploadHistory(const QList<UploadRecord>& records);

// Reads a history; any error in the text or in any record fails the whole
// history. Never throws; bounded nesting depth.
std::optional<QList<UploadRecord>> decodeUploadHistory(const QByteArray& json, QString* error = nullptr);

// Seconds since 2001-01-01 00:00:00 UTC, and back. The reverse gives nothing
// for a value that is not finite or lies outside the range of dates.
double secondsSinceReferenceDate(const QDateTime& date);
std::optional<QDateTime> dateFromSecondsSinceReferenceDate(double seconds);

}  // namespace tolvek
