#pragma once
// SettingsView: the settings window, 960 x 736, new for every showing. A
// header bar (back, title, "Done") over a stack of pages whose root is the
// scrolling form of sections; pages are pushed through the controller's
// navigation. The confirmation card lies over the whole window.
//
// The window keeps no state of its own: the showing's SettingsController
// holds it. "Done" ends editing, lets the pending edits commit and closes the
// window; Escape or any other close only runs the leaving step.
//
// Thread: main thread.

#include "views/settings/SettingsContext.h"

#include <QDialog>
#include <QPointer>

#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace tolvek::views::settings {

class SettingsConfirmationOverlay;
class SettingsController;

class SettingsView : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 960;
    static constexpr int kHeight = 736;

    // The view is a plain widget (it can be embedded in a sheet); shown on
    // its own it is a window of the fixed size.
    explicit SettingsView(const SettingsContext& context, bool openUploadsOnAppear = false, QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsController& controller() const { return *controller_; }
    SourceSettingsController& sourceSettings() const { return *context_.sourceSettings; }
    SettingsContext& context() { return context_; }

    QStackedWidget* stack() const { return stack_; }
    QScrollArea* form() const { return form_; }
    QPushButton* doneButton() const { return doneButton_; }
    QToolButton* backButton() const { return backButton_; }
    QPushButton* closeButton() const { return closeButton_; }
    QLabel* titleLabel() const { return titleLabel_; }
    // The "Edit Tag" sheet while it is shown.
    QDialog* tagEditorSheet() const { return tagEditor_; }
    SettingsConfirmationOverlay* confirmationOverlay() const { return overlay_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildForm();
    void syncNavigation();
    void syncHeader();
    void endEditing();
    void syncTagEditor();

    SettingsContext context_;
    SettingsController* controller_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QToolButton* backButton_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QScrollArea* form_ = nullptr;
    std::vector<QPointer<QWidget>> pages_;
    QPointer<QDialog> tagEditor_;
    SettingsConfirmationOverlay* overlay_ = nullptr;
    bool isShown_ = false;
};

}  // namespace tolvek::views::settings
