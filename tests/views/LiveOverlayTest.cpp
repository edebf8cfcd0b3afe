// The live overlay: its metrics at the reference and other preview sizes, the
// shown lists, and offscreen renders of the fixture snapshots at 1280 × 720
// and 1920 × 1080 probed at the positions the metrics give (kept under
// artifacts/views for review).

#include "OverlayFixtures.h"
#include "ViewsTestSupport.h"
#include "model/OverlayCueRows.h"
#include "overlay/OverlayFullFramePainter.h"
#include "views/overlay/LiveCueBlock.h"
#include "views/overlay/LiveOverlayLayout.h"
#include "views/overlay/LiveOverlayText.h"
#include "views/overlay/LiveQLabPills.h"
#include "views/overlay/VideoOverlayView.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QTest>

#include <functional>

namespace tolvek::views {
namespace {

using namespace overlayfixtures;
using testing::containsColour;
using testing::lowestRowWith;
using testing::renderOverlay;
using testing::saveArtifact;

const QSize sizes[] = {{1280, 720}, {1920, 1080}};
const QColor running{204, 41, 41};

LiveOverlayInputs inputsFor(OverlaySnapshot snapshot) {
    LiveOverlayInputs inputs;
    inputs.snapshot = std::move(snapshot);
    inputs.isRecording = true;
    return inputs;
}

TEST(LiveOverlayMetrics, followThePreviewHeightAndPreset) {
    struct Case {
        double height;
        OverlayFontScalePreset preset;
        bool commandLine;
        double font, readout, secondary, version, command, bar, lift, marker;
    };
    const Case cases[] = {
        {1080, OverlayFontScalePreset::standard, false, 48, 48, 33.6, 28.8, 33.6, 72, 0, 32},
        {1080, OverlayFontScalePreset::standard, true, 48, 48, 33.6, 28.8, 33.6, 72, 78, 32},
        {1080, OverlayFontScalePreset::extraLarge, false, 72, 57.6, 50.4, 28.8, 33.6, 72, 0, 48},
        {720, OverlayFontScalePreset::standard, true, 32, 32, 22.4, 19.2, 22.4, 48, 54, 21.3333},
        {720, OverlayFontScalePreset::extraSmall, false, 16, 16, 11.2, 19.2, 22.4, 48, 0, 10.6667},
    };
    for (const Case& c : cases) {
        OverlaySnapshot s = singleList();
        s.overlayFontScalePreset = c.preset;
        s.eosCommandLineShow = c.commandLine;
        const LiveOverlayMetrics m = liveOverlayMetrics(s, QSizeF(c.height * 16 / 9, c.height));
        SCOPED_TRACE(c.height);
        EXPECT_NEAR(m.font, c.font, 1e-3);
        EXPECT_NEAR(m.readout, c.readout, 1e-3);
        EXPECT_NEAR(m.secondaryFontSize, c.secondary, 1e-3);
        EXPECT_NEAR(m.versionFontSize, c.version, 1e-3);
        EXPECT_NEAR(m.commandLineFontSize, c.command, 1e-3);
        EXPECT_NEAR(m.commandLineHeight, c.bar, 1e-3);
        EXPECT_NEAR(m.commandLineLift, c.lift, 1e-3);
        EXPECT_NEAR(m.markerFontSize, c.marker, 1e-3);
        EXPECT_EQ(m.bottomInset, c.commandLine ? 0 : 20);
    }
}

TEST(LiveOverlayMetrics, cueBlockHeightAndTopLeftHeight) {
    const double f = 48;
    EXPECT_NEAR(liveOverlayMetrics(singleList(), {1920, 1080}).cueBlockHeight, f * 1.5 + 2, 1e-9);
    EXPECT_NEAR(liveOverlayMetrics(severalLists(), {1920, 1080}).cueBlockHeight,
                f * 1.5 + 2 * f * 0.99 + f * 0.2 + 1 + 4, 1e-9);
    EXPECT_NEAR(liveCueBlockHeight(f, {}, true), f * 1.5, 1e-9);

    OverlaySnapshot s = singleList();
    const LiveOverlayMetrics m = liveOverlayMetrics(s, {1920, 1080});
    EXPECT_NEAR(topLeftBlockHeight(s, m), 48 * 1.4 + 8 + 2 * 33.6 * 1.4, 1e-9);
    s.tagText = QStringLiteral("   ");
    EXPECT_FALSE(displayTag(s));
    EXPECT_NEAR(topLeftBlockHeight(s, m), 48 * 1.4 + 8 + 33.6 * 1.4, 1e-9);
    s.tagText = QStringLiteral("  tech run ");
    EXPECT_EQ(displayTag(s), QStringLiteral("TECH RUN"));
}

// A recording's running time is a new text every second: the widths kept
// stay within their bound through an hour's worth of them, and a width read
// after the table was emptied is still the font's own.
TEST(LiveOverlayMetrics, textWidthsKeptStayBounded) {
    const QFont font = monoFont(24, QFont::Bold);
    qsizetype most = 0;
    for (int second = 0; second < 3600; second += 3) {
        const QString time =
            QStringLiteral("%1:%2").arg(second / 60, 2, 10, QChar('0')).arg(second % 60, 2, 10, QChar('0'));
        textWidth(time, font);
        most = std::max(most, textWidthCacheSize());
    }
    EXPECT_LE(most, kTextWidthCacheLimit);
    EXPECT_DOUBLE_EQ(textWidth(QStringLiteral("59:57"), font),
                     QFontMetricsF(font).horizontalAdvance(QStringLiteral("59:57")));
}

TEST(LiveOverlayContent, cueBlockVisibilityAndRows) {
    OverlaySnapshot s = OverlaySnapshot::placeholder();
    s.connectionText = QStringLiteral("Connecting to console…");
    EXPECT_TRUE(showsCueBlock(s, false, liveCueRows(s)));
    // A recording hides the connection line; without rows or scene the block goes.
    EXPECT_FALSE(showsCueBlock(s, true, liveCueRows(s)));
    s.eosShowFileName = QStringLiteral(" ");
    EXPECT_FALSE(showsCueBlock(s, true, liveCueRows(s)));
    s.eosShowFileName = QStringLiteral("Sc: Act 1");
    EXPECT_TRUE(showsCueBlock(s, true, liveCueRows(s)));

    // A single selected list without a state still gives a row from the flat fields.
    OverlaySnapshot flat = OverlaySnapshot::placeholder();
    flat.selectedCueList = 1;
    flat.selectedCueListSelection = {1};
    flat.cueNumber = QStringLiteral("5");
    flat.cueTextRemainder = QStringLiteral("Dawn");
    const auto rows = liveCueRows(flat);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].cueListNumber, QStringLiteral("1"));
    EXPECT_FALSE(rows[0].showListBadge);
    // Seven lists give six rows.
    OverlaySnapshot seven = severalLists();
    for (int list = 3; list <= 7; ++list) {
        auto state = CueListCurrentCueState::empty(QString::number(list));
        state.cueNumber = QStringLiteral("1");
        seven.currentCueStatesByList.insert(QString::number(list), state);
    }
    EXPECT_EQ(liveCueRows(seven).size(), 6);
    EXPECT_EQ(listBadgeWidth(liveCueRows(severalLists())), 2);
}

