// tolvek-overlay-probe: the overlay renderer's own picture of a cue row,
// compared with a frame taken from a recorded movie.
//
//   tolvek-overlay-probe render WIDTH HEIGHT CUE LABEL OUT.png
//       The overlay (transparent elsewhere) of a snapshot whose one cue
//       list (1) runs CUE with LABEL, completed, as the recording engine
//       paints it at WIDTH × HEIGHT.
//   tolvek-overlay-probe score MAIN.png CLEAN.png CUE LABEL [RENDER_OUT.png]
//       The same frame of the overlaid and of the clean movie. Renders that
//       snapshot at the frame's size, lays it over the clean frame and
//       compares the result with the overlaid frame in the lower left of the
//       frame, where the cue rows lie, on the pixels that the row covers or
//       that the overlay changed. Prints "score S difference D signal G box X,Y,W,H":
//       D is the mean difference (sum over R, G, B) between the expected and
//       the overlaid frame, G the mean difference between the clean and the
//       overlaid frame (what the overlay changed), S = 1 − D / G: near 1 when
//       the frame shows this very row, low for another row or none.

#include "model/FontCache.h"
#include "model/OverlaySnapshot.h"
#include "overlay/OverlayFrameCache.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

using namespace tolvek;

namespace {

OverlaySnapshot cueSnapshot(const QString& cue, const QString& label) {
    OverlaySnapshot snapshot = OverlaySnapshot::placeholder();
    snapshot.showName.clear();
    CueListCurrentCueState state;
    state.cueListNumber = QStringLiteral("1");
    state.cueNumber = cue;
    state.cueLabel = label;
    state.cueTextRemainder = label;
    state.cueText = cue + u' ' + label;
    state.percentComplete = 100;
    snapshot.currentCueStatesByList.insert(QStringLiteral("1"), state);
    snapshot.discoveredCueListNumbers = {1};
    snapshot.selectedCueList = 1;
    snapshot.selectedCueListSelection = {1};
    snapshot.cueNumber = cue;
    snapshot.cueText = state.cueText;
    snapshot.cueTextRemainder = label;
    snapshot.eosCuePercentComplete = 100;
    snapshot.isConnectedToEos = true;
    snapshot.isMainOSCConnected = true;
    return snapshot;
}

QImage render(int width, int height, const QString& cue, const QString& label) {
    OverlayFrameCache cache;
    const FontCache fonts(FontCache::pointSize(height, OverlayFontScalePreset::standard));
    cache.render(width, height, cueSnapshot(cue, label), fonts, OverlayFontScalePreset::standard,
                 OverlayContent::standardOverlays, 1.0);
    return cache.overlayImage().copy().convertToFormat(QImage::Format_ARGB32);
}

// A pixel of the overlaid frame that differs this much from the clean one
// (sum over R, G, B) was changed by the overlay, not by the encoder.
constexpr int kChangedThreshold = 60;

int channelDifference(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

int score(const QString& mainPath, const QString& cleanPath, const QString& cue, const QString& label,
          const QString& keep) {
    const QImage frame = QImage(mainPath).convertToFormat(QImage::Format_RGB32);
    const QImage clean = QImage(cleanPath).convertToFormat(QImage::Format_RGB32);
    if (frame.isNull() || clean.isNull() || frame.size() != clean.size()) {
        std::fprintf(stderr, "cannot read %s and %s as frames of one size\n", qPrintable(mainPath),
                     qPrintable(cleanPath));
        return 1;
    }
    const QImage overlay = render(frame.width(), frame.height(), cue, label);
    if (!keep.isEmpty()) overlay.save(keep);
    QRect box;
    for (int y = frame.height() * 2 / 3; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (qAlpha(overlay.pixel(x, y)) > 0) box |= QRect(x, y, 1, 1);
    if (box.isEmpty()) {
        std::printf("score 0 difference 0 signal 0 box none\n");
        return 0;
    }
    // The whole lower left of the frame, where the cue rows lie: a row drawn
    // wider or elsewhere than this one counts against it.
    box = QRect(0, frame.height() * 2 / 3, frame.width() / 2, frame.height() - frame.height() * 2 / 3);
    // The renderer's picture laid over the clean frame is what the main
    // frame should show.
    QImage expected = clean;
    {
        QPainter painter(&expected);
        painter.drawImage(0, 0, overlay.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    // Only the pixels that this row covers or that the overlay changed count:
    // a plain background would hide a difference of a few letters.
    double difference = 0, signal = 0;
    int64_t pixels = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const int changed = channelDifference(clean.pixel(x, y), frame.pixel(x, y));
            if (qAlpha(overlay.pixel(x, y)) == 0 && changed < kChangedThreshold) continue;
            ++pixels;
            difference += channelDifference(expected.pixel(x, y), frame.pixel(x, y));
            signal += changed;
        }
    if (pixels > 0) {
        difference /= double(pixels);
        signal /= double(pixels);
    }
    const double s = signal > 0 ? std::max(0.0, 1.0 - difference / signal) : 0;
    std::printf("score %.3f difference %.2f signal %.2f box %d,%d,%d,%d\n", s, difference, signal, box.x(), box.y(),
                box.width(), box.height());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList a = QCoreApplication::arguments();
    if (a.size() == 7 && a[1] == u"render") {
        return render(a[2].toInt(), a[3].toInt(), a[4], a[5]).save(a[6]) ? 0 : 1;
    }
    if ((a.size() == 6 || a.size() == 7) && a[1] == u"score") {
        return score(a[2], a[3], a[4], a[5], a.size() == 7 ? a[6] : QString());
    }
    std::fprintf(stderr,
                 "usage: tolvek-overlay-probe render WIDTH HEIGHT CUE LABEL OUT.png\n"
                 "       tolvek-overlay-probe score MAIN.png CLEAN.png CUE LABEL [RENDER_OUT.png]\n");
    return 2;
}
