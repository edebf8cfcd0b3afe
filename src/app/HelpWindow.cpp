/*
 * Loads the Markdown help from the resources compiled into the program and shows it in a text
 * browser that fills the window, read anew for each window built.
 */
#include "app/HelpWindow.h"

#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace tolvek::app {

QString HelpWindow::helpMarkdown() {
    QFile file(QStringLiteral(":/help/README.md"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

HelpWindow::HelpWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(kTitle);
    setWindowFlag(Qt::Window);
    resize(760, 640);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    browser_ = new QTextBrowser(this);
    browser_->setOpenExternalLinks(true);
    const QString text = helpMarkdown();
    // Empty stands for a missing resource as well as a file without text; either way the window
    // opens with a note instead of a blank page.
    if (text.isEmpty()) {
        browser_->setPlainText(QStringLiteral("The help text is not part of this build of Tolvek."));
    } else {
        browser_->setMarkdown(text);
    }
    // Room around the text, as a page has.
    browser_->document()->setDocumentMargin(24);
    layout->addWidget(browser_);
}

}  // namespace tolvek::app