TEST(LiveOverlayContent, markerAndCommandLineColours) {
    struct MarkerCase {
        MarkerType type;
        std::optional<MarkerColor> color;
        QColor text, fill;
    };
    const MarkerCase markers[] = {
        {MarkerType::osc, std::nullopt, QColor(220, 220, 220), QColor(36, 60, 85)},
        {MarkerType::touch, std::nullopt, QColor(240, 240, 240), QColor(0, 98, 50)},
        {MarkerType::touch, MarkerColor::amber, QColor(30, 30, 30), MarkerColor(MarkerColor::amber).color()},
        {MarkerType::osc, MarkerColor::o, QColor(30, 30, 30), MarkerColor(MarkerColor::o).color()},
        {MarkerType::osc, MarkerColor::cyan, QColor(240, 240, 240), MarkerColor(MarkerColor::cyan).color()},
    };
    for (const MarkerCase& c : markers) {
        const OverlayMarker marker{QStringLiteral("M"), c.type, c.color, {}};
        EXPECT_EQ(markerPillTextColor(marker), c.text);
        EXPECT_EQ(markerPillFillColor(marker), c.fill);
    }
    using Role = EosCommandLineFormatter::SegmentRole;
    using Mode = EosCommandLineFormatter::Mode;
    EXPECT_EQ(commandLineColor(Role::primary, Mode::live), QColor(196, 116, 0));
    EXPECT_EQ(commandLineColor(Role::secondary, Mode::blind), QColor(97, 164, 255));
    EXPECT_EQ(commandLineColor(Role::secondary, Mode::other), QColor(Qt::white));
    for (Mode mode : {Mode::live, Mode::blind, Mode::other}) {
        EXPECT_EQ(commandLineColor(Role::errorSecondary, mode), QColor(145, 0, 0));
    }
    EXPECT_EQ(EosCommandLineFormatter::format(QStringLiteral("live: Chan 1")).mode, Mode::live);
}

