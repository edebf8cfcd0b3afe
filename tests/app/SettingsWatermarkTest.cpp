// The Watermark page over files the test writes: the size limit at exactly
// 4 MiB, transparency by format, a header that declares a huge picture (never
// decoded, here or by the view model at start), non-regular files, and the
// stored bytes as they were picked.
#include "SettingsTestApp.h"

#include "model/OSCSettings.h"
#include "model/WatermarkImage.h"
#include "viewmodel/CameraViewModel.h"
#include "viewmodel/OverlayContent.h"
#include "views/settings/CircularKnobSlider.h"
#include "views/settings/SettingsController.h"
#include "views/settings/SettingsView.h"
#include "views/settings/SettingsWidgets.h"
#include "views/settings/WatermarkSettingsView.h"

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tolvek;
using namespace tolvek::views::settings;

namespace {

// The CRC-32 that PNG stores at the end of a chunk, worked out bit by bit: it starts from all
// ones, shifts right and is inverted at the end. The quint8 cast keeps a char above 127 from being
// sign-extended into the upper bits.
quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= quint8(c);
        // 0u - 1 is all ones and 0u - 0 is zero, so the polynomial is mixed in only when the low
        // bit was set.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The length counts data alone, while the checksum covers type and data. A chunk is therefore 12
// bytes longer than its data, and an empty one such as IEND is exactly 12.
QByteArray chunk(const QByteArray& type, const QByteArray& data) {
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    out += type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(type + data), crc.data());
    return out + crc;
}

QByteArray encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A format this Qt installation cannot write is reported here by name.
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

QImage transparentImage() {
    QImage image(64, 36, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int x = 8; x < 56; ++x) image.setPixelColor(x, 18, QColor(255, 255, 255, 200));
    return image;
}

// A transparent PNG grown to `total` bytes by a text chunk before IEND.
QByteArray paddedTransparentPng(qsizetype total) {
    QByteArray png = encode(transparentImage(), "PNG");
    // IEND is the last chunk and carries no data, so its 12 bytes are the tail of the file.
    const qsizetype iend = png.size() - 12;
    // 12 bytes go to the new chunk's length, type and checksum, and 8 to "Comment" with its zero
    // byte. For a 200-byte PNG and a total of 4194304, 4194084 bytes of padding remain.
    const qsizetype padding = total - png.size() - 12 - 8;
    QByteArray text("Comment");
    text.append('\0');
    text.append(QByteArray(padding, 'x'));
    QByteArray out = png.left(iend) + chunk("tEXt", text) + png.mid(iend);
    EXPECT_EQ(out.size(), total);
    return out;
}

// A small PNG whose header says 30000 x 30000.
QByteArray bombPng() {
    // Width and height fill bytes 0 to 7. At 4 bytes a pixel, 30000 x 30000 would take 3.6 GB once
    // decoded. The bytes after the colour type stay zero: standard compression and filtering, no
    // interlacing.
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(30000, ihdr.data());
    qToBigEndian<quint32>(30000, ihdr.data() + 4);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 6;  // RGBA
    // A little of the picture: zeros, zlib-compressed.
    const QByteArray idat = qCompress(QByteArray(4096, '\0')).mid(4);
    // The checksums are correct, so a refusal comes from the declared size and not from a damaged
    // header.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", {});
}

class Watermark : public ::testing::Test {
protected:
    void SetUp() override {
        view = std::make_unique<SettingsView>(env.context());
        view->show();
        // The fixture does not run the start-up wiring, so the camera view model is handed the
        // settings here.
        env.app->cameraViewModel().setOscSettings(&settings());
        view->controller().push(SettingsPage::watermark);
        page = view->findChild<WatermarkSettingsView*>();
        // A fatal failure in SetUp keeps the test body from running, so the tests use page without
        // checking it again.
        ASSERT_NE(page, nullptr);
        // Gathers the refusal messages in alerts for the tests to compare.
        page->setRejectionPresenter([this](const QString& message) { alerts << message; });
    }
    OSCSettings& settings() { return env.app->oscSettings(); }
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = env.home.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is closed, and so flushed, when it goes out of scope on return, before the
        // caller opens the path.
        file.write(bytes);
        return path;
    }
    QByteArray storedFile() {
        QFile file(settings().watermarkImageFilePath());
        // A missing file and an empty one both read as empty bytes.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    test::SettingsTestApp env;
    std::unique_ptr<SettingsView> view;
    WatermarkSettingsView* page = nullptr;
    QStringList alerts;
};

