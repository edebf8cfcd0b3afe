/*
 * Builds the settings window and keeps its widgets in step with a SettingsController made for this
 * showing. The constructor sets up the controller, then the source settings, then the form,
 * because each needs the one before. Afterwards control runs in a circle: buttons call the
 * controller, its signals come back to the sync methods, and these bring pages, header and tag
 * sheet to the state they read there. Show and hide events drive the controller's appear and
 * disappear steps, so leaving by "Done" or by Escape ends in the same hide step.
 */
#include "views/settings/SettingsView.h"

#include "views/settings/SettingsConfirmationDialog.h"
#include "views/settings/SettingsColours.h"
#include "views/settings/SettingsController.h"
#include "views/settings/SettingsSections.h"
#include "views/settings/SettingsWidgets.h"
#include "views/settings/SourceSettingsWiring.h"
#include "views/settings/TagEditorSheet.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvek::views::settings {

SettingsView::SettingsView(const SettingsContext& context, bool openUploadsOnAppear, QWidget* parent)
    : QDialog(parent), context_(context) {
    // QDialog makes itself a separate window by default; plain widget flags let it lie inside its
    // parent instead.
    setWindowFlags(Qt::Widget);
    setObjectName(QStringLiteral("settingsView"));
    setWindowTitle(QStringLiteral("Settings"));
    setFixedSize(kWidth, kHeight);
    setModal(true);
    // The window draws on its own dark sheet, whatever surface it lies on.
    QPalette sheet = palette();
    // Active and Inactive get the same colours, so the window does not change its look when it
    // loses activation.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        sheet.setColor(group, QPalette::Window, colours::background);
        sheet.setColor(group, QPalette::WindowText, colours::primary);
        sheet.setColor(group, QPalette::Base, colours::systemGray6);
        sheet.setColor(group, QPalette::Text, colours::primary);
        sheet.setColor(group, QPalette::Button, colours::systemGray5);
        sheet.setColor(group, QPalette::ButtonText, colours::primary);
        sheet.setColor(group, QPalette::PlaceholderText, colours::secondary);
    }
    // Behind a confirmation card the window is disabled: the same surfaces,
    // quieter text.
    sheet.setColor(QPalette::Disabled, QPalette::Window, colours::background);
    sheet.setColor(QPalette::Disabled, QPalette::Base, colours::systemGray6);
    sheet.setColor(QPalette::Disabled, QPalette::Button, colours::systemGray6);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        sheet.setColor(QPalette::Disabled, role, colours::secondary);
    setPalette(sheet);
    // A child widget does not paint its own background unless asked to; without this the parent
    // would show through the sheet.
    setAutoFillBackground(true);

    // The order matters: attachSourceSettings receives a context whose controller is already set,
    // and buildForm() below hands the completed context to the section factories. The result may
    // be null, which the source factories check for.
    controller_ = new SettingsController(context_.scheduler, openUploadsOnAppear, this);
    context_.controller = controller_;
    context_.sourceSettings = attachSourceSettings(context_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("settingsHeaderBar"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 8, 12, 8);
    backButton_ = new QToolButton(header);
    backButton_->setObjectName(QStringLiteral("settings_back_button"));
    backButton_->setText(QStringLiteral("‹ Settings"));
    backButton_->setAutoRaise(true);
    backButton_->setCursor(Qt::PointingHandCursor);
    backButton_->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; padding: 4px 6px; }"
                                              "QToolButton:hover { color: %2; }")
                                   .arg(colours::link.name(), colours::primary.name()));
    titleLabel_ = new QLabel(QStringLiteral("Settings"), header);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setAlignment(Qt::AlignCenter);
    QFont titleFont = titleLabel_->font();
    titleFont.setBold(true);
    titleLabel_->setFont(titleFont);
    closeButton_ = new QPushButton(QStringLiteral("Close"), header);
    closeButton_->setObjectName(QStringLiteral("settings_close_button"));
    // Push buttons in a dialog are auto-default, so Enter could press them; this is switched off
    // here and for "Done".
    closeButton_->setAutoDefault(false);
    doneButton_ = new QPushButton(QStringLiteral("Done"), header);
    doneButton_->setObjectName(QStringLiteral("settings_done_button"));
    doneButton_->setAutoDefault(false);
    headerRow->addWidget(backButton_, 0);
    headerRow->addWidget(titleLabel_, 1);
    headerRow->addWidget(closeButton_, 0);
    headerRow->addWidget(doneButton_, 0);
    outer->addWidget(header);

    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    outer->addWidget(rule);

    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_, 1);
    buildForm();
    // The overlay is handed the header and the stack, so both must exist by now.
    overlay_ = new SettingsConfirmationOverlay(context_, this, {header, stack_});

    connect(backButton_, &QToolButton::clicked, controller_, &SettingsController::pop);
    connect(doneButton_, &QPushButton::clicked, controller_, &SettingsController::commitAndDismiss);
    connect(closeButton_, &QPushButton::clicked, controller_, &SettingsController::commitAndDismiss);
    connect(controller_, &SettingsController::navigationChanged, this, &SettingsView::syncNavigation);
    // A direct call within the same thread: the focused field finishes its edit before
    // commitAndDismiss() goes on to emit commitRequested. A queued connection would let the commit
    // run first.
    connect(controller_, &SettingsController::endEditingRequested, this, &SettingsView::endEditing);
    // Closing hides the window, so hideEvent() runs the leaving step after the commit.
    connect(controller_, &SettingsController::dismissRequested, this, [this] { close(); });
    connect(&controller_->tagEditor(), &TagEditorState::changed, this, &SettingsView::syncTagEditor);
    // No navigation signal has been sent yet, so the title and the buttons need their first state
    // set by hand.
    syncHeader();
}

