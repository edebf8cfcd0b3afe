/*
 * Builds the Watermark page and keeps it in step with OSCSettings, which holds the only lasting
 * copy of the values. Controls write into the settings, the settings' change signals run sync(),
 * and sync() brings the controls up to date, so changes made elsewhere take the same way to the
 * screen. A picked image passes from the chooser through readPickedImageFile() to
 * watermarkImageRejection(), and is then either stored or reported through the presenter. Chooser
 * and presenter are replaceable functions, so the path can run without dialogs.
 */
#include "views/settings/WatermarkSettingsView.h"

#include "model/OSCSettings.h"
#include "model/WatermarkImage.h"
#include "views/settings/CircularKnobSlider.h"
#include "views/settings/SettingsColours.h"
#include "views/settings/SettingsWidgets.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace tolvek::views::settings {

namespace {

constexpr double kMaxOpacity = 0.6;
constexpr int kWellWidth = 156;
constexpr int kWellHeight = 88;

// Stacks header, content and footer in a new box; an empty header or footer is left out and takes
// no space. The content is reparented to the box, which is why callers may create it without a
// parent.
QWidget* makeSectionBox(const QString& header, const QString& footer, QWidget* content, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!header.isEmpty()) column->addWidget(makeSectionHeaderLabel(header, box));
    content->setParent(box);
    column->addWidget(content);
    if (!footer.isEmpty()) column->addWidget(makeCaption(footer, box));
    return box;
}

}  // namespace

QString watermarkOpacityText(double opacity) {
    // Written as a negated comparison so that NaN also gives "OFF". The limit matches the
    // rounding: 0.005 is 0.5 percent and becomes "1%", 0.004 is "OFF", so "0%" does not appear.
    // 0.125 becomes "13%".
    if (!(opacity >= 0.005)) return QStringLiteral("OFF");
    return QStringLiteral("%1%").arg(static_cast<long long>(std::round(opacity * 100.0)));
}

// A result longer than the limit is possible and means too large; judging that is left to
// watermarkImageRejection(). An empty file gives an empty array, not nullopt, and so counts as
// read.
std::optional<QByteArray> readPickedImageFile(const QString& path) {
    const QFileInfo info(path);
    // Only a regular file (a link to one counts as that file): a FIFO or a
    // device would block or never end.
    if (path.isEmpty() || !info.exists() || !info.isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // One byte past the limit is enough to know the file is too large.
    QByteArray data = file.read(kMaxWatermarkFileBytes + 1);
    // read() returns a plain byte array, so only the error state tells a failed read from a short
    // or empty file.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return data;
}

// The size is checked before anything is decoded: 4,194,305 bytes are refused at once, while
// 4,194,304 still go on to the decoder, which can refuse the picture as too large for its own
// reasons.
std::optional<QString> watermarkImageRejection(const std::optional<QByteArray>& data) {
    if (!data) return kImageUnreadable;
    if (data->size() > kMaxWatermarkFileBytes) return kImageTooLarge;
    const WatermarkDecodeResult decoded = decodeWatermarkImage(*data);
    if (decoded.failure == WatermarkDecodeFailure::tooLarge) return kImageTooLarge;
    // Data that does not decode gets the same message as a picture without alpha.
    // hasAlphaChannel() goes by the pixel format, so a fully opaque picture in a format with alpha
    // is accepted.
    if (!decoded.image || !decoded.image->hasAlphaChannel()) return kImageWithoutAlpha;
    return std::nullopt;
}

// ---- WatermarkImageWell ----

WatermarkImageWell::WatermarkImageWell(QWidget* parent) : QWidget(parent) {
    setFixedSize(kWellWidth, kWellHeight);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Select image"));
}

void WatermarkImageWell::setImageData(const std::optional<QByteArray>& data) {
    // Reset first, so that missing data or a failed decode leaves a null image and the well paints
    // its symbol instead of the previous picture.
    image_ = QImage();
    if (data) {
        if (auto decoded = decodeWatermarkImage(*data).image) image_ = *decoded;
    }
    // Goes by whether data is stored, not by whether it could be decoded.
    setAccessibleName(data ? QStringLiteral("Replace image") : QStringLiteral("Select image"));
    update();
}

void WatermarkImageWell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    // The clip rounds the corners of both the background and the picture drawn over it.
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    painter.setClipPath(clip);
    painter.fillRect(rect(), QColor::fromRgbF(0.08f, 0.08f, 0.08f));
    if (!image_.isNull()) {
        // Stretched over the whole well; the aspect ratio is not kept.
        painter.drawImage(QRectF(rect()), image_);
        return;
    }
    // A 40 by 40 square in the centre; in the 156 by 88 well its corner is at (58, 24).
    const QRectF symbol(QPointF(width() / 2.0 - 20, height() / 2.0 - 20), QSizeF(40, 40));
    paintSettingsSymbol(painter, QStringLiteral("photo.badge.plus"), symbol, colours::withOpacity(Qt::white, 0.6));
}

