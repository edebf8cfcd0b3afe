/*
 * Reports the path of each finished recording on standard output and in a notice inside the
 * window. The view model's output callback is wrapped so that the shared announcer hears of a file
 * before the earlier callback does; the announcer prints a line and emits a signal to which each
 * notice connects itself. The notice collects the paths in files_, from which its text and the
 * folder to open are worked out, and empties that list whenever it hides after use.
 */
#include "app/SavedFilesNotice.h"

#include "app/StartupReport.h"
#include "app/TolvekApp.h"
#include "capture/CaptureTypes.h"
#include "platform/StandardOutput.h"
#include "viewmodel/ViewModelParts.h"

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

namespace tolvek::app {

// The present callback is moved into the wrapper. One assigned later would replace the wrapper and
// end the announcements, and a second call here would wrap the wrapper and announce each file
// twice.
void announceSavedRecordings(TolvekApp& app) {
    auto& viewModel = app.viewModel();
    auto handOff = std::move(viewModel.onRecordingOutputReady);
    viewModel.onRecordingOutputReady = [handOff](const capture::CaptureRecordingOutput& output) {
        SavedFilesAnnouncer::shared().announce(output.url.toLocalFile());
        // With no callback set before, handOff is an empty std::function, and calling it would
        // throw.
        if (handOff) handOff(output);
    };
}

SavedFilesAnnouncer& SavedFilesAnnouncer::shared() {
    static SavedFilesAnnouncer announcer;
    return announcer;
}

void SavedFilesAnnouncer::announce(const QString& path) {
    printUserLine(QStringLiteral("Saved: ") + path);
    emit saved(path);
}

SavedFilesNotice::SavedFilesNotice(QWidget* parent, Scheduler& scheduler,
                                   std::function<void(const QString& folder)> openFolder)
    : QFrame(parent), scheduler_(scheduler), openFolder_(std::move(openFolder)) {
    if (!openFolder_)
        openFolder_ = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    setObjectName(QStringLiteral("savedFilesNotice"));
    setAutoFillBackground(true);
    setFrameShape(QFrame::StyledPanel);
    setStyleSheet(QStringLiteral("#savedFilesNotice { background: #1f2a1f; border: 1px solid #5bd16a; border-radius: 8px; }"
                                 "#savedFilesNotice QLabel { color: #ffffff; font-size: 14px; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 8, 8, 8);
    label_ = new QLabel(this);
    // Without this, a file name with markup characters in it could be shown as rich text.
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    open_ = new QPushButton(QStringLiteral("Open Folder"), this);
    auto* close = new QPushButton(QStringLiteral("×"), this);
    close->setAccessibleName(QStringLiteral("Close"));
    close->setFlat(true);
    close->setStyleSheet(QStringLiteral("color: #ffffff; font-size: 16px;"));
    layout->addWidget(label_, 1);
    layout->addWidget(open_);
    layout->addWidget(close);
    connect(open_, &QPushButton::clicked, this, [this] {
        if (!files_.isEmpty()) openFolder_(folder());
    });
    connect(close, &QPushButton::clicked, this, [this] {
        hide_.cancel();
        // Emptied as well as hidden, so that the next file starts a new text and does not join
        // files already dismissed.
        files_.clear();
        hide();
    });
    connect(&SavedFilesAnnouncer::shared(), &SavedFilesAnnouncer::saved, this, &SavedFilesNotice::addFile);
    // The notice sets its own geometry, so it has to learn of the parent's resizes.
    if (parent) parent->installEventFilter(this);
    hide();
}

void SavedFilesNotice::addFile(const QString& path) {
    files_ << path;
    label_->setText(text());
    // Comes after the text is set, because the height depends on how the label wraps.
    place();
    show();
    raise();
    hide_ = scheduler_.schedule(this, kShownFor, [this] {
        files_.clear();
        hide();
    });
}

QString SavedFilesNotice::folder() const { return files_.isEmpty() ? QString() : QFileInfo(files_.last()).absolutePath(); }

QString SavedFilesNotice::text() const {
    if (files_.isEmpty()) return {};
    bool oneFolder = true;
    for (const QString& file : files_) oneFolder = oneFolder && QFileInfo(file).absolutePath() == folder();
    QStringList names;
    for (const QString& file : files_) names << (oneFolder ? QFileInfo(file).fileName() : homeRelativePath(file));
    const QString list = names.size() == 1 ? names.first()
                                           : names.mid(0, names.size() - 1).join(QStringLiteral(", ")) +
                                                 QStringLiteral(" and ") + names.last();
    // Both values go into one arg() call, so a "%2" inside a file name is not taken for a
    // placeholder.
    return oneFolder ? QStringLiteral("Saved %1 in %2").arg(list, homeRelativePath(folder()))
                     : QStringLiteral("Saved %1").arg(list);
}

// Centres the notice 16 pixels below the parent's top edge. A parent 1000 wide gives a width of
// 900 at x = 50; one 600 wide gives 568 at x = 16. Where no height for the width is available, the
// size hint's height is used.
void SavedFilesNotice::place() {
    auto* parent = parentWidget();
    if (!parent) return;
    const int width = std::min(parent->width() - 32, 900);
    resize(width, heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height());
    move((parent->width() - width) / 2, 16);
}

// A hidden notice needs no placing here, since addFile() places it before showing it. The event
// goes on to the base class, so the parent still handles its own resize.
bool SavedFilesNotice::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
    return QFrame::eventFilter(watched, event);
}

}  // namespace tolvek::app
