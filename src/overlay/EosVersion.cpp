/*
 * Turns dotted version text into three 64-bit integers, or nothing when a piece is missing or does
 * not parse.
 */
#include "EosVersion.h"

#include "overlay/GraphemeText.h"
#include "platform/NumberParse.h"

namespace tolvek {

std::optional<EosVersion> EosVersion::fromString(const QString& text) {
    const QList<QString> pieces = graphemes::splitDroppingEmpty(text, u'.');
    if (pieces.size() < 3) return std::nullopt;
    const auto major = parseInt64(pieces[0]);
    const auto minor = parseInt64(pieces[1]);
    const auto patch = parseInt64(pieces[2]);
    if (!major || !minor || !patch) return std::nullopt;
    return EosVersion{*major, *minor, *patch};
}

}  // namespace tolvek
