/*
 * Reads, prints and compares three-part console versions.
 */
#include "EosVersion.h"

#include "model/GraphemeText.h"
#include "platform/NumberParse.h"

#include <QList>

#include <tuple>

namespace tolvek {

std::optional<EosVersion> EosVersion::fromString(const QString& text) {
    // Pieces between the "." characters that are whole characters.
    const QList<QString> pieces = graphemes::splitDroppingEmpty(text, u'.');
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
    // Compares numerically from major to patch: 3.2.10 is later than 3.2.9, and an equal version
    // is not later.
    return std::tie(version.major, version.minor, version.patch) > std::tie(major, minor, patch);
}

}  // namespace tolvek
