/*
 * Converts upload records to JSON and back, one at a time or as a whole history. Writing goes
 * field by field through toJson, which leaves out unset optional fields and replaces numbers JSON
 * cannot hold. Reading goes through RecordReader, whose methods check one key each and report the
 * first problem as a message; fromJson chains them, and decodeUploadHistory puts the record's
 * index in front of that message. Both directions share the same raw texts and the same date
 * conversion, so a change to one side needs the matching change on the other.
 */
#include "model/UploadRecord.h"

#include "platform/NumberParse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace tolvek {

namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since the Unix epoch.
constexpr int64_t kReferenceDateMsecs = 978307200000LL;
// Dates further than this from the reference date are refused: about
// ±285 million years, inside what QDateTime and int64 milliseconds hold.
constexpr double kMaxReferenceSeconds = 9.0e15;

// The result is false in every case, so a check can store its message and fail in a single return
// statement. A null error pointer just drops the message.
bool fail(QString* error, const QString& message) {
    if (error) *error = message;
    return false;
}

// Reads typed members of one JSON object. Each public method returns true on success, or stores a
// message and returns false, which lets calls be chained with &&. The object is held by reference
// and must outlive the reader. After a failure the out value is not to be used, since number()
// assigns it before its finite check.
class RecordReader {
public:
    RecordReader(const QJsonObject& object, QString* error) : object_(object), error_(error) {}

    bool text(const char* key, QString& out) {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (!value.isString()) return missingOrWrong(key, value);
        out = value.toString();
        return true;
    }
    bool optionalText(const char* key, std::optional<QString>& out) {
        const QJsonValue value = object_.value(QLatin1String(key));
        // A missing key and an explicit null both count as success and leave out unset; a value of
        // another type still fails below.
        if (isAbsent(value)) return true;
        QString text;
        // The local variable hides the method of the same name, hence the this->.
        if (!this->text(key, text)) return false;
        out = text;
        return true;
    }

    bool number(const char* key, double& out) {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (!value.isDouble()) return missingOrWrong(key, value);
        out = value.toDouble();
        if (!std::isfinite(out))
            return fail(error_, QStringLiteral("\"%1\" is not a finite number").arg(QLatin1String(key)));
        return true;
    }
    bool optionalNumber(const char* key, std::optional<double>& out) {
        if (isAbsent(object_.value(QLatin1String(key)))) return true;
        double number = 0;
        if (!this->number(key, number)) return false;
        out = number;
        return true;
    }

    bool integer(const char* key, int64_t& out) {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (!value.isDouble()) return missingOrWrong(key, value);
        // toInteger gives its default for a fractional or out-of-range number;
        // two different defaults tell a real value from a refusal.
        const qint64 first = value.toInteger(0);
        // A stored 0 gives 0 both times and passes. 1.5 gives 0 and then 1, so it is refused.
        if (first == 0 && value.toInteger(1) != 0)
            return fail(error_, QStringLiteral("\"%1\" is not a 64-bit integer").arg(QLatin1String(key)));
        out = first;
        return true;
    }

    bool date(const char* key, QDateTime& out) {
        double seconds = 0;
        if (!number(key, seconds)) return false;
        const std::optional<QDateTime> date = dateFromSecondsSinceReferenceDate(seconds);
        if (!date) return fail(error_, QStringLiteral("\"%1\" is outside the range of dates").arg(QLatin1String(key)));
        out = *date;
        return true;
    }
    bool optionalDate(const char* key, std::optional<QDateTime>& out) {
        if (isAbsent(object_.value(QLatin1String(key)))) return true;
        QDateTime date;
        if (!this->date(key, date)) return false;
        out = date;
        return true;
    }

    bool uuid(const char* key, QUuid& out) {
        QString text;
        if (!this->text(key, text)) return false;
        // QUuid::fromString reports bad text only by returning a null id, so the form is checked
        // first.
        if (!isCanonicalUuidText(text))
            return fail(error_, QStringLiteral("\"%1\" is not a UUID").arg(QLatin1String(key)));
        out = QUuid::fromString(text);
        return true;
    }

