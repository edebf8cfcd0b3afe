/*
 * Builds the updater's message boxes on a common base from makeBox() and opens them without
 * waiting for the user. showUpdaterMessage() expects no reply, while offerUpdate() passes the
 * user's choice to its callback when the box finishes.
 */
#include "plugin/UpdatePrompts.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

namespace tolvek::plugin {

namespace {
QMessageBox* makeBox(const QString& title, const QString& text, QMessageBox::Icon icon) {
    // Without an active window the parent is null and the box stands alone. With one, the parent
    // would delete the box if it went first.
    auto* box = new QMessageBox(icon, title, text, QMessageBox::NoButton, QApplication::activeWindow());
    box->setObjectName(QString::fromLatin1(kUpdaterDialogName));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    return box;
}
}  // namespace

void showUpdaterMessage(const QString& title, const QString& text, bool warning) {
    QMessageBox* box = makeBox(title, text, warning ? QMessageBox::Warning : QMessageBox::Information);
    box->addButton(QMessageBox::Ok);
    box->open();
}

void offerUpdate(const QString& version, bool checkAtStart, std::function<void(bool, bool)> answer) {
    QMessageBox* box = makeBox(QStringLiteral("Software Update"),
                               QStringLiteral("Tolvek %1 is available. Install it now?").arg(version),
                               QMessageBox::Question);
    box->setInformativeText(
        QStringLiteral("The package manager installs it; a recording in progress goes on. Start Tolvek again "
                       "afterwards to use the new version."));
    QPushButton* install = box->addButton(QStringLiteral("Install"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    box->setDefaultButton(install);
    auto* automatic = new QCheckBox(QStringLiteral("Check for updates at every start"), box);
    automatic->setChecked(checkAtStart);
    box->setCheckBox(automatic);
    QObject::connect(box, &QMessageBox::finished, box, [box, install, automatic, answer] {
        // Only a click on Install counts as acceptance; Escape or closing the window gives false.
        // The check box is read in both cases, here, while the box still exists.
        answer(box->clickedButton() == install, automatic->isChecked());
    });
    box->open();
}

}  // namespace tolvek::plugin
