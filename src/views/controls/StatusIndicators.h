#pragma once
// What the status badges draw, as plain values: the shared indicator
// colours, the badge opacity at a time, the feature row of the main window,
// the accessibility texts and the battery read-out's symbol, text and colour.
// The widgets (StatusIndicatorViews.h) only paint these.

#include <QColor>
#include <QList>
#include <QString>

namespace tolvek::views {

const QColor& indicatorBlue();
const QColor& indicatorAmber();
const QColor& indicatorGreen();
const QColor& indicatorPurple();
const QColor& photoButtonGold();
const QColor& photoButtonLightGrey();
const QColor& photoButtonNearBlack();

struct TolvekFeatureIndicator {
    QString letter;
    QColor color;
    bool enabled = false;
    bool isPulsing = false;
    bool isStruckThrough = false;
    bool operator==(const TolvekFeatureIndicator&) const = default;
};

// The seconds since 2001-01-01 00:00:00 UTC at which the badges pulse.
double secondsSinceReferenceDate();

// The badge's draw opacity at time t (seconds since the reference date).
double badgeDrawOpacity(bool enabled, bool isPulsing, double inactiveOpacity, double t);

// "<letter> status suppressed|enabled|disabled".
QString featureIndicatorAccessibilityLabel(const TolvekFeatureIndicator& indicator);

struct FeatureRowInputs {
    bool recordCleanVideo = false;
    bool eosCueSnaps = false;
    bool eosCueSnapsOnlyWhileRecording = false;
    bool isRecording = false;
    bool enableUploads = false;
    // iCloud Drive available, or Dropbox linked.
    bool storageProviderReady = false;
    // The selected provider has a queued or running upload.
    bool storageProviderBusy = false;
};

// The main window's four indicators "C", "S", "U", "O".
QList<TolvekFeatureIndicator> mainWindowFeatureIndicators(const FeatureRowInputs& inputs);

// The battery read-out. A negative level means the level is unknown: it is
// drawn as an empty symbol with "--%", never as a full battery with "-1%".
QString batterySymbolName(int levelPercent);
QString batteryPercentageText(int levelPercent);
QColor batterySymbolColor(int levelPercent, bool isCharging, bool lowPowerMode, const QColor& lowPowerColor);
QString batteryAccessibilityLabel(int levelPercent, bool isCharging);

}  // namespace tolvek::views