// The cue block's running pill stands on the bottom inset, or 6 above the
// command-line bar when that is shown.
TEST(LiveOverlayRender, cueBlockSitsOnItsInset) {
    for (QSize size : sizes) {
        for (bool command : {false, true}) {
            OverlaySnapshot s = command ? commandLine(QStringLiteral("LIVE: Cue 1 : Chan 1 At Full #")) : singleList();
            const QImage image = renderOverlay(inputsFor(s), size);
            const LiveOverlayMetrics m = liveOverlayMetrics(s, QSizeF(size));
            saveArtifact(image, QStringLiteral("cue-%1-%2").arg(command ? "command" : "plain").arg(size.height()));
            SCOPED_TRACE(size.height());
            const int bottom = size.height() - int(m.bottomInset + m.commandLineLift) - 4;  // less the block padding
            const int lowest =
                lowestRowWith(image, QRect(20, size.height() / 2, size.width() / 3, size.height() / 2), running, 20);
            EXPECT_LE(lowest, bottom);
            EXPECT_GE(lowest, bottom - int(m.font * 0.4));
            if (command) {
                // The bar: black at 0.8 over the preview, and the live colours in it.
                const QRgb bar = image.pixel(size.width() - 5, size.height() - 3);
                EXPECT_NEAR(qRed(bar), 26, 3);
                const QRect barRect(0, size.height() - int(m.commandLineHeight), size.width(),
                                    int(m.commandLineHeight));
                EXPECT_TRUE(containsColour(image, barRect, QColor(196, 116, 0), 8));
                EXPECT_TRUE(containsColour(image, barRect, QColor(255, 211, 121), 8));
            } else {
                EXPECT_TRUE(testing::untouched(image, QRect(size.width() / 2, size.height() - 15, 50, 15)));
            }
        }
    }
}

// Three lists: badges on every row, the completed cue's pill in the stopped
// colour, the rows stacked to the block's estimated height.
TEST(LiveOverlayRender, severalListsStackTheirRows) {
    const QColor stopped = LiveOverlayStyle{}.cueNumberPillColorStopped;
    for (QSize size : sizes) {
        const OverlaySnapshot s = severalLists();
        const QImage image = renderOverlay(inputsFor(s), size);
        saveArtifact(image, QStringLiteral("several-lists-%1").arg(size.height()));
        const LiveOverlayMetrics m = liveOverlayMetrics(s, QSizeF(size));
        const auto rows = liveCueRows(s);
        ASSERT_EQ(rows.size(), 3);
        for (const auto& row : rows) EXPECT_TRUE(row.showListBadge);
        SCOPED_TRACE(size.height());
        const int bottom = size.height() - 20 - 4;
        const QRect block(20, int(bottom - m.cueBlockHeight - 2), size.width() / 2, int(m.cueBlockHeight + 2));
        EXPECT_TRUE(containsColour(image, block, stopped, 4));
        // The first (emphasised) row stands at the top of the rows, the others under it.
        const int firstRed = [&] {
            for (int y = block.top(); y <= block.bottom(); ++y) {
                if (containsColour(image, QRect(block.left(), y, block.width(), 1), running, 20)) return y;
            }
            return -1;
        }();
        const int lastStopped = lowestRowWith(image, block, stopped, 4);
        EXPECT_GT(lastStopped, firstRed + m.font * 1.2);
        EXPECT_LE(lowestRowWith(image, block, running, 20), bottom);
        // Nothing of the rows between the middle of the picture and the scene line's estimated top.
        const int sceneTop = int(block.top() - m.showFileLineHeight - 4);
        EXPECT_FALSE(containsColour(image, QRect(20, size.height() / 2, size.width() / 2, sceneTop - size.height() / 2),
                                    stopped, 4));
    }
}

// The rightmost column of the rect that holds the colour, or -1.
int rightmostColumnWith(const QImage& image, const QRect& rect, const QColor& colour) {
    for (int x = rect.right(); x >= rect.left(); --x) {
        if (containsColour(image, QRect(x, rect.top(), 1, rect.height()), colour, 20)) return x;
    }
    return -1;
}

