#pragma once
// The audio level meter over the preview's left side: a dark rounded panel
// with a small audio-input menu above one vertical bar per channel. A bar
// fills from the bottom with the level (−60 dB empty, 0 dB full), its colours
// fixed to the height: green to 0.55, yellow at 0.75, red from 0.95. The menu
// lists the audio inputs, checks the one in use and reports a pick of
// another; it does not open while recording (then drawn at half opacity) or
// without inputs. The meter keeps no state beyond what it was last given,
// and its face as drawn: a repaint that shows the same face (the preview
// beneath took a frame) blits it, and levels that fill the bars as they are
// ask for no repaint.
//
// Thread: main thread.

#include "model/CameraValues.h"
#include "views/window/PaintedLayer.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QToolButton;

namespace tolvek::views {

class AudioVUMeterView : public QWidget {
public:
    static constexpr int kBarWidth = 8;
    static constexpr int kBarSpacing = 4;
    static constexpr int kBarRowHeight = 270;
    static constexpr int kInset = 10;
    static constexpr int kMenuSpacing = 8;
    static constexpr int kMenuFaceWidth = 30;
    static constexpr int kMenuFaceHeight = 24;

    explicit AudioVUMeterView(QWidget* parent = nullptr);

    void setLevels(const QList<float>& levels);
    void setAudioOptions(const QList<CaptureInputDeviceOption>& options);
    void setSelectedAudioID(const std::optional<QString>& id);
    void setIsRecording(bool recording);
    void setOnSelectAudio(std::function<void(const QString&)> handler) { onSelectAudio_ = std::move(handler); }

    const QList<float>& levels() const { return levels_; }
    // The filled share of a bar for a level in dB: 0 at −60 and below, 1 at 0
    // and above (and for a level that is not a number).
    static double levelFraction(float decibels);
    // The rect of bar `index` in the meter's coordinates.
    QRect barRect(int index) const;
    QToolButton* menuButton() const { return menuButton_; }
    // The opacity the menu's face is painted with (half while recording).
    double menuFaceOpacity() const;
    QMenu* menu() const { return menu_; }
    // Times the face was drawn (a repaint that shows the same face blits it).
    qint64 faceDrawCount() const { return layer_.drawCount(); }
    // Times the bars' fill was measured (once per levels and size given; a
    // repaint over a new camera frame measures nothing).
    qint64 faceMeasureCount() const { return measures_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildMenu();
    void updateMenuState();
    // What the face shows now, measured once per levels and size.
    const QByteArray& drawnKey() const;
    void drawFace(QPainter& painter) const;

    QList<float> levels_;
    QList<CaptureInputDeviceOption> options_;
    std::optional<QString> selectedID_;
    bool isRecording_ = false;
    std::function<void(const QString&)> onSelectAudio_;
    QToolButton* menuButton_ = nullptr;
    QMenu* menu_ = nullptr;
    PaintedLayer layer_;
    mutable QByteArray key_;  // empty until measured for levels_ at keySize_
    mutable QSize keySize_;
    mutable qint64 measures_ = 0;
};

}  // namespace tolvek::views