TEST_F(Watermark, PicksAreAcceptedOrRefusedByTheirBytesAndARefusalKeepsTheStoredImage) {
    QImage tiffImage = transparentImage();
    struct Case {
        const char* name;
        QByteArray bytes;
        QString alert;  // empty: accepted
    };
    const QByteArray exact = paddedTransparentPng(kMaxWatermarkFileBytes);
    // The order matters: the first file is accepted so that the refusals after it have a stored
    // image to leave alone, and the TIFF shows that a pick still works after them. Bytes that are
    // no picture at all get the missing-transparency message.
    const Case cases[] = {
        {"exact.png", exact, ""},
        {"over.png", paddedTransparentPng(kMaxWatermarkFileBytes + 1), kImageTooLarge},
        {"photo.jpg", encode(transparentImage().convertToFormat(QImage::Format_RGB32), "JPEG"), kImageWithoutAlpha},
        {"opaque.png", encode(transparentImage().convertToFormat(QImage::Format_RGB32), "PNG"), kImageWithoutAlpha},
        {"text.png", QByteArray("not a picture at all"), kImageWithoutAlpha},
        {"bomb.png", bombPng(), kImageTooLarge},
        {"alpha.tiff", encode(tiffImage, "TIFF"), ""},
    };
    QByteArray lastAccepted;
    for (const Case& c : cases) {
        alerts.clear();
        page->loadPickedFile(write(c.name, c.bytes));
        if (c.alert.isEmpty()) {
            EXPECT_TRUE(alerts.isEmpty()) << c.name << ": " << alerts.join(' ').toStdString();
            lastAccepted = c.bytes;
        } else {
            ASSERT_EQ(alerts, QStringList{c.alert}) << c.name;
            EXPECT_TRUE(page->isRejectionPresented());
            EXPECT_EQ(page->rejectionMessage(), c.alert);
        }
        // Stored byte for byte; a refusal leaves the last accepted image.
        EXPECT_EQ(settings().watermarkImageData(), lastAccepted) << c.name;
        EXPECT_EQ(storedFile(), lastAccepted) << c.name;
    }
}

TEST_F(Watermark, UnreadableAndNonRegularFilesAreRefusedWithoutBlocking) {
    const QString fifo = env.home.path() + "/pipe.png";
    // Opening a pipe for reading normally waits for a writer. None ever comes here, so a plain
    // blocking open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    for (const QString& path : {fifo, env.home.path(), env.home.path() + "/missing.png"}) {
        alerts.clear();
        page->loadPickedFile(path);
        EXPECT_EQ(alerts, QStringList{kImageUnreadable}) << path.toStdString();
    }
    EXPECT_EQ(readPickedImageFile(fifo), std::nullopt);
    EXPECT_EQ(settings().watermarkImageData(), std::nullopt);
}

TEST_F(Watermark, AcceptedImageReachesTheViewModelAndRemoveForgetsIt) {
    const QByteArray png = encode(transparentImage(), "PNG");
    // Only compared as smaller later on, since two picks may raise the version by more than one.
    const auto version = env.app->viewModel().overlayContent().watermarkVersion();
    // Two picks in a row: the last one stays.
    page->loadPickedFile(write("first.png", encode(transparentImage().mirrored(), "PNG")));
    // mirrored() moves the drawn line from row 18 to row 17 (35 - 18), so the two files differ and
    // the stored bytes show which pick stayed.
    page->loadPickedFile(write("second.png", png));
    EXPECT_EQ(settings().watermarkImageData(), png);
    EXPECT_GT(env.app->viewModel().overlayContent().watermarkVersion(), version);
    ASSERT_TRUE(env.app->viewModel().overlayContent().watermarkImage().has_value());
    EXPECT_EQ(env.app->viewModel().overlayContent().watermarkImage()->size(), QSize(64, 36));
    EXPECT_TRUE(page->well()->showsImage());
    EXPECT_EQ(page->well()->accessibleName(), "Replace image");
    EXPECT_EQ(page->pickButton()->text(), "Replace Image");
    EXPECT_TRUE(page->removeButton()->isVisible());

    QTest::mouseClick(page->removeButton(), Qt::LeftButton);
    EXPECT_EQ(settings().watermarkImageData(), std::nullopt);
    // Removing has to delete the file as well as clear the value in memory.
    EXPECT_FALSE(QFile::exists(settings().watermarkImageFilePath()));
    EXPECT_FALSE(env.app->viewModel().overlayContent().watermarkImage().has_value());
    EXPECT_FALSE(page->well()->showsImage());
    EXPECT_EQ(page->well()->accessibleName(), "Select image");
    EXPECT_EQ(page->pickButton()->text(), "Select Image");
    EXPECT_FALSE(page->removeButton()->isVisible());
}

