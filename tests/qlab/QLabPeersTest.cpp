// The QLab link seen by independent peers: oscdump (liblo) shows what it
// sends, and the overlay renderer draws the QLab cue pills of the markers it
// publishes.

#include "QLabLinkHarness.h"

#include "model/FontCache.h"
#include "model/OverlaySnapshot.h"
#include "overlay/OverlayFrameCache.h"

#include <QImage>
#include <QProcess>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace tolvek::qlab::test {
namespace {

TEST(QLabPeers, OscdumpShowsTheJoinAndTheHeartbeat) {
    if (!tolvek::test::haveProgram("oscdump")) GTEST_SKIP() << "oscdump (liblo-tools) is not installed";
    LinkHarness h;
    h.peer = nullptr;  // oscdump answers nothing
    // A port whose next port is free, for the link's reply socket.
    quint16 port = 0;
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
        QUdpSocket probe;
        QUdpSocket next;
        if (probe.bind(QHostAddress::LocalHost, 0) && next.bind(QHostAddress::Any, probe.localPort() + 1)) {
            port = probe.localPort();
        }
    }
    ASSERT_NE(port, 0);
    QProcess dump;
    dump.start("oscdump", {"-L", QString::number(port)});
    ASSERT_TRUE(dump.waitForStarted());
    // Ready once it holds its port.
    ASSERT_TRUE(h.waitFor([&] {
        QUdpSocket probe;
        return !probe.bind(QHostAddress::Any, port, QAbstractSocket::DontShareAddress);
    }));
    QByteArray output;
    // oscdump binds at start-up; keep sending until it shows the first message.
    h.manager->updateConnection("127.0.0.1", port, " 4321 ");
    h.manager->start();
    h.run(10.0);
    ASSERT_TRUE(h.waitFor([&] {
        output += dump.readAllStandardOutput();
        return output.contains("/thump");
    }));
    dump.terminate();
    dump.waitForFinished();
    output += dump.readAllStandardOutput();
    // The join as liblo decodes it (address, type tags, arguments); QLab's
    // silence leaves the connect unsent and the thump's join asks again.
    EXPECT_TRUE(output.contains("/workspaces ")) << output.constData();
    EXPECT_TRUE(output.contains("/forgetMeNot T")) << output.constData();
    EXPECT_TRUE(output.contains("/thump ")) << output.constData();
    EXPECT_FALSE(output.contains("4321"));  // no workspace answered: the passcode went nowhere
}

TEST(QLabPeers, RunningCuesBecomePillsOnTheOverlay) {
    LinkHarness h;
    h.qlab.cue("A").colorName = "red";
    h.startJoined();
    h.qlab.startCue("A", 5);
    h.qlab.startCue("G1", 2);
    ASSERT_TRUE(h.waitFor([&] { return h.viewModel.markers.size() == 2; }));

    OverlaySnapshot snapshot = OverlaySnapshot::placeholder();
    snapshot.qlabCueMarkers = h.viewModel.markers;
    snapshot.qlabDisplayMode = QLabDisplayMode::bottomHorizontal;
    const FontCache fonts(FontCache::pointSize(1080, OverlayFontScalePreset::standard));
    OverlayFrameCache cache;
    cache.render(1920, 1080, snapshot, fonts, OverlayFontScalePreset::standard, OverlayContent::standardOverlays, 1.0);
    const QImage image = cache.overlayImage();
    ASSERT_FALSE(image.isNull());

    OverlaySnapshot empty = OverlaySnapshot::placeholder();
    OverlayFrameCache emptyCache;
    emptyCache.render(1920, 1080, empty, fonts, OverlayFontScalePreset::standard, OverlayContent::standardOverlays,
                      1.0);
    const QImage without = emptyCache.overlayImage();

    // The pills sit in a row above the bottom of the frame: pixels there
    // differ from the frame without markers, and the red cue's outline
    // colour is among them.
    const QColor fill = QLabCueMarker::brightColorForQLabColorName(QString("red"));
    int changed = 0;
    bool fillSeen = false;
    for (int y = 700; y < 1080; y += 2) {
        for (int x = 0; x < 1920; x += 2) {
            if (image.pixel(x, y) == without.pixel(x, y)) continue;
            ++changed;
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            if (std::abs(c.red() - fill.red()) <= 3 && std::abs(c.green() - fill.green()) <= 3 &&
                std::abs(c.blue() - fill.blue()) <= 3 && c.alpha() == 255) {
                fillSeen = true;
            }
        }
    }
    EXPECT_GT(changed, 500);
    EXPECT_TRUE(fillSeen);
    // The first pill is filled with its progress (5 of 10 s) from the left:
    // a quarter of the way in it is darker than three quarters in.
    const QRect pill = [&] {
        QRect bounds;
        for (int y = 700; y < 1080; ++y) {
            for (int x = 0; x < 600; ++x) {
                if (image.pixel(x, y) != without.pixel(x, y)) bounds |= QRect(x, y, 1, 1);
            }
        }
        return bounds;
    }();
    ASSERT_GT(pill.width(), 100);
    const int probeY = pill.top() + pill.height() / 5;
    const QColor left = QColor::fromRgba(image.pixel(pill.left() + pill.width() / 4, probeY));
    const QColor right = QColor::fromRgba(image.pixel(pill.left() + pill.width() * 3 / 4, probeY));
    EXPECT_NE(left.rgba(), right.rgba());
    image.save(tolvek::test::binaryDir() + "/qlab-pills.png");
}

}  // namespace
}  // namespace tolvek::qlab::test
