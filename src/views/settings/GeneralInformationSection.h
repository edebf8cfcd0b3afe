#pragma once
// The "General Information" section: the show title, the show number with its
// "-" and "+" steps, and the grid of tag buttons. Every edit goes straight into
// ShowSettings. While the section exists (the window is shown), any change of
// the show number, from anywhere, passes through the number filter.
//
// Thread: main thread.

#include "model/Marker.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <vector>

class QGridLayout;
class QLineEdit;
class QPushButton;

namespace tolvek {
class ShowSettings;
}

namespace tolvek::views::settings {

class ClearableTextField;
class SettingsController;

// One tag of the grid. A single tap selects (after the double-tap interval,
// so a double tap only edits); a double tap or a press of 0.35 s that moves
// less than 10 points asks for the editor.
class TagButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kLongPressMs = 350;
    static constexpr int kLongPressSlop = 10;

    TagButton(int id, QWidget* parent = nullptr);
    int tagID() const { return id_; }
    void setTag(const QString& name, std::optional<MarkerColor> color, bool selected);
    bool isSelectedTag() const { return selected_; }
    std::optional<MarkerColor> tagColor() const { return color_; }
    QSize sizeHint() const override { return {180, 44}; }
    QSize minimumSizeHint() const override { return {10, 44}; }
    // A click waits out the double-click interval, a press the long-press time.
    bool isTapPending() const { return singleTap_.isActive(); }
    bool isLongPressPending() const { return longPress_.isActive(); }

signals:
    void tapped(int id);
    void editRequested(int id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    int id_;
    std::optional<MarkerColor> color_;
    bool selected_ = false;
    QPoint pressAt_;
    bool longPressFired_ = false;
    bool inDoubleClick_ = false;
    QTimer longPress_;
    QTimer singleTap_;
};

class GeneralInformationSection : public QWidget {
    Q_OBJECT

public:
    GeneralInformationSection(ShowSettings& showSettings, SettingsController& controller, QWidget* parent = nullptr);

    ClearableTextField* titleField() const { return title_; }
    QLineEdit* showNumberField() const { return number_; }
    QPushButton* stepDownButton() const { return minus_; }
    QPushButton* stepUpButton() const { return plus_; }
    // The grid's buttons in layout order (row by row).
    const std::vector<TagButton*>& tagButtons() const { return tagButtons_; }
    TagButton* tagButton(int id) const;

    // The section's operations (also the seams of the tests).
    void clearShowName();
    void stepShowNumberDown();
    void stepShowNumberUp();
    void sanitizeShowNumber(const QString& value);
    void selectTag(int id);
    void openTagEditor(int id);

private:
    void syncTitle();
    void syncNumber();
    void rebuildTags();

    ShowSettings& show_;
    SettingsController& controller_;
    ClearableTextField* title_ = nullptr;
    QLineEdit* number_ = nullptr;
    QPushButton* minus_ = nullptr;
    QPushButton* plus_ = nullptr;
    QGridLayout* grid_ = nullptr;
    std::vector<TagButton*> tagButtons_;
};

}  // namespace tolvek::views::settings
