#pragma once
// QLab cue markers: one running QLab cue as the overlay shows it, the merge
// rule that publishes new live markers, the marker's time text, cue-type icons
// and the two QLab colour palettes, plus the two QLab display options.
//
// Plain values and pure functions; safe to use from any thread.

#include <QColor>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tolvek {

struct QLabCueMarker {
    enum class Origin {
        live,       // built by the QLab link from QLab's data
        developer,  // a test marker placed by the developer OSC command
    };

    QUuid id;  // the QLab link reuses the identity it keeps for the cue
    Origin origin = Origin::live;
    std::optional<QString> cueID;
    std::optional<QString> cueNumber;
    std::optional<QString> parentNumber;
    QString label;
    double percentComplete = 0.0;            // 0 to 1
    std::optional<double> remainingSeconds;  // absent for cues without progress
    std::optional<double> elapsedSeconds;    // absent for cues without progress
    std::optional<QString> symbolName;       // icon registry key
    bool isPaused = false;
    QColor fillColor;
    QColor outlineColor;
    QColor backgroundColor;
    QColor textColor;

    bool operator==(const QLabCueMarker&) const = default;

    // The time text of a marker: "s.ff" under a minute, "m:ss.ff" under an
    // hour, "h:mm:ss.ff" from an hour on, hundredths truncated toward zero and
    // "-" in front of a negative value. No value gives no text. A value that
    // cannot be shown — not a finite number, or one whose hundredths do not
    // fit a signed 64-bit integer — also gives no text, so the marker shows no
    // time rather than a wrong one.
    static std::optional<QString> formatTime(std::optional<double> seconds);

    // The icon of a QLab cue type (trimmed, case-insensitive); "play.circle"
    // for any type without an icon of its own.
    static QString symbolNameForCueType(const QString& cueType);

    // True when the cue has no progress or times to show: a duration not
    // greater than 0 (or not a number), or one of the instantaneous cue types.
    static bool isInstantCue(const QString& type, double durationSeconds);

    // Fill and outline colours for QLab's cue colour name (lower-cased, not
    // trimmed); an absent or unknown name gives the default colours.
    static QColor darkColorForQLabColorName(const std::optional<QString>& colorName);
    static QColor brightColorForQLabColorName(const std::optional<QString>& colorName);
};

// The list to show after a publication: the live markers in their order, then
// the markers of the current list that are not live (developer markers) in
// their current order. Earlier live markers are replaced as a whole.
QList<QLabCueMarker> composeQLabCueMarkers(const QList<QLabCueMarker>& live, const QList<QLabCueMarker>& current);

// Where the QLab cue markers sit on the overlay. Stored by its raw value under
// "qlabDisplayMode"; the settings' default is bottomHorizontal.
enum class QLabDisplayMode : int {
    topHorizontal = 0,
    bottomHorizontal = 1,
    bottomVertical = 2,
};

// Which of its times a marker shows. Stored as 0 or 1 under "qlabTimerMode";
// the settings' default is qlabTimerShowRemaining.
enum class QLabTimerMode : int {
    qlabTimerShowRemaining = 0,
    qlabTimerShowElapsed = 1,
};

// A raw value outside the table gives no mode.
std::optional<QLabDisplayMode> qlabDisplayModeFromRawValue(int rawValue);
std::optional<QLabTimerMode> qlabTimerModeFromRawValue(int rawValue);
constexpr int rawValue(QLabDisplayMode mode) { return static_cast<int>(mode); }
constexpr int rawValue(QLabTimerMode mode) { return static_cast<int>(mode); }

// All cases in the order they are offered.
const QList<QLabDisplayMode>& allQLabDisplayModes();
const QList<QLabTimerMode>& allQLabTimerModes();

}  // namespace tolvek