TEST(LiveOverlayRender, fixedCueWidthWidensTheNumberPill) {
    for (QSize size : sizes) {
        OverlaySnapshot s = singleList();
        const QImage natural = renderOverlay(inputsFor(s), size);
        s.fixedCueWidth = true;
        const QImage fixed = renderOverlay(inputsFor(s), size);
        saveArtifact(fixed, QStringLiteral("cue-fixed-width-%1").arg(size.height()));
        const LiveOverlayMetrics m = liveOverlayMetrics(s, QSizeF(size));
        const QRect cueArea(0, size.height() / 2, size.width() / 2, size.height() / 2);
        const double extra = textWidth(QStringLiteral("999.99"), monoFont(m.font, QFont::Black)) -
                             textWidth(QStringLiteral("12"), monoFont(m.font, QFont::Black));
        EXPECT_NEAR(rightmostColumnWith(fixed, cueArea, running) - rightmostColumnWith(natural, cueArea, running),
                    extra, 2)
            << size.height();
    }
}

TEST(LiveOverlayRender, commandLineErrorIsDarkRed) {
    const OverlaySnapshot s = commandLine(QStringLiteral("BLIND: Cue 1 : Error: Chan 9999 out of range"));
    const QImage image = renderOverlay(inputsFor(s), {1920, 1080});
    saveArtifact(image, QStringLiteral("command-error-1080"));
    const QRect bar(0, 1080 - 72, 1920, 72);
    EXPECT_TRUE(containsColour(image, bar, QColor(145, 0, 0), 6));
    EXPECT_TRUE(containsColour(image, bar, QColor(0, 106, 255), 6));
}

TEST(LiveOverlayRender, markerPillsUnderTheTopLeftBlockFirstFiveOnly) {
    const MarkerColor colours[] = {MarkerColor::red,    MarkerColor::green, MarkerColor::blue,  MarkerColor::cyan,
                                   MarkerColor::violet, MarkerColor::teal,  MarkerColor::purple};
    for (QSize size : sizes) {
        OverlaySnapshot s = singleList();
        for (MarkerColor colour : colours) s.markers.append({QStringLiteral("M"), MarkerType::touch, colour, {}});
        const QImage image = renderOverlay(inputsFor(s), size);
        saveArtifact(image, QStringLiteral("markers-%1").arg(size.height()));
        const LiveOverlayMetrics m = liveOverlayMetrics(s, QSizeF(size));
        const int top = int(20 + topLeftBlockHeight(s, m));
        const int probeY = top + int(lineHeight(monoFont(m.markerFontSize, QFont::Bold)) + 16) / 2;
        const QRgb first = image.pixel(23, probeY);  // the capsule's left end, clear of the text
        EXPECT_EQ(QColor(first), colours[0].color()) << size.height();
        const QRect row(0, top, size.width(), int(m.markerFontSize * 1.5 + 20));
        for (int i = 0; i < 7; ++i) EXPECT_EQ(containsColour(image, row, colours[i].color(), 2), i < 5) << i;
    }
}

TEST(LiveOverlayRender, qlabStripsInTheirPlaces) {
    struct Case {
        QLabDisplayMode mode;
        const char* name;
    };
    const Case cases[] = {{QLabDisplayMode::topHorizontal, "qlab-top"},
                          {QLabDisplayMode::bottomHorizontal, "qlab-bottom"},
                          {QLabDisplayMode::bottomVertical, "qlab-column"}};
    for (QSize size : sizes) {
        for (const Case& c : cases) {
            const OverlaySnapshot s = qlabPills(c.mode);
            const QImage image = renderOverlay(inputsFor(s), size);
            saveArtifact(image, QStringLiteral("%1-%2").arg(c.name).arg(size.height()));
            const LiveOverlayMetrics m = liveOverlayMetrics(s, QSizeF(size));
            const QLabPillStyle style = qlabPillStyle(s, QSizeF(size));
            const double pill = qlabPillHeight(style);
            const int half = size.height() / 2;
            const QRect upper(0, 0, size.width(), half), lower(0, half, size.width(), half);
            SCOPED_TRACE(c.name);
            const bool top = c.mode == QLabDisplayMode::topHorizontal;
            EXPECT_EQ(containsColour(image, upper, qlabOutline, 10), top);
            EXPECT_EQ(containsColour(image, lower, qlabOutline, 10), !top);
            if (top) {
                const int y = int(20 + topLeftBlockHeight(s, m) + pill / 2);
                EXPECT_TRUE(containsColour(image, QRect(0, y, size.width(), 1), qlabOutline, 10));
            } else {
                // Above the cue block: the clearance is its height, its scene line, the
                // background padding and half a marker line.
                const double clearance = m.cueBlockHeight + m.showFileLineHeight + 8 + m.markerFontSize * 0.5;
                const int lowest = lowestRowWith(image, lower, qlabOutline, 10);
                EXPECT_NEAR(lowest, size.height() - 20 - clearance, 3);
            }
            if (c.mode == QLabDisplayMode::bottomVertical) {
                // Three pills stacked: the outline reaches three pill heights up.
                const double topOfColumn = size.height() - 20 - m.cueBlockHeight - m.showFileLineHeight - 8 -
                                           m.markerFontSize * 0.5 - 3 * pill - 12;
                EXPECT_TRUE(containsColour(image, QRect(0, int(topOfColumn) + 2, size.width(), 3), qlabOutline, 10));
            }
        }
    }
}

