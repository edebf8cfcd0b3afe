/*
 * Builds the list of show-data sources as clickable rows and keeps their status lines current. The
 * section makes one row per source kind and turns a click on it into sourceActivated with that
 * kind. Two controller signals lead to refresh(), which pulls a status for each kind and hands it
 * to the row's setStatus(). The row then cleans the text, sets label and dot, and keeps the status
 * itself unaltered.
 */
#include "views/settings/SourcesSectionView.h"

#include "views/settings/SourceSettingsController.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvek::views {

namespace {

// The 8 by 8 status dot.
class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget* parent) : QWidget(parent) {
        setFixedSize(8, 8);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColor(const QColor& color) {
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(rect());
    }

private:
    QColor color_;
};

// Labels are forced to plain text because QLabel otherwise guesses the format, and a console or
// workspace name containing tags would be rendered as markup. They let mouse events through, as
// the dot does, so that a click on the text reaches the row button beneath.
QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

SourceStatusRowView::SourceStatusRowView(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(6);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleLabel_ = plainLabel(this);
    titleLabel_->setText(title);
    titleRow->addWidget(titleLabel_);
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    auto* dot = new StatusDot(this);
    dot_ = dot;
    statusLabel_ = plainLabel(this);
    QFont caption = statusLabel_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    statusLabel_->setFont(caption);
    statusLabel_->setWordWrap(true);
    statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Two lines of the caption font; longer wrapped text is cut off here, so a long message cannot
    // stretch the row.
    statusLabel_->setMaximumHeight(QFontMetrics(caption).lineSpacing() * 2);
    QPalette palette = statusLabel_->palette();
    palette.setColor(QPalette::WindowText, toneColor(SettingsSourceStatusTone::neutral));
    statusLabel_->setPalette(palette);
    // The dot sits on the first line of the status text.
    auto* dotColumn = new QVBoxLayout;
    // Centres the 8-pixel dot on the first text line: a font height of 16 gives a top margin of
    // (16 - 8) / 2 = 4. A font lower than the dot gives 0, not a negative margin.
    dotColumn->setContentsMargins(0, std::max(0, (QFontMetrics(caption).height() - 8) / 2), 0, 0);
    dotColumn->addWidget(dot);
    dotColumn->addStretch(1);
    statusRow->addLayout(dotColumn);
    statusRow->addWidget(statusLabel_, 1);
    column->addLayout(statusRow);
    setStatus({});
}

void SourceStatusRowView::setStatus(const SettingsSourceStatus& status) {
    status_ = status;
    const QString text = statusLineText();
    statusLabel_->setText(text);
    // The header knows dot_ only as a QWidget because StatusDot is local to this file; the
    // constructor stores nothing else in it, which the cast relies on.
    static_cast<StatusDot*>(dot_)->setColor(dotColor());
    setAccessibleDescription(text);
}

// The order matters: a message of just a line break first becomes a space, then counts as blank
// and turns into the no-break space, so the line keeps its height.
QString SourceStatusRowView::statusLineText() const { return displayedStatusLine(singleLineText(status_.message)); }

QSize SourceStatusRowView::sizeHint() const { return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint(); }

void SourceStatusRowView::paintEvent(QPaintEvent*) {
    if (!isDown() && !underMouse()) return;
    QPainter painter(this);
    painter.fillRect(rect(), QColor(255, 255, 255, isDown() ? 28 : 14));
}

SourcesSectionView::SourcesSectionView(SourceSettingsController& controller, QWidget* parent)
    : QWidget(parent), controller_(&controller) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const QList<SettingsSourceKind> kinds = allSettingsSourceKinds();
    for (int i = 0; i < kinds.size(); ++i) {
        const SettingsSourceKind kind = kinds[i];
        auto* row = new SourceStatusRowView(title(kind), this);
        row->setObjectName(QStringLiteral("source_row_") + rawValue(kind));
        connect(row, &QAbstractButton::clicked, this, [this, kind] { emit sourceActivated(kind); });
        layout->addWidget(row);
        // Stored by list position but read by enum value in row(), so allSettingsSourceKinds()
        // must keep the enum's order and hold no more than three kinds.
        rows_[static_cast<size_t>(i)] = row;
    }
    connect(&controller, &SourceSettingsController::statusInputsChanged, this, &SourcesSectionView::refresh);
    connect(&controller.eosConsole(), &EosConsolePageController::displayedStatusChanged, this,
            &SourcesSectionView::refresh);
    refresh();
}

SourceStatusRowView* SourcesSectionView::row(SettingsSourceKind kind) const { return rows_[static_cast<size_t>(kind)]; }

void SourcesSectionView::refresh() {
    // The QPointer turns null once the controller is destroyed; the rows then keep their last
    // status.
    if (!controller_) return;
    for (SettingsSourceKind kind : allSettingsSourceKinds()) row(kind)->setStatus(controller_->sourceStatus(kind));
}

}  // namespace tolvek::views
