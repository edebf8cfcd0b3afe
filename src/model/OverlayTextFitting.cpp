/*
 * Shortens cue text to a width while keeping its trailing timing readable. Text that already fits
 * goes through fit trimmed but otherwise untouched; if it does not fit, condensedCueText splits it
 * into label and timing, and ellipsize cuts the label to the space left over. Both templates take
 * the measure as a callable, so the functions given a font and the videooverlay ones run the same
 * steps with different metrics. The patterns test the end of the text, so the follow or hang
 * suffix has to come off before the last words are examined.
 */
#include "OverlayTextFitting.h"

#include "OverlayFonts.h"
#include "model/CueText.h"

#include <QFontMetricsF>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tolvek {
namespace {

const QString& ellipsis() {
    static const QString text = QString::fromUtf16(overlayEllipsis);
    return text;
}

// End of the text, or before one line terminator that ends it.
#define TOLVEK_TEXT_END "(?=(?:\\r\\n|[\\n\\x{0B}\\f\\r\\x{85}\\x{2028}\\x{2029}])?\\z)"

// Expressions are per thread: one object is not shared between threads.
const QRegularExpression& followHangSuffix() {
    // Tied to the end of the text but not to its start, so a label may precede the marker. \p{Nd}
    // takes decimal digits of any script, and the lookahead leaves a final line break out of the
    // captured suffix.
    thread_local const QRegularExpression expression(
        QStringLiteral("\\((?:F|H)\\p{Nd}+(?:\\.\\p{Nd}+)?\\)" TOLVEK_TEXT_END));
    return expression;
}

const QRegularExpression& labelledFollowHangSuffix() {
    thread_local const QRegularExpression expression(QStringLiteral("\\((?:Fw|H):") + regexWhiteSpace +
                                                     QStringLiteral("+\\p{Nd}+(?:\\.\\p{Nd}+)?s\\)" TOLVEK_TEXT_END));
    return expression;
}

const QRegularExpression& timeToken() {
    // Anchored at both ends, so the whole word must be a time: "5s" and "2.5s" match, "x5s" does
    // not.
    thread_local const QRegularExpression expression(QStringLiteral("^\\p{Nd}+(?:\\.\\p{Nd}+)?s" TOLVEK_TEXT_END));
    return expression;
}

const QRegularExpression& percentToken() {
    thread_local const QRegularExpression expression(QStringLiteral("^\\p{Nd}{1,3}%" TOLVEK_TEXT_END));
    return expression;
}

#undef TOLVEK_TEXT_END

// Code-unit offsets of the end of every user-perceived character.
QList<qsizetype> graphemeEnds(const QString& text) {
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // toNextBoundary returns -1 once no boundary is left, which ends the loop; empty text yields
    // an empty list.
    for (qsizetype position = finder.toNextBoundary(); position > 0; position = finder.toNextBoundary()) {
        ends.append(position);
    }
    return ends;
}

// Words between white-space characters (a character counts as white space by
// its first code point); empty words dropped.
QStringList whiteSpaceSeparatedWords(const QString& text) {
    QStringList words;
    qsizetype start = 0;
    qsizetype wordStart = -1;
    for (qsizetype end : graphemeEnds(text)) {
        const bool separator = text.at(start).isSpace();
        if (separator && wordStart >= 0) {
            words.append(text.mid(wordStart, start - wordStart));
            wordStart = -1;
        } else if (!separator && wordStart < 0) {
            wordStart = start;
        }
        start = end;
    }
    // The loop closes a word when it meets a separator, so a word that runs to the end of the text
    // is added here.
    if (wordStart >= 0) words.append(text.mid(wordStart));
    return words;
}

QString joinedNonEmpty(std::initializer_list<QString> parts) {
    QStringList kept;
    for (const QString& part : parts) {
        if (!part.isEmpty()) kept.append(part);
    }
    return kept.join(u' ');
}

bool matches(const QRegularExpression& expression, const QString& text) { return expression.match(text).hasMatch(); }

// The shortening step over any measure of a candidate text.
template <typename Measure>
QString ellipsize(const QString& text, double maxWidth, const Measure& measure) {
    const QString trimmed = text.trimmed();
    // The negated comparison also turns away a NaN width.
    if (trimmed.isEmpty() || !(maxWidth > 0)) return {};
    if (measure(trimmed) <= maxWidth) return trimmed;
    if (measure(ellipsis()) > maxWidth) return {};

    const QList<qsizetype> ends = graphemeEnds(trimmed);
    qsizetype lo = 0;
    // lo and hi count the characters kept, and the search relies on width growing with that count.
    // With 10 characters of which 4 fit beside the ellipsis, mid runs 5 (too wide), 2, 3, 4 and
    // best ends at 4. Zero characters is a valid answer, since the ellipsis alone was found to fit
    // above.
    qsizetype hi = ends.size();
    qsizetype best = 0;
    QString candidate;
    while (lo <= hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        candidate = trimmed.left(mid == 0 ? 0 : ends[mid - 1]);
        candidate += ellipsis();
        if (measure(candidate) <= maxWidth) {
            best = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (best == 0) return ellipsis();
    return trimmed.left(ends[best - 1]) + ellipsis();
}

// The fitting step over any measure; blankWidth is the advance of one blank.
template <typename Measure>
QString fit(const QString& text, double maxWidth, const Measure& measure, double blankWidth) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !(maxWidth > 0)) return {};
    if (measure(trimmed) <= maxWidth) return trimmed;

    const auto [label, detail] = condensedCueText(trimmed);
    if (detail.isEmpty()) return ellipsize(label, maxWidth, measure);
    const double detailWidth = measure(detail);
    // At exactly maxWidth, ellipsize hands the timing back whole; there is just no room left for a
    // label.
    if (detailWidth >= maxWidth) return ellipsize(detail, maxWidth, measure);

    // With maxWidth 100, timing 30 and blank 5, the label gets 65. With timing 97 the difference
    // is negative and becomes 0, ellipsize then returns nothing, and the timing stands alone.
    const double labelWidth = std::max(0.0, maxWidth - detailWidth - blankWidth);
    const QString shortened = ellipsize(label, labelWidth, measure);
    if (shortened.isEmpty()) return detail;
    return shortened + u' ' + detail;
}

// The renderer's measure: trimmed text in the given font.
struct TrimmedFontMeasure {
    explicit TrimmedFontMeasure(const QFont& font) : metrics(font) {}
    double operator()(const QString& text) const {
        const QString trimmed = text.trimmed();
        return trimmed.isEmpty() ? 0.0 : metrics.horizontalAdvance(trimmed);
    }
    QFontMetricsF metrics;
};

// The live view's measure: untrimmed text in the monospaced overlay font.
struct MonospacedMeasure {
    MonospacedMeasure(double fontSize, QFont::Weight weight) : metrics(overlayMonospacedFont(fontSize, weight)) {}
    double operator()(const QString& text) const { return text.isEmpty() ? 0.0 : metrics.horizontalAdvance(text); }
    QFontMetricsF metrics;
};

}  // namespace

