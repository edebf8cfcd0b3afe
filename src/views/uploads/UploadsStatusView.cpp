/*
 * Builds the title bar and the scroll area once, then refills the scrolled content from scratch on
 * a coordinator change or a toggle of the uploaded section. A refill empties the layout, gets the
 * grouped records from sections() and adds titles, rows and the collapsible header from top to
 * bottom. The title list and the header pointer are renewed in the same pass, so they match what
 * is shown. The coordinator and the clock are held by reference and must outlive the view.
 */
#include "views/uploads/UploadsStatusView.h"

#include "platform/Scheduler.h"
#include "uploads/StorageUploadCoordinator.h"
#include "views/uploads/SelectedUploadManager.h"
#include "views/uploads/UploadColours.h"
#include "views/uploads/UploadRowView.h"
#include "views/uploads/UploadSymbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeZone>
#include <QVBoxLayout>

namespace tolvek::views {
namespace {

QFont sized(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

}  // namespace

UploadsStatusView::UploadsStatusView(StorageUploadCoordinator& coordinator, const Clock& clock, QWidget* parent)
    : QWidget(parent), coordinator_(coordinator), clock_(clock) {
    // A plain child widget does not paint its palette's Window colour unless this is set.
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::Base, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Button, uploadcolours::systemGray4);
    setPalette(dark);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(16, 8, 16, 8);
    auto* bar = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Uploads"), this);
    title->setFont(sized(17, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    // The stretch gives the title all width the button leaves, so it is centred in that space and
    // moves when the button is hidden.
    bar->addWidget(title, 1);
    retryFailed_ = new QPushButton(QStringLiteral("Retry Failed"), this);
    retryFailed_->setFlat(true);
    retryFailed_->setStyleSheet(QStringLiteral("QPushButton { border: none; color: rgb(10, 132, 255); }"));
    connect(retryFailed_, &QPushButton::clicked, this, [this] { retryFailedOnSelected(coordinator_); });
    bar->addWidget(retryFailed_);
    page->addLayout(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Made without a parent because setWidget() takes ownership. Its layout is installed before
    // that call, as QScrollArea needs it for the content to show.
    content_ = new QWidget;
    content_->setAutoFillBackground(true);
    content_->setPalette(dark);
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    contentLayout_->setSpacing(4);
    scroll->setWidget(content_);
    page->addWidget(scroll, 1);

    // The coordinator announces a change before it is made: rebuild after it.
    connect(&coordinator_, &StorageUploadCoordinator::changed, this, &UploadsStatusView::rebuild, Qt::QueuedConnection);
    // The signal reports only later changes, so the first fill is made here.
    rebuild();
}

UploadsStatusSections UploadsStatusView::sections() const {
    // Read anew for each call, and used for both grouping and labels, so that a heading names the
    // same day its group was formed by.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    return makeUploadsStatusSections(coordinator_.activeUploads(), clock_.wallClockNow(), zone,
                                     [&](const QDateTime& d) { return uploadDayLabel(d, zone); });
}

// The flag lives in the view and not in the header button, which each rebuild replaces.
void UploadsStatusView::toggleUploaded() {
    uploadedExpanded_ = !uploadedExpanded_;
    rebuild();
}

QStringList UploadsStatusView::sectionTitles() const { return titles_; }

// The search goes by parentage, so it finds the current rows only because rebuild() takes the old
// ones out of content_ at once.
QList<UploadRowView*> UploadsStatusView::rows() const { return content_->findChildren<UploadRowView*>(); }

void UploadsStatusView::addTitle(const QString& title, bool small) {
    auto* label = new QLabel(title, content_);
    label->setFont(small ? sized(13) : sized(13, QFont::DemiBold));
    label->setStyleSheet(small ? QStringLiteral("color: rgba(235, 235, 245, 153); padding-top: 4px;")
                               : QStringLiteral("color: rgba(235, 235, 245, 153); padding-top: 10px;"));
    contentLayout_->addWidget(label);
    titles_.append(title);
}

UploadRowView* UploadsStatusView::makeRow(const UploadRecord& record) {
    // Copied because the record belongs to the section lists of rebuild(), which are gone by the
    // time a button is clicked.
    const QUuid id = record.id;
    UploadRowView::Actions actions;
    actions.onRetry = [this, id] { retryOnSelected(coordinator_, id); };
    actions.onDelete = [this, id] { deleteOnSelected(coordinator_, id); };
    actions.onFetchLink = [this, id] { fetchSharingLink(coordinator_, id); };
    auto* row = new UploadRowView(record, shareModeFor(record, coordinator_.selectedProvider()), std::move(actions),
                                  coordinator_.stagingFolder(), content_);
    contentLayout_->addWidget(row);
    return row;
}

void UploadsStatusView::rebuild() {
    titles_.clear();
    // The header is about to be removed; the pointer stays null if no completed upload brings a
    // new one.
    uploadedHeader_ = nullptr;
    // takeAt() gives null once the layout is empty. A layout item does not own its widget, so the
    // two are disposed of separately; the stretch at the end has no widget at all.
    while (QLayoutItem* item = contentLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // deleteLater() acts only when control is back in the event loop, so until then the
            // old widget must no longer count as a child of content_.
            widget->setParent(nullptr);
            widget->deleteLater();  // may be the header whose click runs this
        }
        delete item;
    }
    retryFailed_->setVisible(selectedRetryableFailedCount(coordinator_) >= 1);

    const UploadsStatusSections s = sections();
    // No early return is needed: with all sections empty the parts below add nothing but the
    // closing stretch.
    if (s.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("No uploads yet."), content_);
        empty->setStyleSheet(QStringLiteral("color: rgba(235, 235, 245, 153); padding: 12px 0;"));
        contentLayout_->addWidget(empty);
    }
    // The pointers refer to s, which lives until the end of this function. The order here is the
    // order on the page.
    const std::pair<QString, const QList<UploadRecord>*> lists[] = {
        {QStringLiteral("Currently Uploading"), &s.uploading},
        {QStringLiteral("Queued"), &s.queued},
        {QStringLiteral("Failed"), &s.failed}};
    for (const auto& [title, records] : lists) {
        if (records->isEmpty()) continue;
        addTitle(title, false);
        for (const UploadRecord& record : *records) makeRow(record);
    }
    if (!s.completedGroups.isEmpty()) {
        uploadedHeader_ = new QPushButton(content_);
        uploadedHeader_->setFlat(true);
        uploadedHeader_->setStyleSheet(
            QStringLiteral("QPushButton { border: none; color: white; padding-top: 10px; }"));
        // The labels lie inside the button. A plain QLabel ignores mouse presses, so a click on
        // the text or the chevron still reaches the button.
        auto* line = new QHBoxLayout(uploadedHeader_);
        line->setContentsMargins(0, 10, 0, 0);
        auto* text = new QLabel(QStringLiteral("Uploaded"), uploadedHeader_);
        text->setFont(sized(13, QFont::DemiBold));
        text->setStyleSheet(QStringLiteral("color: white;"));
        auto* chevron = new QLabel(uploadedHeader_);
        const QString symbol = uploadedExpanded_ ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
        chevron->setPixmap(uploadSymbolIcon(symbol, Qt::white, 12).pixmap(12, 12));
        chevron->setObjectName(symbol);
        line->addWidget(text);
        line->addStretch(1);
        line->addWidget(chevron);
        // A push button takes its size hint from its own text and icon, and this one has neither.
        uploadedHeader_->setMinimumHeight(30);
        // Queued, so that the button has finished handling its click before the rebuild removes
        // it.
        connect(uploadedHeader_, &QPushButton::clicked, this, &UploadsStatusView::toggleUploaded, Qt::QueuedConnection);
        contentLayout_->addWidget(uploadedHeader_);
        // Added by hand, as the header does not come from addTitle(). While collapsed it is the
        // last title, because the day labels are added only when expanded.
        titles_.append(QStringLiteral("Uploaded"));
        if (uploadedExpanded_) {
            for (const UploadsStatusSections::CompletedGroup& group : s.completedGroups) {
                addTitle(group.label, true);
                for (const UploadRecord& record : group.uploads) makeRow(record);
            }
        }
    }
    // Takes the spare height, which the layout would otherwise spread among the rows of a short
    // list.
    contentLayout_->addStretch(1);
}

}  // namespace tolvek::views
