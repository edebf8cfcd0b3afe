#pragma once
// Text tests in user-perceived characters (extended grapheme clusters): a
// character of a pattern counts only where it stands as a whole character, so
// ":" followed by a combining mark is not a colon. Texts compare by canonical
// equivalence: texts equal in NFC are equal.
//
// Pure functions; any thread.

#include <QList>
#include <QString>
#include <QStringView>

namespace tolvek::graphemes {

// True when the texts are equal or canonically equivalent (equal in NFC).
bool canonicallyEqual(const QString& a, const QString& b);
// True at 0, at the end and between two user-perceived characters.
bool isBoundary(const QString& text, qsizetype position);
// The number of user-perceived characters.
qsizetype count(const QString& text);
// The code-unit offset after the first `count` user-perceived characters; -1
// when the text has fewer.
qsizetype offsetAfter(const QString& text, qsizetype count);
// True when the text begins with the prefix and the prefix ends on a boundary.
bool startsWith(const QString& text, QStringView prefix);
// True when the text ends with the suffix and the suffix begins on a boundary.
bool endsWith(const QString& text, QStringView suffix);
// True when the needle occurs beginning and ending on boundaries.
bool contains(const QString& text, QStringView needle);
// The positions (code-unit offsets) of every occurrence of `ch` that is a
// whole user-perceived character.
QList<qsizetype> positionsOf(const QString& text, QChar ch);
// The text cut at every whole-character `separator`; empty parts dropped.
QList<QString> splitDroppingEmpty(const QString& text, QChar separator);

}  // namespace tolvek::graphemes
