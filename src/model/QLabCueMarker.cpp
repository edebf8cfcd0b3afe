/*
 * Turns QLab cue data into what the overlay draws: time text, icon key, colours and a merged
 * marker list. The lookups are linear scans over constant tables with a fallback, so an unknown
 * cue type or colour name still gives a usable result. Cue types pass through one normalising
 * helper before they are compared, which keeps the icon table and the instant-cue list in
 * agreement on case and surrounding blanks. The functions hold no changing state and can be called
 * in any order.
 */
#include "model/QLabCueMarker.h"

#include "platform/NumberParse.h"

#include <cmath>
#include <cstdio>

namespace tolvek {

namespace {

struct PaletteRow {
    const char* name;
    int fill[3];
    int outline[3];
};

constexpr PaletteRow kPalette[] = {
    {"red", {59, 34, 35}, {246, 28, 45}},        {"orange", {65, 50, 38}, {253, 130, 10}},
    {"yellow", {58, 55, 35}, {243, 226, 21}},    {"green", {41, 58, 39}, {26, 198, 26}},
    {"cyan", {37, 56, 55}, {38, 226, 223}},      {"blue", {40, 43, 60}, {50, 64, 209}},
    {"purple", {46, 28, 49}, {127, 0, 164}},     {"magenta", {52, 30, 43}, {184, 0, 109}},
    {"crimson", {53, 35, 37}, {145, 0, 26}},     {"peach", {58, 43, 38}, {252, 108, 66}},
    {"olive", {48, 49, 36}, {109, 111, 3}},      {"forest", {31, 37, 31}, {18, 67, 21}},
    {"sky blue", {50, 56, 62}, {118, 180, 226}}, {"midnight", {31, 30, 43}, {19, 15, 108}},
    {"indigo", {42, 42, 50}, {72, 63, 135}},     {"lavender", {53, 43, 55}, {205, 116, 221}},
    {"plum", {39, 32, 41}, {45, 0, 48}},         {"berry", {41, 31, 36}, {89, 13, 60}},
    {"hot pink", {66, 36, 49}, {251, 0, 109}},   {"gray", {44, 43, 46}, {124, 117, 135}},
};

constexpr PaletteRow kDefaultPaletteRow = {"", {24, 83, 12}, {6, 57, 10}};

// Returns a reference into constants that live as long as the program, so callers may read fill or
// outline from it without copying the row. Table names must stay lower case, because only the
// incoming name is converted.
const PaletteRow& paletteRow(const std::optional<QString>& colorName) {
    if (!colorName) return kDefaultPaletteRow;
    const QString name = colorName->toLower();
    for (const PaletteRow& row : kPalette) {
        if (name == QLatin1String(row.name)) return row;
    }
    return kDefaultPaletteRow;
}

// Taking the array by reference fixes its length at three, so a shorter colour array does not
// compile.
QColor rgb(const int (&c)[3]) { return QColor::fromRgb(c[0], c[1], c[2]); }

QString normalizedCueType(const QString& type) { return type.trimmed().toLower(); }

}  // namespace

std::optional<QString> QLabCueMarker::formatTime(std::optional<double> seconds) {
    if (!seconds) return std::nullopt;
    const double value = *seconds;
    // Values from the network: refuse what has no integer count of hundredths
    // instead of converting out of range.
    const std::optional<int64_t> hundredths = checkedInt64(std::fabs(value) * 100.0);
    if (!hundredths) return std::nullopt;
    // c counts hundredths of a second: 6000 to the minute, 360000 to the hour. For 3725.5 seconds
    // c is 372550, which splits into h 1, m 2, s 5 and f 50 and prints as "1:02:05.50".
    const int64_t c = *hundredths;
    const long long h = c / 360000;
    const long long m = (c % 360000) / 6000;
    const long long s = (c % 6000) / 100;
    const long long f = c % 100;
    char text[64];
    // The form is chosen from the truncated count, not from the original value, so 59.999 seconds
    // becomes 5999 and prints "59.99" instead of spilling into the minute form.
    if (c < 6000) {
        std::snprintf(text, sizeof text, "%lld.%02lld", s, f);
    } else if (c < 360000) {
        std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", m, s, f);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%02lld", h, m, s, f);
    }
    QString result = QString::fromLatin1(text);
    // The split ran on the absolute value, so the sign is put back here; otherwise each field
    // could carry its own minus.
    if (value < 0) result.prepend(QLatin1Char('-'));
    return result;
}