TEST(LiveOverlayRender, pausedPillFadesAndTruncationStaysInFrame) {
    for (QSize size : sizes) {
        OverlaySnapshot paused = pausedPill();
        OverlaySnapshot playing = paused;
        playing.qlabCueMarkers[0].isPaused = false;
        const QImage a = renderOverlay(inputsFor(paused), size);
        const QImage b = renderOverlay(inputsFor(playing), size);
        saveArtifact(a, QStringLiteral("qlab-paused-%1").arg(size.height()));
        const QRect strip(0, 0, size.width() / 2, size.height() / 2);
        EXPECT_TRUE(containsColour(b, strip, qlabOutline, 6));
        EXPECT_FALSE(containsColour(a, strip, qlabOutline, 6));  // drawn at 0.7

        const OverlaySnapshot wide = truncation();
        const QImage t = renderOverlay(inputsFor(wide), size);
        saveArtifact(t, QStringLiteral("truncation-%1").arg(size.height()));
        // Nothing passes the trailing margin on the left half's rows or pills.
        const int lowerHalf = size.height() / 2;
        EXPECT_FALSE(containsColour(t, QRect(size.width() - 19, lowerHalf, 19, lowerHalf - 80), qlabOutline, 10));
        EXPECT_TRUE(containsColour(t, QRect(0, lowerHalf, size.width(), lowerHalf), qlabOutline, 10));
    }
}

// The top-right readouts: the network timecode dims to 40 % while stale, and
// the cue's elapsed time shows only with its switch, a reference and a
// console.
TEST(LiveOverlayRender, topRightReadoutsFollowStalenessAndTheConsole) {
    // The timecode green (96, 226, 106) stands 125 levels of green above its
    // red and blue; at 40 % over the grey preview, 50.
    const auto greenest = [](const QImage& image, const QRect& rect) {
        int most = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QRgb p = image.pixel(x, y);
                most = std::max(most, qGreen(p) - (qRed(p) + qBlue(p)) / 2);
            }
        return most;
    };
    const QColor elapsedColour(255, 0, 255);
    struct Case {
        const char* name;
        bool stale, connected, enabled;
        int greenLow, greenHigh;  // the greenest pixel's excess
        bool elapsed;
    };
    const Case cases[] = {
        {"fresh", false, true, true, 115, 135, true},
        {"stale", true, true, true, 40, 60, true},
        {"no console", false, false, true, 115, 135, false},
        {"elapsed off", false, true, false, 115, 135, false},
    };
    for (const Case& c : cases) {
        OverlaySnapshot s = baseSnapshot();
        s.overlayBackgroundOpacity = 0;  // the readouts straight over the preview
        s.eosNetTimeCode = QStringLiteral("01:02:03:04");
        s.eosNetTimeCodeStale = c.stale;
        s.isConnectedToEos = c.connected;
        s.eosCueElapsedEnabled = c.enabled;
        s.eosCueElapsedHasReference = true;
        s.eosCueElapsed = 83;
        s.eosShowFileNameColor = elapsedColour;
        const QImage image = renderOverlay(inputsFor(s), {1920, 1080});
        saveArtifact(image, QStringLiteral("top-right-%1").arg(QString::fromLatin1(c.name).replace(' ', '-')));
        const QRect topRight(1920 * 2 / 3, 0, 1920 / 3, 1080 / 3);
        SCOPED_TRACE(c.name);
        const int green = greenest(image, topRight);
        EXPECT_GE(green, c.greenLow);
        EXPECT_LE(green, c.greenHigh);
        EXPECT_EQ(containsColour(image, topRight, elapsedColour, 20), c.elapsed);
    }
}

// QLab pills keep a faint background of their own when the overlay's
// background boxes are off, and follow the overlay's opacity above that.
TEST(LiveOverlayRender, qlabPillBackgroundsKeepAFloorOfAFifth) {
    for (const auto& [overlay, pill] : {std::pair{0.0, 0.2}, {0.1, 0.2}, {0.5, 0.5}}) {
        OverlaySnapshot s = qlabPills(QLabDisplayMode::bottomHorizontal);
        s.overlayBackgroundOpacity = overlay;
        EXPECT_DOUBLE_EQ(qlabPillStyle(s, QSizeF(1920, 1080)).backgroundOpacity, pill) << overlay;
    }
}

