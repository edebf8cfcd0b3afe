/*
 * Builds the names of photo and movie files from the date, show number, title, tag and cue, and
 * cleans text for use in names and paths. Each name starts as a list of parts: the shared leading
 * ones come first, then those of the photo or movie are added. The list is joined with single
 * spaces and, when the result exceeds the byte limit, shortened starting with the title. The
 * cleaning functions differ in whether an unwanted character is dropped or becomes a space, and in
 * whether letters outside ASCII survive.
 */
#include "RecordingFileNames.h"

#include "model/GraphemeText.h"
#include "platform/NumberParse.h"

#include <QLocale>

namespace tolvek::capture {
namespace {

// ASCII only: an accented letter does not count as a name character.
bool isNameCharacter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'-' || c == U'_';
}

bool isNameCharacterWithSpace(char32_t c) { return isNameCharacter(c) || c == U' '; }

// Splits at every run of white space, drops empty pieces, joins with one space.
QString collapseWhiteSpace(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (QChar ch : text) {
        if (ch.isSpace()) {
            // A space is only noted here and written before the next visible character, so none
            // appears at the start or the end: "  a   b " becomes "a b".
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace) out += QLatin1Char(' ');
        pendingSpace = false;
        out += ch;
    }
    return out;
}

QString formatted(const QDateTime& date, const char* pattern) {
    // The C locale keeps weekday names English and digits plain whatever the system language, and
    // a UTC date is shown in local time.
    return QLocale::c().toString(date.toLocalTime(), QString::fromLatin1(pattern));
}

// Tells three cases apart: no value when the text is not an integer, an empty string for zero,
// otherwise the number padded to three digits. "7" gives "007", "1234" stays as it is.
std::optional<QString> showNumberFromInteger(const QString& text) {
    const std::optional<int64_t> value = parseInt64(text);
    if (!value) return std::nullopt;
    if (*value == 0) return QString();
    return QString::asprintf("%03lld", static_cast<long long>(*value));
}

// Counts the bytes without encoding the text: "e" takes 1, "é" 2, "€" 3 and an emoji stored as a
// surrogate pair 4.
qsizetype utf8Size(const QString& text) {
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < 0x80) {
            bytes += 1;
        } else if (u < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
                   QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;  // also a lone surrogate, written as U+FFFD
        }
    }
    return bytes;
}

// The part without its last user-perceived character.
QString withoutLastCharacter(const QString& part) {
    // Starts one code unit before the end and moves back to a character boundary, so a letter with
    // its combining marks goes as a whole. For an empty part the cut is -1, which is raised to 0
    // below.
    qsizetype cut = part.size() - 1;
    while (cut > 0 && !graphemes::isBoundary(part, cut)) --cut;
    return part.left(std::max<qsizetype>(cut, 0));
}

}  // namespace

QString recordingTimestamp(const QDateTime& date) { return formatted(date, "yyyy-MM-dd HH-mm-ss"); }
QString weekdayStamp(const QDateTime& date) { return formatted(date, "ddd"); }
QString dateStamp(const QDateTime& date) { return formatted(date, "yyyy-MM-dd"); }

// Unwanted characters are dropped without a gap, so "Act 2!" becomes "Act2".
QString sanitizedToken(const QString& text, const QString& fallback) {
    QString out;
    for (char32_t c : text.trimmed().toUcs4())
        if (isNameCharacter(c)) out += QChar(static_cast<char16_t>(c));
    return out.isEmpty() ? fallback : out;
}

// No value means that the name carries no show number. "7" and "#7" both give "007", "12.5" gives
// "12-5", and "0" or an empty text gives none.
std::optional<QString> normalizedShowNumber(const QString& rawShowNumber) {
    const QString trimmed = rawShowNumber.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    if (auto number = showNumberFromInteger(trimmed)) {
        // The empty string stands for zero here, which counts as no number.
        if (number->isEmpty()) return std::nullopt;
        return number;
    }
    QString replaced = trimmed;
    replaced.replace(QLatin1Char('.'), QLatin1Char('-'));
    const QString token = sanitizedToken(replaced, QString());
    if (token.isEmpty()) return std::nullopt;
    // A second try, because removing other characters can leave a plain integer, as with "#7".
    if (auto number = showNumberFromInteger(token)) {
        if (number->isEmpty()) return std::nullopt;
        return number;
    }
    if (token == QLatin1String("0")) return std::nullopt;
    return token;
}

// Unwanted characters become spaces, which keeps words apart: "Rock&Roll" becomes "Rock Roll",
// where sanitizedToken would give "RockRoll".
QString sanitizedNameComponent(const QString& text, const QString& fallback) {
    QString out;
    for (char32_t c : text.trimmed().toUcs4())
        out += isNameCharacterWithSpace(c) ? QChar(static_cast<char16_t>(c)) : QChar(u' ');
    out = collapseWhiteSpace(out);
    return out.isEmpty() ? fallback : out;
}