QString QLabCueMarker::symbolNameForCueType(const QString& cueType) {
    struct Row {
        const char* type;
        const char* symbol;
    };
    static constexpr Row kSymbols[] = {
        {"pause", "pause.circle"},
        {"timecode", "timer"},
        {"video", "film.circle"},
        {"wait", "hourglass.circle"},
        {"mic", "microphone.circle"},
        {"microphone", "microphone.circle"},
        {"camera", "video.circle"},
        {"text", "character.textbox"},
        {"fade", "slider.horizontal.2.square"},
        {"midi", "music.note.arrow.trianglehead.clockwise"},
        {"arm", "arrow.up.circle.fill"},
        {"disarm", "arrow.down.circle.dotted"},
        {"script", "command.circle"},
        {"network", "asterisk.circle"},
        {"reset", "backward.end.circle"},
        {"devamp", "arrow.uturn.right.circle"},
        {"goto", "arrow.right.circle"},
        {"target", "arrow.down.right.square.fill"},
        {"load", "circle.dotted.circle"},
    };
    const QString type = normalizedCueType(cueType);
    // The comparison is against the whole type name, so "midi note" does not pick up the icon of
    // "midi" and ends at the fallback.
    for (const Row& row : kSymbols) {
        if (type == QLatin1String(row.type)) return QString::fromLatin1(row.symbol);
    }
    return QStringLiteral("play.circle");
}

bool QLabCueMarker::isInstantCue(const QString& type, double durationSeconds) {
    // Written as a negated comparison so that NaN, for which every ordering test is false, also
    // counts as instant.
    if (!(durationSeconds > 0)) return true;
    static constexpr const char* kInstantTypes[] = {
        "midi",   "midi note", "pause",  "load", "reset",  "devamp",  "goto",
        "target", "arm",       "disarm", "memo", "script", "network",
    };
    const QString normalized = normalizedCueType(type);
    // Reached with a positive duration: a "pause" of 10 seconds is still instant, while a "fade"
    // of 10 seconds is not.
    for (const char* instant : kInstantTypes) {
        if (normalized == QLatin1String(instant)) return true;
    }
    return false;
}

QColor QLabCueMarker::darkColorForQLabColorName(const std::optional<QString>& colorName) {
    return rgb(paletteRow(colorName).fill);
}

QColor QLabCueMarker::brightColorForQLabColorName(const std::optional<QString>& colorName) {
    return rgb(paletteRow(colorName).outline);
}

QList<QLabCueMarker> composeQLabCueMarkers(const QList<QLabCueMarker>& live, const QList<QLabCueMarker>& current) {
    QList<QLabCueMarker> result = live;
    // With live [A2] and current [A1, D], where D is a developer marker, the result is [A2, D].
    // Identities are not compared, so a marker is dropped for its origin and not for a matching
    // id.
    for (const QLabCueMarker& marker : current) {
        if (marker.origin != QLabCueMarker::Origin::live) result.append(marker);
    }
    return result;
}

std::optional<QLabDisplayMode> qlabDisplayModeFromRawValue(int rawValue) {
    // The check must come before the cast, and its upper bound has to grow with the enum, or a
    // newly added mode would be refused.
    if (rawValue < 0 || rawValue > 2) return std::nullopt;
    return static_cast<QLabDisplayMode>(rawValue);
}

std::optional<QLabTimerMode> qlabTimerModeFromRawValue(int rawValue) {
    if (rawValue < 0 || rawValue > 1) return std::nullopt;
    return static_cast<QLabTimerMode>(rawValue);
}

const QList<QLabDisplayMode>& allQLabDisplayModes() {
    static const QList<QLabDisplayMode> modes = {QLabDisplayMode::topHorizontal, QLabDisplayMode::bottomHorizontal,
                                                 QLabDisplayMode::bottomVertical};
    return modes;
}

const QList<QLabTimerMode>& allQLabTimerModes() {
    static const QList<QLabTimerMode> modes = {QLabTimerMode::qlabTimerShowRemaining,
                                               QLabTimerMode::qlabTimerShowElapsed};
    return modes;
}

}  // namespace tolvek
