#include "EosVersion.h"

#include "platform/NumberParse.h"

#include <QList>
#include <QTextBoundaryFinder>

#include <tuple>

namespace tolvek {

namespace {

bool isGraphemeBoundary(const QString& text, qsizetype position) {
    if (position <= 0 || position >= text.size()) return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

// The text cut at every "." that is a whole character; empty pieces dropped.
QList<QString> splitAtWholeDots(const QString& text) {
    QList<QString> pieces;
    qsizetype start = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] != u'.' || !isGraphemeBoundary(text, at) || !isGraphemeBoundary(text, at + 1)) continue;
        if (at > start) pieces.append(text.mid(start, at - start));
        start = at + 1;
    }
    if (start < text.size()) pieces.append(text.mid(start));
    return pieces;
}

}  // namespace

std::optional<EosVersion> EosVersion::fromString(const QString& text) {
    const QList<QString> pieces = splitAtWholeDots(text);
    if (pieces.size() < 3) return std::nullopt;
    const auto major = parseInt64(pieces[0]);
    const auto minor = parseInt64(pieces[1]);
    const auto patch = parseInt64(pieces[2]);
    if (!major || !minor || !patch) return std::nullopt;
    return EosVersion{*major, *minor, *patch};
}

QString versionText(const EosVersion& version) {
    return QStringLiteral("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.patch);
}

bool isLaterThan(const EosVersion& version, int64_t major, int64_t minor, int64_t patch) {
    return std::tie(version.major, version.minor, version.patch) > std::tie(major, minor, patch);
}

}  // namespace tolvek