TEST(LiveOverlayRender, backgroundsFollowTheOpacity) {
    for (double opacity : {0.0, 0.5}) {
        OverlaySnapshot s = singleList();
        s.overlayBackgroundOpacity = opacity;
        const QImage image = renderOverlay(inputsFor(s), {1920, 1080});
        // Inside the top-left block's padding, clear of the text.
        const QRgb inside = image.pixel(24, 22);
        EXPECT_NEAR(qRed(inside), opacity > 0 ? 64 : 128, 3) << opacity;
    }
}

// The window's overlay and the one burnt into the recording show the same
// things in the same parts of the picture: the QLab strip's half, the marker
// colours, the command line's colours.
TEST(LiveOverlayRender, agreesWithTheRecordedOverlay) {
    struct Case {
        const char* name;
        OverlaySnapshot snapshot;
        QColor colour;
    };
    OverlaySnapshot marked = singleList();
    marked.markers = {{QStringLiteral("Go"), MarkerType::touch, MarkerColor::green, fixtureNow()}};
    const Case cases[] = {
        {"qlab-top", qlabPills(QLabDisplayMode::topHorizontal), qlabOutline},
        {"qlab-bottom", qlabPills(QLabDisplayMode::bottomHorizontal), qlabOutline},
        {"qlab-column", qlabPills(QLabDisplayMode::bottomVertical), qlabOutline},
        {"marker", marked, MarkerColor(MarkerColor::green).color()},
        {"live-command", commandLine(QStringLiteral("LIVE: Cue 1 : Chan 1 At Full")), QColor(196, 116, 0)},
        {"blind-command", commandLine(QStringLiteral("BLIND: Cue 1 : Chan 1 At Full")), QColor(97, 164, 255)},
    };
    QImage base(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    base.fill(testing::previewGrey);
    const QRect upper(0, 0, 1920, 540), lower(0, 540, 1920, 540);
    for (const Case& c : cases) {
        const QImage live = renderOverlay(inputsFor(c.snapshot), {1920, 1080});
        const QImage recorded = renderSnapshotImage(base, c.snapshot, fixtureNow());
        saveArtifact(recorded, QStringLiteral("recorded-%1").arg(c.name));
        SCOPED_TRACE(c.name);
        EXPECT_EQ(containsColour(live, upper, c.colour, 10), containsColour(recorded, upper, c.colour, 10));
        EXPECT_EQ(containsColour(live, lower, c.colour, 10), containsColour(recorded, lower, c.colour, 10));
        EXPECT_TRUE(containsColour(live, live.rect(), c.colour, 10));
    }
}

// The view's cache of drawn pieces changes nothing in the picture: frames of
// a running show drawn through one cache (pieces kept from earlier frames,
// changed ones drawn anew) match the same frames drawn directly, up to the
// antialiased edges of a piece placed at a sixteenth of a pixel.
TEST(LiveOverlayRender, cachedPiecesMatchDirectDrawing) {
    const auto direct = [](const LiveOverlayInputs& inputs, QSize size) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(testing::previewGrey);
        QPainter painter(&image);
        paintLiveOverlay(painter, QSizeF(size), inputs);
        return image;
    };
    struct Difference {
        int largest = 0;
        qint64 marked = 0;  // pixels off by more than 24 on a channel
    };
    const auto compare = [](const QImage& a, const QImage& b) {
        Difference d;
        for (int y = 0; y < a.height(); ++y) {
            const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
            const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
            for (int x = 0; x < a.width(); ++x) {
                const int diff = std::max({std::abs(qRed(ra[x]) - qRed(rb[x])), std::abs(qGreen(ra[x]) - qGreen(rb[x])),
                                           std::abs(qBlue(ra[x]) - qBlue(rb[x]))});
                d.largest = std::max(d.largest, diff);
                if (diff > 24) ++d.marked;
            }
        }
        return d;
    };
    QList<OverlaySnapshot> fixtures{singleList(), severalLists(), pausedPill(), truncation(),
                                    qlabPills(QLabDisplayMode::bottomVertical)};
    for (QSize size : sizes) {
        LiveOverlayCache cache;
        const auto check = [&](const OverlaySnapshot& snapshot, const QString& name) {
            const LiveOverlayInputs inputs = inputsFor(snapshot);
            QImage cached(size, QImage::Format_ARGB32_Premultiplied);
            cached.fill(testing::previewGrey);
            QPainter painter(&cached);
            paintLiveOverlay(painter, QSizeF(size), inputs, &cache);
            painter.end();
            const QImage plain = direct(inputs, size);
            const Difference d = compare(cached, plain);
            SCOPED_TRACE(name.toStdString());
            EXPECT_LE(d.largest, 40);
            EXPECT_LE(d.marked, 120);
        };
        for (int frame = 0; frame < 90; frame += 15) check(fullShow(frame), QStringLiteral("show frame %1").arg(frame));
        for (qsizetype i = 0; i < fixtures.size(); ++i) check(fixtures[i], QStringLiteral("fixture %1").arg(i));
        // Pieces of frames no longer shown are let go.
        EXPECT_LT(cache.sprites.count(), 200);
    }
}

