/*
 * Works out remote paths as plain text, without asking the service, and orders upload records by
 * date. Paths are built from a normalized base by appending components; after a conflict
 * nextRemotePath() derives the next name to try from the last one.
 */
#include "uploads/UploadPaths.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace tolvek {

QString normalizedRemotePath(const QString& path) {
    QString result = path.trimmed();
    if (result.isEmpty()) return {};
    if (!result.startsWith(u'/')) result.prepend(u'/');
    // The size check keeps the root "/" itself. "a/b/" becomes "/a/b".
    if (result.size() >= 2 && result.endsWith(u'/')) result.chop(1);
    return result;
}

bool isValidRemotePath(const QString& path) {
    const QString p = path.trimmed();
    if (!p.startsWith(u'/') || p.size() < 2 || p.endsWith(u'/')) return false;
    const QString last = p.section(u'/', -1);
    return !last.isEmpty();
}

QString appendingRemotePathComponent(const QString& base, const QString& component) {
    qsizetype start = 0, end = component.size();
    while (start < end && component.at(start) == u'/') ++start;
    while (end > start && component.at(end - 1) == u'/') --end;
    const QString trimmed = component.mid(start, end - start);
    if (trimmed.isEmpty()) return base;
    // The root already ends in a slash; the general case would give "//x".
    if (base == QStringLiteral("/")) return u'/' + trimmed;
    return base + u'/' + trimmed;
}

QString nextRemotePath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    // A dot before the last slash belongs to a folder: "/a.b/notes" has no extension. A name
    // ending in a dot has none either and keeps the dot in its base.
    const QString ext = dot > slash ? path.mid(dot + 1) : QString();
    const QString base = ext.isEmpty() ? path : path.left(dot);

    // The digits must reach the end, so only the last number counts: "a_1_2" splits into "a_1" and
    // "2".
    static const QRegularExpression numbered(QStringLiteral("^(.*?)_(\\d+)$"),
                                             QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = numbered.match(base);
    bool isNumber = false;
    const qint64 n = match.hasMatch() ? match.captured(2).toLongLong(&isNumber) : 0;
    // The largest 64-bit number cannot count up: it is treated as digits too
    // long for a number, so the name still changes.
    QString result = isNumber && n < std::numeric_limits<qint64>::max()
                         ? match.captured(1) + u'_' + QString::number(n + 1)
                         : base + QStringLiteral("_1");
    if (!ext.isEmpty()) result += u'.' + ext;
    return result;
}

std::optional<int64_t> fileSize(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return std::nullopt;
    return info.size();
}

QDateTime referenceDate(const UploadRecord& record) {
    return record.capturedAt ? *record.capturedAt : record.createdAt;
}

bool uploadRecordSortsBefore(const UploadRecord& a, const UploadRecord& b) {
    // Strictly later, as a sort needs: records with equal dates compare false both ways and the
    // stable sort keeps their order.
    return referenceDate(a) > referenceDate(b);
}

void sortUploadRecords(QList<UploadRecord>& records) {
    std::stable_sort(records.begin(), records.end(), uploadRecordSortsBefore);
}

}  // namespace tolvek
