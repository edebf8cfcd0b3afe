/*
 * Cleans cue numbers and picks the text to show for a cue, using the normalised number to spot
 * labels that add nothing.
 */
#include "model/CueText.h"

#include "model/GraphemeText.h"

#include <QRegularExpression>

namespace tolvek {

QString normalizedCueNumber(const QString& cueNumber) {
    QString text = cueNumber.trimmed();
    if (text.isEmpty()) return text;
    // The "Q" must be a whole first character with at least one more after it.
    if ((text[0] == u'Q' || text[0] == u'q') && text.size() > 1 && graphemes::isBoundary(text, 1)) {
        // Only one letter goes, so QQ1 becomes Q1; the final trim handles Q 12, which leaves a
        // space.
        text.remove(0, 1);
    }
    return text.trimmed();
}

QString cueDisplayText(const QString& number, const QString& label, const QString& text) {
    const QString trimmedText = text.trimmed();
    if (!trimmedText.isEmpty()) return trimmedText;
    const QString trimmedLabel = label.trimmed();
    if (trimmedLabel.isEmpty()) return {};
    const QString normalizedNumber = normalizedCueNumber(number);
    if (normalizedNumber.isEmpty()) return trimmedLabel;
    // Both sides are normalised, so label Q 5 with number 5 shows nothing.
    if (graphemes::canonicallyEqual(normalizedCueNumber(trimmedLabel), normalizedNumber)) return {};
    return trimmedLabel;
}

QString removingFirstMatch(const QString& text, const QRegularExpression& expression) {
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch()) return text;
    QString result = text;
    // Trimming happens only after a match, even an empty one.
    result.remove(match.capturedStart(), match.capturedLength());
    return result.trimmed();
}

}  // namespace tolvek