TEST(VideoOverlayViewTest, doubleClickOnTopLeftOrCueBlockOpensSettings) {
    VideoOverlayView view;
    int opened = 0;
    view.setShowSettingsHandler([&] { ++opened; });
    view.setInputs(inputsFor(singleList()));
    const QImage shot = testing::renderWidget(view, {1280, 720});
    saveArtifact(shot, QStringLiteral("widget-720"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.repaint();
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(1280 - 40, 30));  // top-right: nothing
    EXPECT_EQ(opened, 0);
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(opened, 1);
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(40, 720 - 40));
    EXPECT_EQ(opened, 2);
}

// New inputs update only the areas whose parts changed, and painting just
// those areas (over the preview, as the window does) gives the picture a full
// repaint gives: the running show's clocks and QLab pills change every
// frame, the cue block and the show block do not; a cue change reaches the
// cue block.
TEST(VideoOverlayViewTest, newInputsRepaintOnlyWhatChanged) {
    const QSize size(1920, 1080);
    VideoOverlayView view;
    view.resize(size);
    view.setInputs(inputsFor(fullShow(0)));
    EXPECT_EQ(view.changedRegion(), QRegion(QRect(QPoint(), size)));
    QImage shown = testing::renderWidget(view, size);
    const LiveOverlayMetrics m = liveOverlayMetrics(fullShow(0), QSizeF(size));
    const QRect cueBlock(0, size.height() / 2, size.width() / 3, int(size.height() / 2 - m.commandLineLift));
    OverlaySnapshot cueChange = fullShow(95);
    cueChange.currentCueStatesByList[QStringLiteral("3")].cueTextRemainder = QStringLiteral("Chase (F6)");
    const struct {
        OverlaySnapshot snapshot;
        bool cueBlockChanges;
    } steps[] = {{fullShow(1), false}, {fullShow(2), false}, {fullShow(45), false}, {cueChange, true}};
    for (const auto& step : steps) {
        view.setInputs(inputsFor(step.snapshot));
        const QRegion changed = view.changedRegion();
        qint64 area = 0;
        for (const QRect& r : changed) area += qint64(r.width()) * r.height();
        EXPECT_GT(area, 0);
        EXPECT_LT(area, qint64(size.width()) * size.height() / 4);
        EXPECT_FALSE(changed.intersects(QRect(20, 20, 200, int(m.titleLineHeight))));  // the show name
        EXPECT_EQ(changed.intersects(cueBlock), step.cueBlockChanges);
        {
            QPainter painter(&shown);
            for (const QRect& r : changed) painter.fillRect(r, testing::previewGrey);
        }
        // The region's top-left lands at the offset given.
        view.render(&shown, changed.boundingRect().topLeft(), changed, QWidget::DrawChildren);
        const QImage full = testing::renderOverlay(inputsFor(step.snapshot), size);
        int largest = 0;
        for (int y = 0; y < size.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(full.constScanLine(y));
            for (int x = 0; x < size.width(); ++x) {
                largest = std::max({largest, std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                                    std::abs(qBlue(a[x]) - qBlue(b[x]))});
            }
        }
        EXPECT_LE(largest, 2);
    }
    saveArtifact(shown, QStringLiteral("widget-partial-repaints-1080"));
    // The same inputs again (the window passes them on any change it
    // watches) lay nothing out and update nothing; one changed value does.
    const qint64 layouts = view.layoutCount();
    view.setInputs(inputsFor(cueChange));
    EXPECT_TRUE(view.changedRegion().isEmpty());
    EXPECT_EQ(view.layoutCount(), layouts);
    LiveOverlayInputs later = inputsFor(cueChange);
    later.snapshot.stopwatchTime += 1;
    view.setInputs(later);
    EXPECT_EQ(view.layoutCount(), layouts + 1);
    EXPECT_FALSE(view.changedRegion().isEmpty());
    // A new size repaints everything.
    view.resize(1280, 720);
    view.setInputs(inputsFor(fullShow(3)));
    EXPECT_EQ(view.changedRegion(), QRegion(QRect(0, 0, 1280, 720)));
}