// The click counts on release and only inside the well, so dragging off it before letting go
// cancels the pick.
void WatermarkImageWell::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

// ---- WatermarkSettingsView ----

WatermarkSettingsView::WatermarkSettingsView(OSCSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    setObjectName(QStringLiteral("watermarkSettingsView"));
    // The filter is only a convenience, as "All files" lets the user choose anything; what is
    // accepted is decided later from the file's bytes. A cancelled dialog returns an empty string,
    // which pick() takes as no choice.
    chooser_ = [](QWidget* owner) {
        return QFileDialog::getOpenFileName(owner, QStringLiteral("Select Image"), QString(),
                                            QStringLiteral("Images (*.png *.tif *.tiff *.webp *.gif *.bmp *.jpg "
                                                           "*.jpeg);;All files (*)"));
    };
    // exec() blocks until the alert is closed, and only then is the rejection marked as dismissed.
    // A presenter put in its place has to leave that call to someone else or make it itself.
    present_ = [this](const QString& message) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Image Rejected"), message, QMessageBox::NoButton, this);
        box.setTextFormat(Qt::PlainText);
        box.addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
        box.exec();
        dismissRejection();
    };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(22);

    // Opacity.
    auto* opacityBox = new QWidget;
    auto* opacityColumn = new QVBoxLayout(opacityBox);
    opacityColumn->setContentsMargins(0, 4, 0, 4);
    auto* opacityRow = new QHBoxLayout();
    auto* opacityLabel = new QLabel(QStringLiteral("Watermark Opacity"), opacityBox);
    opacityLabel->setTextFormat(Qt::PlainText);
    opacityValue_ = new QLabel(opacityBox);
    opacityValue_->setTextFormat(Qt::PlainText);
    opacityValue_->setObjectName(QStringLiteral("opacityValue"));
    QPalette secondary = opacityValue_->palette();
    secondary.setColor(QPalette::WindowText, colours::secondary);
    opacityValue_->setPalette(secondary);
    // The stretch of 1 gives the label all spare width and so pushes the value to the trailing
    // edge.
    opacityRow->addWidget(opacityLabel, 1, Qt::AlignBaseline);
    opacityRow->addWidget(opacityValue_, 0, Qt::AlignBaseline);
    opacityColumn->addLayout(opacityRow);
    // Continuous: every intermediate value is written; the knob's range is
    // the only limit.
    opacity_ = new CircularKnobSlider(0.0, kMaxOpacity, 22, 4, opacityBox);
    opacity_->setObjectName(QStringLiteral("watermarkOpacityKnob"));
    opacityColumn->addWidget(opacity_);
    column->addWidget(makeSectionBox(QString(), QString(), opacityBox, content));

    // Text.
    auto* textHolder = new QWidget;
    textHolder->setFixedHeight(60);
    text_ = new QPlainTextEdit(textHolder);
    text_->setObjectName(QStringLiteral("watermarkTextBox"));
    // Tab moves to the next control instead of being typed into the watermark text.
    text_->setTabChangesFocus(true);
    clearText_ = new SymbolButton(QStringLiteral("xmark.circle.fill"), colours::secondary, 18, textHolder);
    clearText_->setAccessibleName(QStringLiteral("Clear text"));
    // The clear button lies over the box's top trailing corner, 4 from it.
    auto* textLayout = new QGridLayout(textHolder);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->addWidget(text_, 0, 0);
    // The holder shares the grid cell with the text box and, created after it, lies on top. Its
    // alignment keeps it at its own small size, so the rest of the box can still be clicked and
    // edited.
    auto* clearHolder = new QWidget(textHolder);
    auto* clearBox = new QHBoxLayout(clearHolder);
    clearBox->setContentsMargins(4, 4, 4 + 14, 4);
    clearBox->addWidget(clearText_);
    clearText_->setParent(clearHolder);
    textLayout->addWidget(clearHolder, 0, 0, Qt::AlignTop | Qt::AlignRight);
    column->addWidget(makeSectionBox(QStringLiteral("Text"),
                                     QStringLiteral("Text will take precedence over image if present."), textHolder,
                                     content));

    // Image.
    auto* imageRow = new QWidget;
    auto* imageItems = new QHBoxLayout(imageRow);
    imageItems->setContentsMargins(0, 6, 0, 6);
    imageItems->setSpacing(28);
    well_ = new WatermarkImageWell(imageRow);
    well_->setObjectName(QStringLiteral("watermarkImageWell"));
    imageItems->addWidget(well_, 0, Qt::AlignVCenter);
    auto* buttons = new QVBoxLayout();
    buttons->setSpacing(20);
    pick_ = new QPushButton(settingsSymbolIcon(QStringLiteral("photo"), colours::blue), QString(), imageRow);
    pick_->setObjectName(QStringLiteral("watermarkPickButton"));
    // Keeps Return from opening the file dialog when the page sits inside a QDialog; the same
    // holds for the remove button below.
    pick_->setAutoDefault(false);
    remove_ = new QPushButton(settingsSymbolIcon(QStringLiteral("trash"), colours::red), QStringLiteral("Remove Image"),
                              imageRow);
    remove_->setObjectName(QStringLiteral("watermarkRemoveButton"));
    remove_->setAutoDefault(false);
    buttons->addWidget(pick_, 0, Qt::AlignLeft);
    buttons->addWidget(remove_, 0, Qt::AlignLeft);
    imageItems->addLayout(buttons);
    imageItems->addStretch(1);
    column->addWidget(makeSectionBox(QStringLiteral("Image"),
                                     QStringLiteral("Only transparent PNG images are supported. Image will be scaled "
                                                    "to fit."),
                                     imageRow, content));
    column->addStretch(1);
    scroll->setWidget(content);

    opacity_->setValueHandler([this](double value) { settings_.setWatermarkOpacity(value); });
    // Typing writes the new text into the settings, whose change signal runs sync(). By then both
    // texts are equal, so sync() leaves the editor alone and the exchange ends there.
    connect(text_, &QPlainTextEdit::textChanged, this, [this] {
        if (text_->toPlainText() != settings_.watermarkText()) settings_.setWatermarkText(text_->toPlainText());
    });
    connect(clearText_, &QAbstractButton::clicked, this, &WatermarkSettingsView::clearWatermarkText);
    connect(well_, &WatermarkImageWell::clicked, this, &WatermarkSettingsView::pick);
    connect(pick_, &QPushButton::clicked, this, &WatermarkSettingsView::pick);
    connect(remove_, &QPushButton::clicked, this, &WatermarkSettingsView::removeWatermarkImage);
    connect(&settings_, &OSCSettings::watermarkOpacityChanged, this, &WatermarkSettingsView::sync);
    connect(&settings_, &OSCSettings::watermarkTextChanged, this, &WatermarkSettingsView::sync);
    connect(&settings_, &OSCSettings::watermarkImageDataChanged, this, &WatermarkSettingsView::sync);
    // Last, because sync() touches every control created above; it also gives the page its first
    // values.
    sync();
}