QString titleComponent(const QString& title, const std::optional<QString>& showNumber) {
    const QString cleaned = sanitizedNameComponent(title, QStringLiteral("Title"));
    if (!showNumber) return cleaned;
    QStringList words = cleaned.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Takes out the last word that equals the show number, so the number is not in the file name
    // twice: "Hamlet 007" with "007" leaves "Hamlet". The match is exact, so "Hamlet 7" keeps its
    // 7.
    for (qsizetype i = words.size() - 1; i >= 0; --i) {
        if (words.at(i) == *showNumber) {
            words.removeAt(i);
            break;
        }
    }
    const QString joined = words.join(QLatin1Char(' '));
    // A title made of the show number alone would be empty now.
    return joined.isEmpty() ? QStringLiteral("Title") : joined;
}

// Parts that are empty after cleaning are left out, so they leave no double space. The extension
// is added as given, without a dot of its own.
QString composedFileName(const QStringList& parts, const QString& fileExtension) {
    QStringList kept;
    for (const QString& part : parts) {
        const QString cleaned = collapseWhiteSpace(part);
        if (!cleaned.isEmpty()) kept.append(cleaned);
    }
    return collapseWhiteSpace(kept.join(QLatin1Char(' '))) + QLatin1Char('.') + fileExtension;
}

// The result can be shorter than the limit, since a character that does not fit whole is left out.
// With a limit of 4, "a€b" (1 + 3 + 1 bytes) becomes "a€".
QString truncatedToUtf8Bytes(const QString& text, qsizetype maximumBytes) {
    if (utf8Size(text) <= maximumBytes) return text;
    // The longest code-unit prefix within the budget, then back to a boundary.
    qsizetype bytes = 0, cut = 0;
    while (cut < text.size()) {
        const char16_t u = text.at(cut).unicode();
        const bool pair =
            QChar::isHighSurrogate(u) && cut + 1 < text.size() && QChar::isLowSurrogate(text.at(cut + 1).unicode());
        const qsizetype size = u < 0x80 ? 1 : u < 0x800 ? 2 : pair ? 4 : 3;
        if (bytes + size > maximumBytes) break;
        bytes += size;
        // Both halves of a surrogate pair are passed together, so a pair is never split.
        cut += pair ? 2 : 1;
    }
    while (cut > 0 && !graphemes::isBoundary(text, cut)) --cut;
    return text.left(cut);
}

// The part at trimIndex gives way first, so that date, number and cue survive as long as possible.
// An index outside the list skips that step.
QString lengthLimitedFileName(const QStringList& parts, qsizetype trimIndex, const QString& fileExtension) {
    QString name = composedFileName(parts, fileExtension);
    if (utf8Size(name) <= kMaximumFileNameBytes) return name;
    QStringList shortened = parts;
    // A part longer than the whole budget can never fit: cut it to the budget
    // first, so the character-by-character steps below stay few.
    auto shorten = [&](qsizetype index) {
        // A reference into the list, so each change to the part shows in the next composed name.
        QString& part = shortened[index];
        part = truncatedToUtf8Bytes(part, kMaximumFileNameBytes);
        name = composedFileName(shortened, fileExtension);
        while (utf8Size(name) > kMaximumFileNameBytes && !part.isEmpty()) {
            part = withoutLastCharacter(part);
            name = composedFileName(shortened, fileExtension);
        }
    };
    if (trimIndex >= 0 && trimIndex < shortened.size()) shorten(trimIndex);
    // Still too long with the title gone (a long tag, show number or cue):
    // shorten the longest part, one at a time, rather than fail to create the file.
    while (utf8Size(name) > kMaximumFileNameBytes) {
        qsizetype longest = -1;
        // The comparison is strict, so the first of equally long parts is chosen.
        for (qsizetype i = 0; i < shortened.size(); ++i)
            if (longest < 0 || utf8Size(shortened.at(i)) > utf8Size(shortened.at(longest))) longest = i;
        // When the longest part is empty, all are, and nothing more can be cut.
        if (longest < 0 || shortened.at(longest).isEmpty()) break;
        const qsizetype excess = utf8Size(name) - kMaximumFileNameBytes;
        QString& part = shortened[longest];
        // Removes at least the excess, or the whole part if it is smaller: a name 10 bytes over
        // cuts an 80-byte part to 70 or less. Each pass shortens a part, so the loop ends.
        part = truncatedToUtf8Bytes(part, std::max<qsizetype>(utf8Size(part) - excess, 0));
        name = composedFileName(shortened, fileExtension);
    }
    return name;
}

