/*
 * Searches, counts and cuts text by whole user-perceived characters. The searches first match
 * plain code units and then ask Boundaries whether the match starts and ends between characters,
 * while count and offsetAfter walk the boundaries directly. Offsets are in UTF-16 code units
 * throughout.
 */
#include "GraphemeText.h"

#include <QTextBoundaryFinder>

#include <optional>

namespace tolvek::graphemes {
namespace {

bool isAscii(QStringView text) {
    for (QChar ch : text) {
        if (ch.unicode() > 0x7F) return false;
    }
    return true;
}

// A boundary test that allocates nothing for plain ASCII text without CR LF.
class Boundaries {
public:
    // CR LF is the one ASCII pair that forms a single character, so text without CR has a boundary
    // at every position. The text is held by reference and must outlive this object.
    explicit Boundaries(const QString& text) : text_(text), ascii_(isAscii(text) && !text.contains(u'\r')) {}

    bool at(qsizetype position) {
        // Positions outside the text are no boundary; both ends are, even in empty text.
        if (position <= 0 || position >= text_.size()) return position == 0 || position == text_.size();
        if (ascii_) return true;
        if (!finder_) finder_.emplace(QTextBoundaryFinder::Grapheme, text_);
        finder_->setPosition(position);
        return finder_->isAtBoundary();
    }

private:
    const QString& text_;
    bool ascii_;
    std::optional<QTextBoundaryFinder> finder_;
};

}  // namespace

bool canonicallyEqual(const QString& a, const QString& b) {
    if (a == b) return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool isBoundary(const QString& text, qsizetype position) { return Boundaries(text).at(position); }

qsizetype count(const QString& text) {
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype n = 0;
    while (finder.toNextBoundary() > 0) ++n;
    return n;
}

qsizetype offsetAfter(const QString& text, qsizetype count) {
    if (count == 0) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (qsizetype i = 0; i < count; ++i) {
        position = finder.toNextBoundary();
        // Asking for 3 characters of "ab" steps to 1, 2, then -1.
        if (position < 0) return -1;
    }
    return position;
}

bool startsWith(const QString& text, QStringView prefix) {
    return text.startsWith(prefix) && Boundaries(text).at(prefix.size());
}

bool endsWith(const QString& text, QStringView suffix) {
    return text.endsWith(suffix) && Boundaries(text).at(text.size() - suffix.size());
}

bool contains(const QString& text, QStringView needle) {
    Boundaries boundaries(text);
    for (qsizetype from = 0;;) {
        const qsizetype at = text.indexOf(needle, from);
        if (at < 0) return false;
        if (boundaries.at(at) && boundaries.at(at + needle.size())) return true;
        // Moves on by one unit, so overlapping matches are tried too. For "e" in "e", U+0301, "e",
        // the match at 0 ends inside a character, and the one at 2 counts.
        from = at + 1;
    }
}

QList<qsizetype> positionsOf(const QString& text, QChar ch) {
    QList<qsizetype> positions;
    Boundaries boundaries(text);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == ch && boundaries.at(i) && boundaries.at(i + 1)) positions.append(i);
    }
    return positions;
}

QList<QString> splitDroppingEmpty(const QString& text, QChar separator) {
    QList<QString> parts;
    qsizetype start = 0;
    for (qsizetype at : positionsOf(text, separator)) {
        // "a..b" cut at "." has positions 1 and 2: "a" is added, the empty stretch between them is
        // not, and "b" follows after the loop.
        if (at > start) parts.append(text.mid(start, at - start));
        start = at + 1;
    }
    if (start < text.size()) parts.append(text.mid(start));
    return parts;
}

}  // namespace tolvek::graphemes
