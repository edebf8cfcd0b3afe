#pragma once
// The camera and audio menus of the control bar: the only place where the
// operator picks what is recorded. Each menu has a two-line face (a fixed
// title and the input now in effect) and a list of checkable entries built
// afresh from the view model and the settings whenever one of them changes.
// Choosing a capture device asks the view model for it; choosing a network
// source or a network source's embedded audio writes the settings, which the
// view model then applies. Choosing the entry that is already marked does
// nothing.
//
// The camera menu stays choosable while network sources are listed, also
// when no capture device exists: it is disabled only while a recording runs
// or when it holds nothing to choose.
//
// Thread: main thread.

#include "model/OSCSettings.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;

namespace tolvek::viewmodel {
class CaptureInputs;
class RecordingControl;
}  // namespace tolvek::viewmodel

namespace tolvek::views {

// One line of an input menu.
struct InputMenuEntry {
    enum class Kind { choice, text, divider, section };
    Kind kind = Kind::choice;
    QString label;
    QString toolTip;
    bool checked = false;
    bool enabled = true;
    // Runs only for a choice that is enabled and not checked.
    std::function<void()> choose;

    void activate() const {
        if (kind == Kind::choice && enabled && !checked && choose) choose();
    }
};

// The face of a menu: the title above the value, a chevron at the right, on
// a dark grey rounded box; drawn at half opacity while disabled.
class InputMenuButton : public QToolButton {
    Q_OBJECT

public:
    InputMenuButton(QString title, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QString title() const { return title_; }
    QString value() const { return value_; }
    void setFaceWidth(int width);
    QSize sizeHint() const override;
    static constexpr int kFaceHeight = 46;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QString value_;
    int width_ = 160;
};

class CatalystInputMenus : public QWidget {
    Q_OBJECT

public:
    CatalystInputMenus(viewmodel::CaptureInputs& inputs, const viewmodel::RecordingControl& recording,
                       OSCSettings& settings, QWidget* parent = nullptr);

    // Both faces get this width (the control bar gives a third of its
    // width, at least 160).
    void setMenuWidth(int width);

    // The model of the menus, as the widgets show it.
    QString currentVideoInputLabel() const;
    QString currentAudioInputLabel() const;
    std::optional<QString> omtConnectionStatusText() const;
    bool isCameraMenuEnabled() const;
    bool isAudioMenuEnabled() const;
    QList<InputMenuEntry> cameraMenuEntries() const;
    QList<InputMenuEntry> audioMenuEntries() const;

    InputMenuButton& cameraButton() { return *cameraButton_; }
    InputMenuButton& audioButton() { return *audioButton_; }
    QMenu& cameraMenu() { return *cameraMenu_; }
    QMenu& audioMenu() { return *audioMenu_; }

    // Rebuilds the faces and the menus now.
    void refresh();

private:
    // Coalesces the change notifications of one event-loop pass (and never
    // rebuilds a menu from inside one of its own actions).
    void scheduleRefresh();
    void fillMenu(QMenu& menu, const QList<InputMenuEntry>& entries);

    viewmodel::CaptureInputs& inputs_;
    const viewmodel::RecordingControl& recording_;
    OSCSettings& settings_;
    InputMenuButton* cameraButton_;
    InputMenuButton* audioButton_;
    QMenu* cameraMenu_;
    QMenu* audioMenu_;
    bool refreshPending_ = false;
};

}  // namespace tolvek::views