// The clocks change thirty times a second whether the overlay shows them or
// not: a change the picture does not show lays nothing out, and the picture
// of the new inputs is the one already shown; a change it shows is laid out.
TEST(VideoOverlayViewTest, clockChangesThePictureDoesNotShowLayNothingOut) {
    const QSize size(1280, 720);
    struct Case {
        const char* name;
        std::function<void(OverlaySnapshot&)> before;
        std::function<void(OverlaySnapshot&)> after;
        bool laidOut;
    };
    const Case cases[] = {
        {"elapsed, its line off", [](auto& s) { s.eosCueElapsedEnabled = false; },
         [](auto& s) { s.eosCueElapsed += 0.5; }, false},
        {"elapsed, no reference", [](auto& s) { s.eosCueElapsedHasReference = false; },
         [](auto& s) { s.eosCueElapsed += 0.5; }, false},
        {"elapsed, console gone", [](auto& s) { s.isConnectedToEos = false; },
         [](auto& s) { s.eosCueElapsed += 0.5; }, false},
        {"elapsed, shown", [](auto&) {}, [](auto& s) { s.eosCueElapsed += 0.01; }, true},
        {"stopwatch within its second", [](auto& s) { s.stopwatchTime = 100.2; },
         [](auto& s) { s.stopwatchTime = 100.9; }, false},
        {"stopwatch to the next second", [](auto& s) { s.stopwatchTime = 100.9; },
         [](auto& s) { s.stopwatchTime = 101.0; }, true},
        {"stopwatch hidden", [](auto& s) { s.stopwatchVisible = false; },
         [](auto& s) { s.stopwatchTime += 5; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverlaySnapshot before = fullShow(0);
        c.before(before);
        OverlaySnapshot after = before;
        c.after(after);
        VideoOverlayView view;
        view.resize(size);
        view.setInputs(inputsFor(before));
        testing::renderWidget(view, size);
        const qint64 layouts = view.layoutCount();
        view.setInputs(inputsFor(after));
        EXPECT_EQ(view.layoutCount() - layouts, c.laidOut ? 1 : 0);
        EXPECT_EQ(view.changedRegion().isEmpty(), !c.laidOut);
        if (!c.laidOut) {
            EXPECT_EQ(renderOverlay(inputsFor(after), size), renderOverlay(inputsFor(before), size));
        }
    }
}

// The largest difference of a colour channel between two pictures of a size.
int largestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            largest = std::max({largest, std::abs(qRed(ra[x]) - qRed(rb[x])), std::abs(qGreen(ra[x]) - qGreen(rb[x])),
                                std::abs(qBlue(ra[x]) - qBlue(rb[x]))});
        }
    }
    return largest;
}

// The preview beneath repaints the overlay with every camera frame: those
// repaints copy the picture as drawn, and new inputs draw only the areas
// they change, after which the whole view shows what a full repaint of the
// new inputs shows (the areas kept stay as they were).
TEST(VideoOverlayViewTest, repaintsOverNewFramesCopyThePictureAsDrawn) {
    const QSize size(1920, 1080);
    VideoOverlayView view;
    view.resize(size);
    view.setInputs(inputsFor(fullShow(0)));
    const QImage first = testing::renderWidget(view, size);
    ASSERT_EQ(view.drawCount(), 1);
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(testing::renderWidget(view, size), first);
    EXPECT_EQ(view.drawCount(), 1);
    qint64 draws = view.drawCount();
    QImage shown;
    for (int frame : {1, 2, 45, 95}) {
        SCOPED_TRACE(frame);
        const LiveOverlayInputs inputs = inputsFor(fullShow(frame));
        view.setInputs(inputs);
        ASSERT_FALSE(view.changedRegion().isEmpty());
        shown = testing::renderWidget(view, size);
        EXPECT_EQ(view.drawCount(), draws + 1);
        EXPECT_LE(largestDifference(shown, renderOverlay(inputs, size)), 2);
        EXPECT_EQ(testing::renderWidget(view, size), shown);
        EXPECT_EQ(view.drawCount(), draws + 1);
        draws = view.drawCount();
    }
    saveArtifact(shown, QStringLiteral("widget-kept-picture-1080"));
}

}  // namespace
}  // namespace tolvek::views
