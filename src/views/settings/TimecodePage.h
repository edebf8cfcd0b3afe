#pragma once
// The Timecode page of the settings window: the four timecode sources as
// tiles, the live status of the chosen receiver with the latest timecode, and
// the settings of the chosen receiver (network MIDI host and port, the
// Art-Net port, or the ETC Response gateway's type and ID).
//
// The fields edit drafts of the SourceSettingsController: they are checked
// on every edit and committed at the end of editing (numbers), on Return and
// by the 1.2 s apply (MIDI host), and when the page is left. A chosen source
// or gateway type applies at once. While USB MIDI is the input, the network
// MIDI fields are dimmed and disabled.
//
// Receiver status texts come from the receivers and are shown as one line of
// plain text.
//
// Main thread.

#include "model/SourceSettingTypes.h"
#include "model/TimecodeInputSource.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace tolvek {
class OSCSettings;
}
namespace tolvek::views {
class SourceSettingsController;
}

namespace tolvek::views::settings {

class FieldErrorLine;
class SourceFieldBox;
class StatusLine;

// The sources offered, in order: off, MIDI, Art-Net, ETC Response.
QList<TimecodeInputSource> offeredTimecodeSources();
// "Off", "MIDI", "Art-Net", "ETC Response".
QString timecodeSourceTitle(TimecodeInputSource source);

// One tile of the gateway type: title and a check or an empty circle.
class GatewayTypeTile : public QAbstractButton {
    Q_OBJECT

public:
    GatewayTypeTile(ETCResponseGatewayType type, QWidget* parent = nullptr);
    ETCResponseGatewayType type() const { return type_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QString accessibilityValue() const;
    QString accessibilityHint() const;
    QSize sizeHint() const override { return {200, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ETCResponseGatewayType type_;
    bool selected_ = false;
};

class TimecodePage : public QWidget {
    Q_OBJECT

public:
    // The receivers' state reaches the page through the controller.
    TimecodePage(SourceSettingsController& controller, OSCSettings& settings, QWidget* parent = nullptr);
    ~TimecodePage() override;

    QPushButton* sourceTile(TimecodeInputSource source) const;
    StatusLine* statusLine() const { return status_; }
    QLabel* liveTimecodeLabel() const { return liveTimecode_; }
    // The settings block shown, null for off.
    QWidget* shownSettingsBlock() const;
    QWidget* midiBlock() const { return midiBlock_; }
    QWidget* artNetBlock() const { return artNetBlock_; }
    QWidget* etcResponseBlock() const { return etcBlock_; }
    SourceFieldBox* midiHostField() const { return midiHost_; }
    SourceFieldBox* midiPortField() const { return midiPort_; }
    SourceFieldBox* artNetPortField() const { return artNetPort_; }
    SourceFieldBox* rxIDField() const { return rxID_; }
    GatewayTypeTile* gatewayTile(ETCResponseGatewayType type) const;
    QWidget* midiFieldsRow() const { return midiRow_; }
    QLabel* usbMIDINotice() const { return usbNotice_; }
    FieldErrorLine* midiHostError() const { return midiHostError_; }
    FieldErrorLine* midiPortError() const { return midiPortError_; }
    FieldErrorLine* artNetPortError() const { return artNetPortError_; }
    FieldErrorLine* rxIDError() const { return rxIDError_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildMIDIBlock();
    QWidget* buildArtNetBlock();
    QWidget* buildETCResponseBlock();
    void bindDrafts();
    void refresh();

    SourceSettingsController& controller_;
    OSCSettings& settings_;
    bool onScreen_ = false;

    QList<QPushButton*> sourceTiles_;
    StatusLine* status_ = nullptr;
    QLabel* liveTimecode_ = nullptr;
    QStackedWidget* blocks_ = nullptr;
    QWidget* noBlock_ = nullptr;
    QWidget* midiBlock_ = nullptr;
    QWidget* artNetBlock_ = nullptr;
    QWidget* etcBlock_ = nullptr;
    QWidget* midiRow_ = nullptr;
    SourceFieldBox* midiHost_ = nullptr;
    SourceFieldBox* midiPort_ = nullptr;
    SourceFieldBox* artNetPort_ = nullptr;
    SourceFieldBox* rxID_ = nullptr;
    QList<GatewayTypeTile*> gatewayTiles_;
    QLabel* usbNotice_ = nullptr;
    FieldErrorLine* midiHostError_ = nullptr;
    FieldErrorLine* midiPortError_ = nullptr;
    FieldErrorLine* artNetPortError_ = nullptr;
    FieldErrorLine* rxIDError_ = nullptr;
};

}  // namespace tolvek::views::settings
