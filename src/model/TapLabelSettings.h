#pragma once
// TapLabelSettings: the labels and colours of the four tap-marker quadrants
// of the preview and two switches, persisted under "tapLabelsEnabled",
// "tapLabelsShowTargetsDuringRecording", "tapLabel_a" to "tapLabel_d" and
// "tapColor_a" to "tapColor_d" (colours as their raw text).
//
// Every property is written to the defaults store as soon as it is set and
// notifies xChanged(newValue) when its value changes. Loading writes nothing.
//
// Thread: main thread only (created, used and released there).

#include "model/Marker.h"
#include "platform/DefaultsStore.h"

#include <QObject>
#include <QString>

namespace tolvek {

class TapLabelSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setIsEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool showTargetsDuringRecording READ showTargetsDuringRecording WRITE setShowTargetsDuringRecording
                   NOTIFY showTargetsDuringRecordingChanged)
    Q_PROPERTY(QString labelA READ labelA WRITE setLabelA NOTIFY labelAChanged)
    Q_PROPERTY(QString labelB READ labelB WRITE setLabelB NOTIFY labelBChanged)
    Q_PROPERTY(QString labelC READ labelC WRITE setLabelC NOTIFY labelCChanged)
    Q_PROPERTY(QString labelD READ labelD WRITE setLabelD NOTIFY labelDChanged)
    Q_PROPERTY(tolvek::MarkerColor colorA READ colorA WRITE setColorA NOTIFY colorAChanged)
    Q_PROPERTY(tolvek::MarkerColor colorB READ colorB WRITE setColorB NOTIFY colorBChanged)
    Q_PROPERTY(tolvek::MarkerColor colorC READ colorC WRITE setColorC NOTIFY colorCChanged)
    Q_PROPERTY(tolvek::MarkerColor colorD READ colorD WRITE setColorD NOTIFY colorDChanged)

public:
    explicit TapLabelSettings(DefaultsStore& defaults = DefaultsStore::standard(), QObject* parent = nullptr);
    ~TapLabelSettings() override;

    // "Timing", "Mark", "Levels", "Cue Point".
    static QString defaultLabel(MarkerQuadrant quadrant);
    // magenta, amber, cyan, violet.
    static MarkerColor defaultColor(MarkerQuadrant quadrant);

    bool isEnabled() const { return isEnabled_; }
    void setIsEnabled(bool value);
    bool showTargetsDuringRecording() const { return showTargetsDuringRecording_; }
    void setShowTargetsDuringRecording(bool value);

    // The property setters store the text unchanged (no trimming, no default).
    QString labelA() const { return labels_[0]; }
    void setLabelA(const QString& value) { assignLabel(MarkerQuadrant::a, value); }
    QString labelB() const { return labels_[1]; }
    void setLabelB(const QString& value) { assignLabel(MarkerQuadrant::b, value); }
    QString labelC() const { return labels_[2]; }
    void setLabelC(const QString& value) { assignLabel(MarkerQuadrant::c, value); }
    QString labelD() const { return labels_[3]; }
    void setLabelD(const QString& value) { assignLabel(MarkerQuadrant::d, value); }
    MarkerColor colorA() const { return colors_[0]; }
    void setColorA(MarkerColor value) { setColor(value, MarkerQuadrant::a); }
    MarkerColor colorB() const { return colors_[1]; }
    void setColorB(MarkerColor value) { setColor(value, MarkerQuadrant::b); }
    MarkerColor colorC() const { return colors_[2]; }
    void setColorC(MarkerColor value) { setColor(value, MarkerQuadrant::c); }
    MarkerColor colorD() const { return colors_[3]; }
    void setColorD(MarkerColor value) { setColor(value, MarkerQuadrant::d); }

    QString label(MarkerQuadrant quadrant) const;
    // The editor's set: trimmed; an empty result becomes the default label.
    void setLabel(const QString& text, MarkerQuadrant quadrant);
    MarkerColor color(MarkerQuadrant quadrant) const;
    void setColor(MarkerColor color, MarkerQuadrant quadrant);

signals:
    void isEnabledChanged(bool isEnabled);
    void showTargetsDuringRecordingChanged(bool showTargetsDuringRecording);
    void labelAChanged(const QString& labelA);
    void labelBChanged(const QString& labelB);
    void labelCChanged(const QString& labelC);
    void labelDChanged(const QString& labelD);
    void colorAChanged(tolvek::MarkerColor colorA);
    void colorBChanged(tolvek::MarkerColor colorB);
    void colorCChanged(tolvek::MarkerColor colorC);
    void colorDChanged(tolvek::MarkerColor colorD);

private:
    void assignLabel(MarkerQuadrant quadrant, const QString& value);

    DefaultsStore& defaults_;
    bool isEnabled_ = true;
    bool showTargetsDuringRecording_ = false;
    QString labels_[4];
    MarkerColor colors_[4] = {MarkerColor::magenta, MarkerColor::amber, MarkerColor::cyan, MarkerColor::violet};
};

}  // namespace tolvek