std::pair<QString, QString> splitCueTimingSuffix(const QString& text) {
    QRegularExpressionMatch match = followHangSuffix().match(text);
    if (!match.hasMatch()) match = labelledFollowHangSuffix().match(text);
    if (!match.hasMatch()) return {text, QString()};
    return {text.left(match.capturedStart()).trimmed(), match.captured(0)};
}

std::pair<QString, QString> condensedCueText(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return {};
    // "12 Sunrise 5s 45% (F5)" gives base "12 Sunrise 5s 45%" and suffix "(F5)"; the last two
    // words then move over, leaving "12 Sunrise" and "5s 45% (F5)".
    auto [base, suffix] = splitCueTimingSuffix(trimmed);
    const QStringList words = whiteSpaceSeparatedWords(base);
    const qsizetype count = words.size();
    if (count == 0) return {QString(), suffix};
    // A percent word counts as timing only right after a time word, so "Fade 45%" keeps it in the
    // label. The count check guards the index count - 2.
    if (count >= 2 && matches(percentToken(), words[count - 1]) && matches(timeToken(), words[count - 2])) {
        return {words.first(count - 2).join(u' '),
                joinedNonEmpty({words[count - 2] + u' ' + words[count - 1], suffix})};
    }
    if (matches(timeToken(), words[count - 1])) {
        return {words.first(count - 1).join(u' '), joinedNonEmpty({words[count - 1], suffix})};
    }
    // Without a time word the base keeps its inner spacing; the branches above rejoin the label's
    // words with single blanks.
    return {base, suffix};
}

double overlayTextWidth(const QString& text, const QFont& font) { return TrimmedFontMeasure(font)(text); }

QString ellipsizedText(const QString& text, const QFont& font, double maxWidth) {
    return ellipsize(text, maxWidth, TrimmedFontMeasure(font));
}

QString fitCueText(const QString& text, const QFont& font, double maxWidth) {
    const TrimmedFontMeasure measure(font);
    // The blank's own advance: the trimmed measure would make it 0 and let
    // the joined label and timing part overrun maxWidth by one blank.
    return fit(text, maxWidth, measure, measure.metrics.horizontalAdvance(QStringLiteral(" ")));
}

double monospacedDigitWidth(double fontSize, QFont::Weight weight) {
    return monospacedTextWidth(QStringLiteral("999999"), fontSize, weight);
}

namespace videooverlay {

QString fittedCueText(const QString& text, double maxWidth, double fontSize) {
    const MonospacedMeasure measure(fontSize, QFont::Bold);
    // This measure does not trim, so a lone blank reports its real advance and can be passed as
    // blankWidth directly.
    return fit(text, maxWidth, measure, measure(QStringLiteral(" ")));
}

QString ellipsizedBoldText(const QString& text, double maxWidth, double fontSize) {
    return ellipsize(text, maxWidth, MonospacedMeasure(fontSize, QFont::Bold));
}

QString fittedCueRowText(const QString& text, double maxWidth, double fontSize, QFont::Weight weight) {
    const MonospacedMeasure measure(fontSize, weight);
    return fit(text, maxWidth, measure, measure(QStringLiteral(" ")));
}

QString ellipsizedRowText(const QString& text, double maxWidth, double fontSize, QFont::Weight weight) {
    return ellipsize(text, maxWidth, MonospacedMeasure(fontSize, weight));
}

}  // namespace videooverlay

}  // namespace tolvek