SettingsView::~SettingsView() = default;

void SettingsView::buildForm() {
    form_ = new QScrollArea(stack_);
    form_->setObjectName(QStringLiteral("settingsForm"));
    form_->setWidgetResizable(true);
    form_->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(form_);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(18);
    // Each section gets a frame of its own as parent, so its header and body move together and can
    // be found by the table's object name. A factory that returns null leaves a frame with at most
    // its header.
    for (const SettingsSectionEntry& entry : settingsSections()) {
        auto* frame = new QWidget(content);
        frame->setObjectName(entry.objectName);
        auto* box = new QVBoxLayout(frame);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(6);
        if (!entry.header.isEmpty()) {
            box->addWidget(makeSectionHeaderLabel(entry.header, frame));
        }
        if (QWidget* body = entry.make(context_, frame)) {
            box->addWidget(body);
        }
        column->addWidget(frame);
    }
    column->addStretch(1);
    form_->setWidget(content);
    // The form stays in the stack for the life of the window; pages are added after it and it is
    // shown again when none is left.
    stack_->addWidget(form_);
}

// Makes the page widgets match the controller's stack while keeping the common lower part, so
// those pages retain their state. With widgets for eosConsole, timecode and a wanted stack of
// eosConsole, qlab, keep stops at 1: the timecode page is dropped and a qlab page is built.
void SettingsView::syncNavigation() {
    const auto& wanted = controller_->pageStack();
    // Drop pages that were popped (and anything above a changed entry).
    std::size_t keep = 0;
    // A null entry ends the match as well, so a page whose widget is gone is built anew along with
    // those above it.
    while (keep < pages_.size() && keep < wanted.size() && pages_[keep] &&
           pages_[keep]->property("settingsPage").toInt() == static_cast<int>(wanted[keep])) {
        ++keep;
    }
    while (pages_.size() > keep) {
        if (QWidget* page = pages_.back()) {
            stack_->removeWidget(page);
            // Deletion waits for the event loop, because the change may have been started by a
            // handler of this very page that is still running.
            page->deleteLater();
        }
        pages_.pop_back();
    }
    for (std::size_t i = keep; i < wanted.size(); ++i) {
        QWidget* page = makeSettingsPage(wanted[i], context_, stack_);
        // Records which page the widget shows; the comparison at the top of the next call reads it
        // back.
        page->setProperty("settingsPage", static_cast<int>(wanted[i]));
        stack_->addWidget(page);
        pages_.emplace_back(page);
    }
    // The cast gives both branches the same pointer type. With no page left the form becomes
    // current.
    stack_->setCurrentWidget(pages_.empty() ? static_cast<QWidget*>(form_) : pages_.back().data());
    syncHeader();
}

// Three cases follow from the stack. On the form there is no back button and no "Close". On
// Uploads in a window opened there, "Close" replaces the back button. On any other page, or on
// Uploads reached by a push from the form, the back button shows and "Close" does not.
void SettingsView::syncHeader() {
    const auto page = controller_->currentPage();
    titleLabel_->setText(page ? settingsPageTitle(*page) : QStringLiteral("Settings"));
    // An empty optional compares unequal to a page, so this is false on the form.
    const bool onUploads = page == SettingsPage::uploads;
    backButton_->setVisible(page.has_value() && !(onUploads && controller_->isUploadsBackHidden()));
    closeButton_->setVisible(onUploads && controller_->openUploadsOnAppear());
    doneButton_->setVisible(controller_->isDoneVisible());
}

// Runs on every change of the editor state, not just when the sheet opens or closes. It acts only
// if the wanted state and the existing sheet disagree, so edits made while the sheet is open do
// not open a second one.
void SettingsView::syncTagEditor() {
    const bool wanted = controller_->tagEditor().isTagEditorPresented();
    if (wanted && !tagEditor_) {
        auto* sheet = new TagEditorSheet(*context_.engines.showSettings, controller_->tagEditor(), this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        tagEditor_ = sheet;
        // open() returns at once, and the sheet deletes itself when it closes.
        sheet->open();
    } else if (!wanted && tagEditor_) {
        QDialog* sheet = tagEditor_;
        // The member is cleared before accept(), because closing may change the editor state and
        // re-enter this method; the nested call then finds no sheet to close.
        tagEditor_ = nullptr;
        sheet->accept();
    }
}

void SettingsView::endEditing() {
    // Ending editing clears the focus, so a field reports the end of its edit
    // before the pending buffers are committed.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) {
        focused->clearFocus();
    }
}

void SettingsView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Restoring a minimised window sends another show event; the flag keeps appear() to one call
    // per showing, so the opening steps do not run again over edits in progress.
    if (!isShown_) {
        isShown_ = true;
        controller_->appear();
    }
}

void SettingsView::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // Minimising also sends a hide event, but isVisible() stays true then, so only a real hide
    // runs the leaving step. Clearing the flag lets a later show count as a new appearance.
    if (isShown_ && !isVisible()) {
        isShown_ = false;
        controller_->disappear();
    }
}

// Replaces the dialog's own handling of Escape and Enter, which would close the window even under
// a card or press a default button. Both keys are accepted in every case, so they do not travel on
// to the parent widget.
void SettingsView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // A confirmation card ignores Escape; otherwise Escape closes the
        // window without committing (the leaving step still runs).
        if (controller_->presentedConfirmation() == SettingsConfirmationKind::none) {
            close();
        }
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter never presses a button of the window.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SettingsView::resizeEvent(QResizeEvent* event) { QDialog::resizeEvent(event); }

}  // namespace tolvek::views::settings