// The fault this guards against: a stored file whose header declares a huge
// picture was decoded at every start, taking gigabytes.
TEST(WatermarkDecode, TheViewModelsDecodeRefusesWhatThePageRefuses) {
    const WatermarkDecodeResult bomb = decodeWatermarkImage(bombPng());
    EXPECT_FALSE(bomb.image.has_value());
    EXPECT_EQ(bomb.failure, WatermarkDecodeFailure::tooLarge);
    struct Case {
        QSize size;
        bool allowed;
    };
    // No side may exceed 8192, and the area is limited too: 8192 x 3906 is 31,997,952 pixels and
    // passes, while one more row makes 32,006,144 and fails. A side of zero is refused.
    const Case cases[] = {{{8192, 3906}, true},  {{8193, 10}, false}, {{10, 8193}, false},
                          {{8192, 3907}, false}, {{1, 1}, true},      {{0, 5}, false}};
    for (const Case& c : cases) EXPECT_EQ(isWatermarkImageSizeAllowed(c.size), c.allowed) << c.size.width();

    test::SettingsTestApp env;
    // Stores the bytes through the settings, past the page's checks, and attaches the view model
    // afterwards, as with a file left from an earlier run.
    env.app->oscSettings().setWatermarkImageData(bombPng());
    env.app->cameraViewModel().setOscSettings(&env.app->oscSettings());
    EXPECT_FALSE(env.app->viewModel().overlayContent().watermarkImage().has_value());
}

TEST_F(Watermark, OpacityTextsAndTheSliderWriteTheSetting) {
    struct Case {
        double opacity;
        const char* text;
    };
    // The percentage is rounded before OFF is decided: 0.0049 is 0.49% and rounds to 0, while
    // 0.005 is 0.5% and becomes 1%. A half goes up, so 12.5% reads 13%.
    const Case cases[] = {{0, "OFF"},   {0.0049, "OFF"}, {0.005, "1%"}, {0.125, "13%"},
                          {0.6, "60%"}, {0.3333, "33%"}, {-1, "OFF"}};
    for (const Case& c : cases) EXPECT_EQ(watermarkOpacityText(c.opacity), c.text) << c.opacity;
    EXPECT_EQ(page->opacityValueLabel()->text(), "OFF");
    // The knob is grabbed where it stands (at 0), dragged to the middle of
    // the track, then past its end.
    CircularKnobSlider* knob = page->opacityKnob();
    const int y = knob->height() / 2;
    QTest::mousePress(knob, Qt::LeftButton, {}, QPoint(int(knob->geometry().knobX), y));
    QTest::mouseMove(knob, QPoint(knob->width() / 2, y));
    // The track runs from 0 to 0.6, so its middle is 0.3; the tolerance absorbs whole-pixel mouse
    // positions.
    EXPECT_NEAR(settings().watermarkOpacity(), 0.3, 0.01);
    EXPECT_EQ(page->opacityValueLabel()->text(), "30%");
    QTest::mouseMove(knob, QPoint(knob->width() + 50, y));
    QTest::mouseRelease(knob, Qt::LeftButton, {}, QPoint(knob->width() + 50, y));
    // 50 pixels past the end still gives the maximum, so the value is clamped.
    EXPECT_NEAR(settings().watermarkOpacity(), 0.6, 1e-9);
    EXPECT_EQ(env.jq(".watermarkOpacity"), "0.6");
    settings().setWatermarkOpacity(0.15);
    // The other direction: a change made in the settings moves the knob and its label.
    EXPECT_NEAR(knob->value(), 0.15, 1e-9);
    EXPECT_EQ(page->opacityValueLabel()->text(), "15%");
}

TEST_F(Watermark, TheClearButtonFollowsAnyTextEvenASpace) {
    EXPECT_FALSE(page->clearTextButton()->isVisible());
    QTest::keyClicks(page->textBox(), " ");
    // The text is stored untrimmed, so a single space counts as text and brings up the clear
    // button.
    EXPECT_EQ(settings().watermarkText(), " ");
    EXPECT_TRUE(page->clearTextButton()->isVisible());
    QTest::mouseClick(page->clearTextButton(), Qt::LeftButton);
    EXPECT_EQ(settings().watermarkText(), "");
    // An absent key would print null, so clearing has to store an empty string and not drop the
    // key.
    EXPECT_EQ(env.jq(".watermarkText"), "");
    EXPECT_FALSE(page->clearTextButton()->isVisible());
    EXPECT_EQ(page->textBox()->toPlainText(), "");
}

}  // namespace