// Letters outside ASCII are kept, unlike in the name components above. Forbidden characters become
// spaces that are then collapsed: "A/B: C" becomes "A B C".
QString sanitizedPathText(const QString& text, const QString& fallback) {
    static const QString forbidden = QStringLiteral("/\\?%*|\"<>:");
    QString out;
    for (char32_t c : text.trimmed().toUcs4()) {
        // Control and invisible format characters (bidirectional overrides too).
        const bool control = QChar::category(c) == QChar::Other_Control || QChar::category(c) == QChar::Other_Format;
        // The range test must come before the cast to 16 bits. Otherwise a character such as
        // U+1002F would be cut to U+002F and taken for a slash.
        if (control || (c < 0x80 && forbidden.contains(QChar(static_cast<char16_t>(c)))))
            out += QLatin1Char(' ');
        else
            out += QString::fromUcs4(&c, 1);
    }
    out = collapseWhiteSpace(out);
    return out.isEmpty() ? fallback : out;
}

// "1/12.5" gives "12p5" and "2/7" gives "2-7": only a leading "1/" is dropped.
QString cueNumberForFileName(const QString& cueLabel) {
    QString text = cueLabel.trimmed();
    if (text.startsWith(QLatin1String("1/"))) text = text.mid(2);
    text.replace(QLatin1Char('.'), QLatin1Char('p'));
    // Done before the path cleaning, which would turn the slash into a space that is removed
    // afterwards, making "2/7" read as "27".
    text.replace(QLatin1Char('/'), QLatin1Char('-'));
    text = sanitizedPathText(text, QStringLiteral("Unknown"));
    text.remove(QLatin1Char(' '));
    return text.isEmpty() ? QStringLiteral("Unknown") : text;
}

// The cue number field wins. Only when it is blank is the cue text used, and then just its first
// word after "Q ": "Q 12 Lights up" gives "12".
QString photoCueLabel(const OverlaySnapshot& snapshot) {
    const QString cueNumber = snapshot.cueNumber.trimmed();
    if (!cueNumber.isEmpty()) {
        const QString rest = cueNumber.startsWith(QLatin1String("Q ")) ? cueNumber.mid(2) : cueNumber;
        return rest.isEmpty() ? QStringLiteral("Unknown") : rest;
    }
    if (snapshot.cueText.startsWith(QLatin1String("Q "))) {
        const QStringList pieces = snapshot.cueText.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!pieces.isEmpty()) return pieces.first();
    }
    return QStringLiteral("Unknown");
}

namespace {

// Date, weekday, show number, title, tag; the index of the title part.
QStringList leadingParts(const QDateTime& date, const QString& title, const QString& rawShowNumber, const QString& tag,
                         qsizetype* titleIndex) {
    QStringList parts{recordingTimestamp(date), weekdayStamp(date)};
    const std::optional<QString> showNumber = normalizedShowNumber(rawShowNumber);
    if (showNumber) parts.append(*showNumber);
    *titleIndex = parts.size();
    // The title's index is 2 without a show number and 3 with one, so it is recorded for the
    // shortening step rather than fixed.
    parts.append(titleComponent(title, showNumber));
    // The empty fallback lets a missing tag drop out instead of leaving a substitute word in the
    // name.
    const QString cleanedTag = sanitizedNameComponent(tag, QString());
    if (!cleanedTag.isEmpty()) parts.append(cleanedTag);
    return parts;
}

}  // namespace

// For show number "7", title "Hamlet", no tag and cue "12.5", a manual photo's name ends in "007
// Hamlet Q12p5 TolvekPhoto.jpg" after the date, time and weekday.
QString photoFileName(const QDateTime& date, const OverlaySnapshot& snapshot, const QString& cueLabel, bool isManual) {
    qsizetype titleIndex = 0;
    QStringList parts = leadingParts(date, snapshot.showName, snapshot.showNumber, snapshot.tagText, &titleIndex);
    parts.append(QLatin1Char('Q') + cueNumberForFileName(cueLabel));
    parts.append(isManual ? QStringLiteral("TolvekPhoto") : QStringLiteral("TolvekSnap"));
    return lengthLimitedFileName(parts, titleIndex, QStringLiteral("jpg"));
}

QString movieFileName(const QDateTime& date, const QString& title, const QString& rawShowNumber, const QString& tag,
                      bool clean) {
    qsizetype titleIndex = 0;
    QStringList parts = leadingParts(date, title, rawShowNumber, tag, &titleIndex);
    parts.append(QStringLiteral("Tolvek"));
    // The extra word keeps this name apart from the one made for the same date and title without
    // the flag.
    if (clean) parts.append(QStringLiteral("Clean"));
    return lengthLimitedFileName(parts, titleIndex, QStringLiteral("mov"));
}

// Keeps spaces but drops other unwanted characters without a gap, so "Rock&Roll" becomes
// "RockRoll" here.
QString sanitizedFileName(const QString& text) {
    QString out;
    for (char32_t c : text.trimmed().toUcs4())
        if (isNameCharacterWithSpace(c)) out += QChar(static_cast<char16_t>(c));
    out = collapseWhiteSpace(out);
    return out.isEmpty() ? QStringLiteral("Title") : out;
}

}  // namespace tolvek::capture