    // convert takes the text and returns an optional enum value; an empty one means the text is
    // not among the known raw texts.
    template <typename Enum, typename Convert>
    bool rawEnum(const char* key, Enum& out, Convert convert) {
        QString text;
        if (!this->text(key, text)) return false;
        const std::optional<Enum> value = convert(text);
        if (!value) return fail(error_, QStringLiteral("\"%1\" holds an unknown value").arg(QLatin1String(key)));
        out = *value;
        return true;
    }
    template <typename Enum, typename Convert>
    bool optionalRawEnum(const char* key, std::optional<Enum>& out, Convert convert) {
        if (isAbsent(object_.value(QLatin1String(key)))) return true;
        Enum value{};
        if (!rawEnum(key, value, convert)) return false;
        out = value;
        return true;
    }

private:
    static bool isAbsent(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

    // Only an undefined value counts as missing. A required key that holds null is therefore
    // reported as having the wrong type.
    bool missingOrWrong(const char* key, const QJsonValue& value) {
        return fail(error_, value.isUndefined() ? QStringLiteral("missing \"%1\"").arg(QLatin1String(key))
                                                : QStringLiteral("\"%1\" has the wrong type").arg(QLatin1String(key)));
    }

    // 8-4-4-4-12 hexadecimal digits with hyphens, either case.
    static bool isCanonicalUuidText(const QString& text) {
        // 32 digits and 4 hyphens make 36 characters, which rules out the form with braces.
        if (text.size() != 36) return false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            // Hyphens follow groups of 8, 4, 4 and 4 digits: index 8, then 8 + 5 = 13, 18 and 23.
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (c != QLatin1Char('-')) return false;
            } else if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                         (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                         (c >= QLatin1Char('A') && c <= QLatin1Char('F')))) {
                return false;
            }
        }
        return true;
    }

    const QJsonObject& object_;
    QString* error_;
};

// Keeps a record readable: progress is a required number, and a NaN or an infinity could not be
// written as one.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

}  // namespace

QString rawValue(UploadState state) {
    switch (state) {
        case UploadState::queued:
            return QStringLiteral("queued");
        case UploadState::uploading:
            return QStringLiteral("uploading");
        case UploadState::completed:
            return QStringLiteral("completed");
        case UploadState::failed:
            return QStringLiteral("failed");
    }
    // Reached only by a value outside the enumerators; the empty text matches no state when read
    // back.
    return {};
}

// Compares against rawValue so that the texts are spelled in one place. A new state must also join
// the list in this loop, or records holding it will write but not load.
std::optional<UploadState> uploadStateFromRawValue(const QString& text) {
    for (UploadState state :
         {UploadState::queued, UploadState::uploading, UploadState::completed, UploadState::failed}) {
        if (rawValue(state) == text) return state;
    }
    return std::nullopt;
}

QString rawValue(UploadMediaType mediaType) {
    switch (mediaType) {
        case UploadMediaType::video:
            return QStringLiteral("video");
        case UploadMediaType::photo:
            return QStringLiteral("photo");
    }
    return {};
}

// As with the states, a new media type has to be added to this list to be readable.
std::optional<UploadMediaType> uploadMediaTypeFromRawValue(const QString& text) {
    for (UploadMediaType type : {UploadMediaType::video, UploadMediaType::photo}) {
        if (rawValue(type) == text) return type;
    }
    return std::nullopt;
}

double secondsSinceReferenceDate(const QDateTime& date) {
    if (!date.isValid()) return 0.0;
    // The subtraction is done in whole milliseconds before the division: 978307201500 gives 1500,
    // which is 1.5 seconds. Dates before 2001 come out negative.
    return static_cast<double>(date.toMSecsSinceEpoch() - kReferenceDateMsecs) / 1000.0;
}

std::optional<QDateTime> dateFromSecondsSinceReferenceDate(double seconds) {
    // The limit keeps the arithmetic below within 64 bits: 9.0e15 seconds are 9.0e18 milliseconds,
    // and adding the reference offset of about 9.8e11 still stays under the int64 maximum of about
    // 9.22e18.
    if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxReferenceSeconds) return std::nullopt;
    // Rounding instead of truncating absorbs the small error of a decimal fraction held as a
    // double; 1.2346 seconds become 1235 milliseconds.
    const std::optional<int64_t> msecs = checkedInt64(std::round(seconds * 1000.0));
    if (!msecs) return std::nullopt;
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(*msecs + kReferenceDateMsecs, Qt::UTC);
    if (!date.isValid()) return std::nullopt;
    return date;
}

