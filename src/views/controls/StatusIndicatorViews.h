#pragma once
// The status badges as widgets. They keep no state of their own: each paints
// what its owner last set (StatusIndicators.h holds the rules).
//
// Thread: main thread.

#include "views/controls/StatusIndicators.h"
#include "views/window/PaintedTexts.h"

#include <QAbstractButton>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace tolvek::views {

// A square with one letter, optionally pulsing and struck through; filled
// with its colour while enabled, an outline while not; repainted every 1/12 s
// while it pulses.
class TolvekStatusIndicatorBadge : public QWidget, public PaintsText {
    Q_OBJECT

public:
    struct Style {
        double size = 20;
        double cornerRadius = 5;
        double lineWidth = 2;
        double inactiveOpacity = 0.3;
    };
    static constexpr int kRedrawIntervalMs = 83;

    TolvekStatusIndicatorBadge(TolvekFeatureIndicator indicator, Style style, QWidget* parent = nullptr);
    void setIndicator(const TolvekFeatureIndicator& indicator);
    const TolvekFeatureIndicator& indicator() const { return indicator_; }
    // The opacity the next paint uses for the square.
    double currentOpacity() const;
    // The letter's colour: dark on the filled square, grey in the outline.
    QColor letterColour() const;
    QList<PaintedText> paintedTexts() const override;
    // Whether the pulse's repaint clock runs.
    bool isAnimating() const { return redraw_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void animateIfPulsing();
    QFont letterFont() const;
    QRectF squareRect() const;

    TolvekFeatureIndicator indicator_;
    Style style_;
    QTimer redraw_;
};

// The row of badges, 8 px apart. With a tap action each badge is a flat
// button that calls it with its indicator.
class TolvekFeatureStatusIndicators : public QWidget {
    Q_OBJECT

public:
    using TapAction = std::function<void(const TolvekFeatureIndicator&)>;
    explicit TolvekFeatureStatusIndicators(QWidget* parent = nullptr);
    void setIndicators(const QList<TolvekFeatureIndicator>& indicators, TapAction onIndicatorTap = {});
    QList<QWidget*> badgeWidgets() const { return badges_; }

private:
    QList<QWidget*> badges_;
};

// The round 60×60 camera button.
class TolvekPhotoCaptureButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit TolvekPhotoCaptureButton(QWidget* parent = nullptr);
    void setState(bool photoFlash, bool isCueSnapsEnabled, bool isCueSnapsSuppressed, bool isDisabled);
    QSize sizeHint() const override { return {60, 60}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool photoFlash_ = false;
    bool cueSnapsEnabled_ = false;
    bool cueSnapsSuppressed_ = false;
};

// The battery symbol with its percentage.
class TolvekBatteryStatusIndicator : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        int batteryLevelPercent = -1;
        bool isBatteryCharging = false;
        double iconFontSize = 16, boltFontSize = 9, percentageFontSize = 12;
        double spacing = 4;
        bool isPercentageLeading = true;
        QColor lowPowerColor = QColor(Qt::yellow);
        bool lowPowerMode = false;
    };
    explicit TolvekBatteryStatusIndicator(QWidget* parent = nullptr);
    void setInputs(const Inputs& inputs);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Inputs inputs_;
};

}  // namespace tolvek::views
