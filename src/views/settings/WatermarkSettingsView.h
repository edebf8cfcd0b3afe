#pragma once
// The Watermark page: the watermark's opacity (0 to 0.6), its text and its
// image, each written into OSCSettings at once.
//
// An image is picked from a file and read at once (the last pick wins). It is
// refused, with the "Image Rejected" alert and the stored image kept, when the
// file cannot be read or is not a regular file, when it holds more than
// 4,194,304 bytes (at most one byte more is ever read), when its header
// declares a picture beyond the shared watermark size limit (so a small file
// that would decode to gigabytes is never decoded, here or at the next start),
// or when it does not decode to a picture with an alpha channel. An accepted
// file is stored byte for byte.
//
// Thread: main thread.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tolvek {
class OSCSettings;
}

namespace tolvek::views {
class CircularKnobSlider;
}

namespace tolvek::views::settings {

using views::CircularKnobSlider;
class SymbolButton;

inline constexpr qint64 kMaxWatermarkFileBytes = 4'194'304;

inline const QString kImageUnreadable = QStringLiteral("The selected image could not be read.");
inline const QString kImageTooLarge = QStringLiteral("The selected image is too large.");
inline const QString kImageWithoutAlpha =
    QStringLiteral("This image has no transparency (alpha channel), so it was not used.");

// "OFF" below 0.005, otherwise the percentage rounded half away from zero.
QString watermarkOpacityText(double opacity);

// The bytes of a picked file: none for a path that is not a regular file or
// cannot be read; at most kMaxWatermarkFileBytes + 1 bytes are read.
std::optional<QByteArray> readPickedImageFile(const QString& path);

// The checks of a picked image, in order; none when it is accepted.
std::optional<QString> watermarkImageRejection(const std::optional<QByteArray>& data);

// The image well: the stored picture stretched over 156 x 88 on near black,
// or the "photo.badge.plus" symbol.
class WatermarkImageWell : public QWidget {
    Q_OBJECT

public:
    explicit WatermarkImageWell(QWidget* parent = nullptr);
    void setImageData(const std::optional<QByteArray>& data);
    bool showsImage() const { return !image_.isNull(); }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage image_;
};

class WatermarkSettingsView : public QWidget {
    Q_OBJECT

public:
    // Returns the chosen file's path, empty when the choice was cancelled.
    using FileChooser = std::function<QString(QWidget* parent)>;

    explicit WatermarkSettingsView(OSCSettings& settings, QWidget* parent = nullptr);

    // Tests replace the file dialog.
    void setFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
    // Tests see the alert's text instead of a modal box.
    void setRejectionPresenter(std::function<void(const QString&)> presenter) { present_ = std::move(presenter); }

    // A pick: reads the file at once and handles its data.
    void loadPickedFile(const QString& path);
    void handlePickedImageData(const std::optional<QByteArray>& data);
    void clearWatermarkText();
    void removeWatermarkImage();

    bool isRejectionPresented() const { return isRejectionPresented_; }
    QString rejectionMessage() const { return rejectionMessage_; }
    void dismissRejection() { isRejectionPresented_ = false; }

    QLabel* opacityValueLabel() const { return opacityValue_; }
    CircularKnobSlider* opacityKnob() const { return opacity_; }
    QPlainTextEdit* textBox() const { return text_; }
    SymbolButton* clearTextButton() const { return clearText_; }
    WatermarkImageWell* well() const { return well_; }
    QPushButton* pickButton() const { return pick_; }
    QPushButton* removeButton() const { return remove_; }

private:
    void pick();
    void sync();

    OSCSettings& settings_;
    FileChooser chooser_;
    std::function<void(const QString&)> present_;
    bool isRejectionPresented_ = false;
    QString rejectionMessage_;
    QLabel* opacityValue_ = nullptr;
    CircularKnobSlider* opacity_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    SymbolButton* clearText_ = nullptr;
    WatermarkImageWell* well_ = nullptr;
    QPushButton* pick_ = nullptr;
    QPushButton* remove_ = nullptr;
};

}  // namespace tolvek::views::settings