QJsonObject UploadRecord::toJson() const {
    QJsonObject object;
    // QUuid writes lower-case digits, so the text is raised to the stored upper-case form; reading
    // accepts either case.
    object.insert(QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper());
    object.insert(QStringLiteral("fileName"), fileName);
    object.insert(QStringLiteral("localFilePath"), localFilePath);
    object.insert(QStringLiteral("remotePath"), remotePath);
    object.insert(QStringLiteral("createdAt"), secondsSinceReferenceDate(createdAt));
    if (mediaType) object.insert(QStringLiteral("mediaType"), rawValue(*mediaType));
    if (capturedAt) object.insert(QStringLiteral("capturedAt"), secondsSinceReferenceDate(*capturedAt));
    if (duration) object.insert(QStringLiteral("duration"), finiteOrZero(*duration));
    if (thumbnailLocalPath) object.insert(QStringLiteral("thumbnailLocalPath"), *thumbnailLocalPath);
    if (startedAt) object.insert(QStringLiteral("startedAt"), secondsSinceReferenceDate(*startedAt));
    if (completedAt) object.insert(QStringLiteral("completedAt"), secondsSinceReferenceDate(*completedAt));
    object.insert(QStringLiteral("progress"), finiteOrZero(progress));
    // Where int64_t is long, it differs from qint64 and its conversion to QJsonValue would be
    // ambiguous without the cast.
    object.insert(QStringLiteral("bytesSent"), static_cast<qint64>(bytesSent));
    object.insert(QStringLiteral("totalBytes"), static_cast<qint64>(totalBytes));
    object.insert(QStringLiteral("state"), rawValue(state));
    if (errorMessage) object.insert(QStringLiteral("errorMessage"), *errorMessage);
    if (sharingURL) object.insert(QStringLiteral("sharingURL"), *sharingURL);
    return object;
}

// Builds the record in a local and returns it only when every field was read, so a caller never
// sees a partly filled one.
std::optional<UploadRecord> UploadRecord::fromJson(const QJsonValue& value, QString* error) {
    if (!value.isObject()) {
        fail(error, QStringLiteral("a record is not a JSON object"));
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    RecordReader read(object, error);
    UploadRecord r;
    // && stops at the first failing key, so the message names that key and later ones are not
    // examined. The order here decides which of several problems is reported.
    const bool ok =
        read.uuid("id", r.id) && read.text("fileName", r.fileName) && read.text("localFilePath", r.localFilePath) &&
        read.text("remotePath", r.remotePath) && read.date("createdAt", r.createdAt) &&
        read.optionalRawEnum("mediaType", r.mediaType, uploadMediaTypeFromRawValue) &&
        read.optionalDate("capturedAt", r.capturedAt) && read.optionalNumber("duration", r.duration) &&
        read.optionalText("thumbnailLocalPath", r.thumbnailLocalPath) && read.optionalDate("startedAt", r.startedAt) &&
        read.optionalDate("completedAt", r.completedAt) && read.number("progress", r.progress) &&
        read.integer("bytesSent", r.bytesSent) && read.integer("totalBytes", r.totalBytes) &&
        read.rawEnum("state", r.state, uploadStateFromRawValue) && read.optionalText("errorMessage", r.errorMessage) &&
        read.optionalText("sharingURL", r.sharingURL);
    if (!ok) return std::nullopt;
    return r;
}

// An empty list is written as "[]", which decodes to an empty history.
QByteArray encodeUploadHistory(const QList<UploadRecord>& records) {
    QJsonArray array;
    for (const UploadRecord& record : records) array.append(record.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<UploadRecord>> decodeUploadHistory(const QByteArray& json, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Parse errors are handled before the array check so that broken text and valid JSON of
    // another shape get different messages. Empty input is refused and does not count as an empty
    // history.
    if (parseError.error != QJsonParseError::NoError) {
        fail(error, QStringLiteral("not JSON: %1").arg(parseError.errorString()));
        return std::nullopt;
    }
    if (!document.isArray()) {
        fail(error, QStringLiteral("the history is not a JSON array"));
        return std::nullopt;
    }
    const QJsonArray array = document.array();
    QList<UploadRecord> records;
    records.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        // Each record reports into its own string, which then gets the zero-based index: a third
        // entry without a name gives: record 2: missing "fileName".
        QString recordError;
        std::optional<UploadRecord> record = UploadRecord::fromJson(array.at(i), &recordError);
        if (!record) {
            fail(error, QStringLiteral("record %1: %2").arg(i).arg(recordError));
            // The records read so far are dropped, so a caller gets the complete history or
            // nothing.
            return std::nullopt;
        }
        records.append(std::move(*record));
    }
    return records;
}

}  // namespace tolvek
