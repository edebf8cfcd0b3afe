/*
 * Builds an upload row once, in the constructor, from its own copy of the record. The state and
 * the share mode decide which widgets are created, and the pointers of the others stay null.
 * Button clicks go out through the Actions callbacks, except for copying a known link, which goes
 * straight to the clipboard. Later only the file name's text changes, shortened again on each
 * resize, so a changed record needs a new row.
 */
#include "views/uploads/UploadRowView.h"

#include "views/uploads/UploadColours.h"
#include "views/uploads/UploadSymbols.h"
#include "views/uploads/UploadThumbnailView.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tolvek::views {
namespace {

QFont sized(int pixels) {
    QFont font;
    font.setPixelSize(pixels);
    return font;
}

const int kSubheadline = 15;
const int kCaption = 12;

// The text ends in a semicolon so that it works both alone on a label and inside a selector block,
// as on the link button. The secondary colour gives "color: rgba(235, 235, 245, 153);".
QString colourSheet(const QColor& colour) {
    return QStringLiteral("color: rgba(%1, %2, %3, %4);")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

}  // namespace

// There is no default case, so a compiler can warn when a new state is not handled; the return
// after the switch covers values outside the enumeration.
QString uploadStatusWord(UploadState state) {
    switch (state) {
        case UploadState::queued:
            return QStringLiteral("Queued");
        case UploadState::uploading:
            return QStringLiteral("Uploading");
        case UploadState::completed:
            return QStringLiteral("Completed");
        case UploadState::failed:
            return QStringLiteral("Failed");
    }
    return {};
}

// White is the fallback for a value outside the enumeration.
QColor uploadStatusColour(UploadState state) {
    switch (state) {
        case UploadState::queued:
            return uploadcolours::orange;
        case UploadState::uploading:
            return uploadcolours::blue;
        case UploadState::completed:
            return uploadcolours::green;
        case UploadState::failed:
            return uploadcolours::red;
    }
    return Qt::white;
}

// The body must read shareMode_ and actions_, not the parameters, which have been moved from by
// then.
UploadRowView::UploadRowView(const UploadRecord& upload, UploadRowShareMode shareMode, Actions actions,
                             QString stagingFolder, QWidget* parent)
    : QWidget(parent), upload_(upload), shareMode_(std::move(shareMode)), actions_(std::move(actions)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    thumbnail_ = new UploadThumbnailView(upload_, std::move(stagingFolder), this);
    row->addWidget(thumbnail_, 0, Qt::AlignTop);

    auto* details = new QVBoxLayout;
    details->setSpacing(6);
    row->addLayout(details, 1);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    fileName_ = new QLabel(this);
    fileName_->setFont(sized(kSubheadline));
    fileName_->setStyleSheet(colourSheet(Qt::white));
    // With its size hint ignored and a minimum of 1, a long name cannot widen the row: the label
    // takes the width the status word leaves. The tooltip keeps the full name readable.
    fileName_->setMinimumWidth(1);
    fileName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fileName_->setToolTip(upload_.fileName);
    header->addWidget(fileName_, 1, Qt::AlignTop);
    status_ = new QLabel(uploadStatusWord(upload_.state), this);
    status_->setFont(sized(kCaption));
    status_->setStyleSheet(colourSheet(uploadStatusColour(upload_.state)));
    header->addWidget(status_, 0, Qt::AlignTop);
    details->addLayout(header);

    auto* detail = new QLabel(detailText(), this);
    detail->setFont(sized(kCaption));
    detail->setStyleSheet(colourSheet(uploadcolours::secondary));
    details->addWidget(detail);

    const bool active = upload_.state == UploadState::queued || upload_.state == UploadState::uploading;
    if (active) {
        progress_ = new QProgressBar(this);
        progress_->setRange(0, 1000);
        progress_->setTextVisible(false);
        progress_->setFixedHeight(4);
        // NaN is caught first because std::clamp would pass it through, and rounding it to an
        // integer has no defined result. Values outside 0 to 1 are limited; 0.4567 becomes 457 of
        // 1000.
        const double clamped = std::isnan(upload_.progress) ? 0.0 : std::clamp(upload_.progress, 0.0, 1.0);
        progress_->setValue(int(std::lround(clamped * 1000)));
        progress_->setStyleSheet(
            QStringLiteral("QProgressBar { background: rgb(58, 58, 60); border: none; "
                           "border-radius: 2px; } QProgressBar::chunk { background: "
                           "rgb(10, 132, 255); border-radius: 2px; }"));
        details->addWidget(progress_);
    }

    if (upload_.state == UploadState::failed && upload_.errorMessage) {
        error_ = new QLabel(*upload_.errorMessage, this);
        error_->setFont(sized(kCaption));
        error_->setStyleSheet(colourSheet(uploadcolours::red));
        error_->setWordWrap(true);
        error_->setMaximumHeight(2 * QFontMetrics(error_->font()).lineSpacing());  // at most two lines
        details->addWidget(error_);
        retry_ = new QPushButton(QStringLiteral("Retry"), this);
        retry_->setFont(sized(kCaption));
        connect(retry_, &QPushButton::clicked, this, [this] {
            // Calling an empty std::function throws, so an action that was not supplied is
            // skipped.
            if (actions_.onRetry) actions_.onRetry();
        });
        details->addWidget(retry_, 0, Qt::AlignLeft);
    }

    if (shareMode_.kind != UploadRowShareMode::Kind::none) {
        // Both modes show the same text. Blue marks a link that is ready to copy; the secondary
        // colour marks one that a click will first ask for.
        const bool copy = shareMode_.kind == UploadRowShareMode::Kind::copyLink;
        const QColor colour = copy ? uploadcolours::blue : uploadcolours::secondary;
        link_ = new QToolButton(this);
        link_->setText(QStringLiteral("Copy Link"));
        link_->setIcon(uploadSymbolIcon(QStringLiteral("link"), colour));
        link_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        link_->setAutoRaise(true);
        link_->setFont(sized(kCaption));
        link_->setStyleSheet(QStringLiteral("QToolButton { border: none; %1 }").arg(colourSheet(colour)));
        connect(link_, &QToolButton::clicked, this, [this] {
            // Copying uses the URL given when the row was built. The other mode only forwards the
            // request and puts nothing on the clipboard itself.
            if (shareMode_.kind == UploadRowShareMode::Kind::copyLink)
                QGuiApplication::clipboard()->setText(shareMode_.url);
            else if (actions_.onFetchLink)
                actions_.onFetchLink();
        });
        details->addWidget(link_, 0, Qt::AlignLeft);
    }

    // Finished and failed rows can be removed; there is no swipe here, a trash button stands for it.
    if (upload_.state == UploadState::completed || upload_.state == UploadState::failed) {
        delete_ = new QToolButton(this);
        delete_->setIcon(uploadSymbolIcon(QStringLiteral("trash"), uploadcolours::red, 18));
        delete_->setAutoRaise(true);
        delete_->setToolTip(QStringLiteral("Delete"));
        delete_->setStyleSheet(QStringLiteral("QToolButton { border: none; }"));
        connect(delete_, &QToolButton::clicked, this, [this] {
            if (actions_.onDelete) actions_.onDelete();
        });
        // Added to the outer layout, not to the details column, so the button is centred on the
        // height of the whole row.
        row->addWidget(delete_, 0, Qt::AlignVCenter);
    }
    // The label was created without text. This gives it a first version at its width before
    // layout, and resizeEvent() corrects it later.
    elideFileName();
}

void UploadRowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elideFileName();
}

// Shortens the record's full name, never the label's current text; otherwise a name cut in a
// narrow row could not grow back when the row widens.
void UploadRowView::elideFileName() {
    const int width = std::max(1, fileName_->width());
    fileName_->setText(QFontMetrics(fileName_->font()).elidedText(upload_.fileName, Qt::ElideRight, width));
}

}  // namespace tolvek::views
