#pragma once
// HelpWindow: the program's own help, the README that ships inside the
// program, in a window of its own beside the main window. Links to web pages
// open in the desktop's browser.
//
// Main thread.

#include <QDialog>

class QTextBrowser;

namespace tolvek::app {

class HelpWindow : public QDialog {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Tolvek Help");

    explicit HelpWindow(QWidget* parent = nullptr);

    // The help text as shipped; empty when the program was built without it.
    static QString helpMarkdown();
    QTextBrowser* browser() const { return browser_; }

private:
    QTextBrowser* browser_ = nullptr;
};

}  // namespace tolvek::app