// Refreshes the whole page whichever setting changed, so the three change signals can share it.
void WatermarkSettingsView::sync() {
    const double opacity = settings_.watermarkOpacity();
    opacityValue_->setText(watermarkOpacityText(opacity));
    opacity_->setValue(opacity);
    // setPlainText() resets the cursor and the undo history, so it must not run for text the user
    // has just typed. The texts differ when the change came from elsewhere, such as the clear
    // button.
    if (text_->toPlainText() != settings_.watermarkText()) {
        // Without the block, loading the text would emit textChanged and run the handler that
        // writes to the settings.
        const QSignalBlocker block(text_);
        text_->setPlainText(settings_.watermarkText());
    }
    // With no text there is nothing to clear, so the button over the box goes away.
    clearText_->setVisible(!settings_.watermarkText().isEmpty());
    const bool hasImage = settings_.watermarkImageData().has_value();
    well_->setImageData(settings_.watermarkImageData());
    pick_->setText(hasImage ? QStringLiteral("Replace Image") : QStringLiteral("Select Image"));
    remove_->setVisible(hasImage);
}

void WatermarkSettingsView::pick() {
    // An unset chooser is treated like a cancelled dialog.
    const QString path = chooser_ ? chooser_(this) : QString();
    if (path.isEmpty()) return;  // the dialog was cancelled: no pick
    loadPickedFile(path);
}

// The file is read to the end before this returns, so an earlier pick cannot finish after a later
// one. A failed read is passed on as nullopt and becomes a rejection.
void WatermarkSettingsView::loadPickedFile(const QString& path) { handlePickedImageData(readPickedImageFile(path)); }

// Takes the raw bytes, so it can also be called without a file. On rejection the settings are not
// touched, and the image stored before stays in use.
void WatermarkSettingsView::handlePickedImageData(const std::optional<QByteArray>& data) {
    if (const auto rejection = watermarkImageRejection(data)) {
        rejectionMessage_ = *rejection;
        // Message and flag are set before the presenter runs: the default one blocks and clears
        // the flag through dismissRejection() before it returns, so setting it afterwards would
        // leave it raised.
        isRejectionPresented_ = true;
        if (present_) present_(rejectionMessage_);
        return;
    }
    // Dereferencing is valid here because missing data has already been rejected above. The
    // original bytes are stored, not the decoded picture.
    settings_.setWatermarkImageData(*data);
}

// Changes only the setting; the editor is emptied and the button hidden when the change signal
// reaches sync().
void WatermarkSettingsView::clearWatermarkText() { settings_.setWatermarkText(QString()); }

// nullopt stands for no image: sync() then hides the remove button, and the well goes back to its
// symbol.
void WatermarkSettingsView::removeWatermarkImage() { settings_.setWatermarkImageData(std::nullopt); }

}  // namespace tolvek::views::settings
