/*
 * Draws one frame of the overlay. paintLiveOverlay works out the metrics and the cue rows once,
 * then passes them to the painting functions; the order of those calls is the stacking order,
 * later pieces covering earlier ones. The text blocks in the two upper corners go through
 * paintColumn, while the version line, the lower QLab strips and the cue block start from the same
 * bottom line, raised while the command line is shown. A LiveOverlayCache, when given, carries the
 * scaled watermark and the sprites from one call to the next.
 */
#include "views/overlay/LiveOverlayPainter.h"

#include "overlay/EosCommandLineFormatter.h"
#include "overlay/OverlayColors.h"
#include "overlay/OverlayTextFormat.h"
#include "views/overlay/LiveCueBlock.h"
#include "views/overlay/LiveOverlayText.h"
#include "views/overlay/LiveQLabPills.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace tolvek::views {
namespace {

constexpr double blockPadX = 8;
constexpr double blockPadY = 4;
constexpr double lineSpacing = 2;

struct Line {
    QString text;
    QFont font;
    QColor colour;
};

// At zero opacity the fill and its padding both go, so the text moves out to the block's corner.
bool hasBackground(const OverlaySnapshot& snapshot) { return snapshot.overlayBackgroundOpacity > 0; }

// A column of lines under the block background rule; `right` aligns it to
// its trailing edge. Returns the block's rect, padding included.
QRectF paintColumn(QPainter& painter, const QList<Line>& lines, QPointF anchor, bool right,
                   const OverlaySnapshot& snapshot) {
    double width = 0;
    double height = 0;
    for (const Line& line : lines) {
        width = std::max(width, textWidth(line.text, line.font));
        height += lineHeight(line.font);
    }
    height += lineSpacing * std::max<qsizetype>(0, lines.size() - 1);
    const double padX = hasBackground(snapshot) ? blockPadX : 0;
    const double padY = hasBackground(snapshot) ? blockPadY : 0;
    // On the right the anchor is the padded block's trailing edge: with the anchor at 1900, text
    // 200 wide and padding 8, the block starts at 1684 and its width of 216 ends at 1900.
    const QRectF block(right ? anchor.x() - width - 2 * padX : anchor.x(), anchor.y(), width + 2 * padX,
                       height + 2 * padY);
    if (hasBackground(snapshot))
        fillRounded(painter, block, 6, withOpacity(Qt::black, snapshot.overlayBackgroundOpacity));
    double y = block.top() + padY;
    for (const Line& line : lines) {
        const double x = right ? block.right() - padX - textWidth(line.text, line.font) : block.left() + padX;
        drawText(painter, line.text, line.font, line.colour, {x, y});
        y += lineHeight(line.font) + lineSpacing;
    }
    return block;
}

// Fits the picture into the preview, proportions kept, and centres it; a text picture leaves 60
// free on each side. One of 900 × 300 on a 1920 × 1080 preview grows to 1800 × 600 and lands at
// (60, 240). The image must be present, which paintWatermark checks first.
QRectF watermarkTarget(QSizeF preview, const OverlaySnapshot& snapshot) {
    const double padX = snapshot.watermarkIsText ? 60 : 0;
    const QSizeF room(std::max(0.0, preview.width() - 2 * padX), preview.height());
    const QSizeF size = QSizeF(snapshot.watermarkImage->size()).scaled(room, Qt::KeepAspectRatio);
    return QRectF((preview.width() - size.width()) / 2, (preview.height() - size.height()) / 2, size.width(),
                  size.height());
}

void paintWatermark(QPainter& painter, QSizeF preview, const OverlaySnapshot& snapshot, LiveOverlayCache* cache) {
    if (snapshot.watermarkOpacity <= 0 || !snapshot.watermarkImage || snapshot.watermarkImage->isNull()) return;
    const QImage& image = *snapshot.watermarkImage;
    // Here the opacity is set on the painter itself, so save and restore keep it from fading the
    // pieces drawn afterwards.
    if (!cache) {
        painter.save();
        painter.setOpacity(snapshot.watermarkOpacity);
        painter.drawImage(watermarkTarget(preview, snapshot), image);
        painter.restore();
        return;
    }
    // A change in any value that shapes the scaled picture rebuilds it. A new cache holds opacity
    // -1, which cannot match because zero and below returned above, so its first use builds the
    // picture.
    if (cache->imageKey != image.cacheKey() || cache->isText != snapshot.watermarkIsText ||
        cache->opacity != snapshot.watermarkOpacity || cache->preview != preview) {
        cache->imageKey = image.cacheKey();
        cache->isText = snapshot.watermarkIsText;
        cache->opacity = snapshot.watermarkOpacity;
        cache->preview = preview;
        cache->target = watermarkTarget(preview, snapshot);
        const QSize pixels = cache->target.size().toSize();
        cache->scaled = QImage(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, and the ink scan below needs the untouched ones to
        // be clear.
        cache->scaled.fill(Qt::transparent);
        QPainter scaler(&cache->scaled);
        scaler.setRenderHint(QPainter::SmoothPixmapTransform);
        scaler.setOpacity(snapshot.watermarkOpacity);
        scaler.drawImage(QRectF(QPointF(0, 0), QSizeF(pixels)), image);
        // The painter has to let go of the image before the trimmed copy replaces it.
        scaler.end();
        // Only the part that holds ink is drawn on every repaint.
        QRect ink;
        for (int y = 0; y < cache->scaled.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(cache->scaled.constScanLine(y));
            for (int x = 0; x < cache->scaled.width(); ++x) {
                if (qAlpha(row[x]) != 0) ink |= QRect(x, y, 1, 1);
            }
        }
        // The target moves with the cut: one at (60, 240) with ink from (100, 50) becomes (160,
        // 290). A picture without ink leaves a null image, which skips the drawing; the stored
        // values still match, so the scan is not repeated on the next call.
        cache->scaled = ink.isEmpty() ? QImage() : cache->scaled.copy(ink);
        cache->target = QRectF(cache->target.topLeft() + ink.topLeft(), QSizeF(ink.size()));
    }
    if (cache->scaled.isNull()) return;
    QString key = QStringLiteral("watermark");
    appendKey(key, double(cache->imageKey));
    appendKey(key, cache->opacity);
    key += cache->isText ? u'T' : u'I';
    noteDrawn(painter, QRectF(cache->target.topLeft(), QSizeF(cache->scaled.size())), key);
    painter.drawImage(cache->target.topLeft(), cache->scaled);
}

// The show name takes a line even when it is empty. The marker pills and the top QLab strip are
// placed by topLeftBlockHeight and not by the rect returned here, so a change to these lines must
// be matched there.
QRectF paintTopLeft(QPainter& painter, const OverlaySnapshot& snapshot, const LiveOverlayMetrics& m) {
    QList<Line> lines{{snapshot.showName, monoFont(m.font), Qt::white}};
    if (!snapshot.venueName.isEmpty()) {
        lines.append({snapshot.venueName, monoFont(m.secondaryFontSize), withOpacity(Qt::white, 0.9)});
    }
    if (const auto tag = displayTag(snapshot)) {
        lines.append({*tag, monoFont(m.secondaryFontSize, QFont::Bold),
                      snapshot.tagColor.isValid() ? snapshot.tagColor : QColor(Qt::white)});
    }
    return paintColumn(painter, lines, {m.outerMargin, m.outerMargin}, false, snapshot);
}

// Lays the pills out from left to right with 16 of padding beside the text and 8 between pills: at
// a margin of 20, a text 100 wide gives a pill from 20 to 152, and the next starts at 160.
void paintMarkers(QPainter& painter, const OverlaySnapshot& snapshot, const LiveOverlayMetrics& m, double top) {
    const QFont font = monoFont(m.markerFontSize, QFont::Bold);
    double x = m.outerMargin;
    const double height = lineHeight(font) + 16;
    for (qsizetype i = 0; i < std::min<qsizetype>(snapshot.markers.size(), maximumMarkerPills); ++i) {
        const OverlayMarker& marker = snapshot.markers[i];
        const double width = textWidth(marker.text, font) + 32;
        fillRounded(painter, QRectF(x, top, width, height), m.font * 0.6, markerPillFillColor(marker));
        drawText(painter, marker.text, font, markerPillTextColor(marker), {x + 16, top + 8}, false);
        x += width + 8;
    }
}

void paintTopRight(QPainter& painter, QSizeF preview, const OverlaySnapshot& snapshot, const LiveOverlayMetrics& m,
                   const LiveOverlayStyle& style) {
    const double q = m.readout;
    QList<Line> lines{{snapshot.timestamp, monoFont(q), snapshot.timestampColor}};
    if (!snapshot.eosNetTimeCode.isEmpty()) {
        lines.append({snapshot.eosNetTimeCode, monoFont(q),
                      withOpacity(overlaycolors::networkTimecodeGreen, overlayrules::netTimeCodeOpacity(snapshot.eosNetTimeCodeStale))});
    }
    if (snapshot.stopwatchVisible) {
        lines.append({formatClock(snapshot.stopwatchTime), monoFont(q, QFont::Bold), style.stopwatchColor});
    }
    if (showsCueElapsed(snapshot)) {
        lines.append({QStringLiteral("\u25F7 ") + formatElapsed(snapshot.eosCueElapsed), monoFont(m.font * 0.7),
                      snapshot.eosShowFileNameColor});
    }
    paintColumn(painter, lines, {preview.width() - m.outerMargin, m.outerMargin}, true, snapshot);
}

void paintVersion(QPainter& painter, QSizeF preview, const OverlaySnapshot& snapshot, const LiveOverlayMetrics& m) {
    // On a preview 1080 high this is 1060, from the inset of 20. With the command line shown the
    // inset is 0 and the lift is 48 × 1.5 + 6 = 78, which gives 1002.
    const double bottom = preview.height() - m.bottomInset - m.commandLineLift;
    const double right = preview.width() - m.outerMargin;
    if (snapshot.remoteOverlayImage && !snapshot.remoteOverlayImage->isNull()) {
        const double w = preview.width();
        // The image may take 150 of a width of 1920 and shrinks with the preview: 75 at 960. A
        // preview without width falls back to 150.
        const double maxWidth = w > 0 ? std::max(1.0, w / 1920 * 150) : 150;
        const double padBottom = w > 0 ? w / 1920 * 10 : 10;
        const QSizeF size =
            QSizeF(snapshot.remoteOverlayImage->size()).scaled(QSizeF(maxWidth, preview.height()), Qt::KeepAspectRatio);
        const QRectF target(right - maxWidth + (maxWidth - size.width()) / 2, bottom - padBottom - size.height(),
                            size.width(), size.height());
        noteDrawn(painter, target, QStringLiteral("remote|%1").arg(snapshot.remoteOverlayImage->cacheKey()));
        painter.drawImage(target, *snapshot.remoteOverlayImage);
        return;
    }
    const QFont font = monoFont(m.versionFontSize);
    const QStringList parts = snapshot.appVersion.split(QLatin1Char('\n'));
    // Starts high enough for the last line to end at `bottom`, however many lines there are.
    double y = bottom - lineHeight(font) * parts.size();
    for (const QString& part : parts) {
        drawText(painter, part, font, withOpacity(Qt::white, 0.7), {right - textWidth(part, font), y});
        y += lineHeight(font);
    }
}

void paintCommandLine(QPainter& painter, QSizeF preview, const OverlaySnapshot& snapshot, const LiveOverlayMetrics& m) {
    const QRectF bar(0, preview.height() - m.commandLineHeight, preview.width(), m.commandLineHeight);
    // fillRect bypasses the helpers that note what they draw, so the bar is noted by hand; its
    // colour is constant and needs no place in the key.
    noteDrawn(painter, bar, QStringLiteral("bar"));
    painter.fillRect(bar, withOpacity(Qt::black, 0.8));
    const auto formatted = EosCommandLineFormatter::format(snapshot.eosCommandLineText);
    const QFont font = monoFont(m.commandLineFontSize, QFont::Bold);
    const QFontMetricsF& metrics = fontMetrics(font);
    double x = 20;
    const double limit = preview.width() - 20;
    const double y = bar.top() + 1;
    // The first run that does not fit is cut with an ellipsis and the rest are dropped. On a
    // preview 1920 wide the limit is 1900, so a run 120 wide starting at 1820 is cut to 80.
    for (qsizetype i = 0; i < formatted.segments.size(); ++i) {
        const auto& segment = formatted.segments[i];
        const QColor colour = commandLineColor(segment.role, formatted.mode);
        const double room = limit - x;
        if (room <= 0) break;
        if (textWidth(segment.text, font) > room) {
            drawText(painter, elidedText(segment.text, font, room), font, colour, {x, y});
            break;
        }
        x += drawText(painter, segment.text, font, colour, {x, y});
    }
}

void paintBanner(QPainter& painter, QSizeF preview, const QString& text, const LiveOverlayMetrics& m) {
    const QFont font = monoFont(m.font, QFont::Bold);
    drawText(painter, text, font, QColor(255, 204, 0), {(preview.width() - textWidth(text, font)) / 2, m.outerMargin});
}

// How far the QLab strip rises to clear the cue block. That block is measured and painted later,
// so the height from the metrics is used. A block of 200, a show-file line of 47, a background and
// a preview 1080 high at factor 1 give 200 + 47 + 8 + 16 = 271.
double qlabCueBlockClearance(const OverlaySnapshot& snapshot, const LiveOverlayMetrics& m, bool isRecording,
                             const QList<OverlayCueRow>& rows, QSizeF preview) {
    if (!showsCueBlock(snapshot, isRecording, rows)) return 0;
    double clearance = m.cueBlockHeight;
    if (!snapshot.eosShowFileName.trimmed().isEmpty()) clearance += m.showFileLineHeight;
    if (hasBackground(snapshot)) clearance += 8;
    clearance += preview.height() / 1080 * 32 * presetFactor(snapshot.overlayFontScalePreset) * 0.5;
    return clearance;
}

void paintQLab(QPainter& painter, QSizeF preview, const LiveOverlayInputs& inputs, const LiveOverlayMetrics& m,
               const QList<OverlayCueRow>& rows) {
    const OverlaySnapshot& snapshot = inputs.snapshot;
    const QLabPillStyle style = qlabPillStyle(snapshot, preview);
    const double maxWidth = preview.width() - 40;
    QList<QRectF> rects;
    QList<QLabCueMarker> markers = snapshot.qlabCueMarkers;
    const double bottom = preview.height() - m.bottomInset - m.commandLineLift -
                          qlabCueBlockClearance(snapshot, m, inputs.isRecording, rows, preview);
    switch (snapshot.qlabDisplayMode) {
        case QLabDisplayMode::topHorizontal: {
            // Stacks the strip under the top-left block and the marker pills: a block of 150, a
            // margin of 20 and a marker font of 32 give 150 + 20 + 48 + 20 = 238.
            double top = topLeftBlockHeight(snapshot, m) + m.outerMargin;
            if (!snapshot.markers.isEmpty()) top += m.markerFontSize * 1.5 + 20;
            rects = qlabRowRects(markers, style, {m.outerMargin, top}, maxWidth);
            break;
        }
        case QLabDisplayMode::bottomHorizontal:
            rects = qlabRowRects(markers, style, {m.outerMargin, bottom - qlabPillHeight(style)}, maxWidth);
            break;
        case QLabDisplayMode::bottomVertical:
            rects = qlabColumnRects(markers, style, m.outerMargin, bottom, maxWidth);
            break;
    }
    for (qsizetype i = 0; i < rects.size(); ++i) drawQLabPill(painter, markers[i], style, rects[i]);
}

}  // namespace

bool showsCueElapsed(const OverlaySnapshot& snapshot) {
    return snapshot.eosCueElapsedEnabled && snapshot.eosCueElapsedHasReference && snapshot.isConnectedToEos;
}

// Works on its own copy. A stopwatch at 12.9 becomes 12, so inputs within one second compare
// equal; NaN and infinity become 0, since NaN never equals itself and would make the comparison
// fail.
LiveOverlayInputs asDrawn(LiveOverlayInputs inputs) {
    OverlaySnapshot& s = inputs.snapshot;
    if (!showsCueElapsed(s)) s.eosCueElapsed = 0;
    // The stopwatch reads in whole seconds, truncated as its text is.
    s.stopwatchTime = s.stopwatchVisible && std::isfinite(s.stopwatchTime) ? std::trunc(s.stopwatchTime) : 0;
    return inputs;
}

LiveOverlayHitAreas paintLiveOverlay(QPainter& painter, QSizeF preview, const LiveOverlayInputs& inputs,
                                     LiveOverlayCache* cache) {
    const OverlaySnapshot& snapshot = inputs.snapshot;
    const LiveOverlayMetrics m = liveOverlayMetrics(snapshot, preview);
    const QList<OverlayCueRow> rows = liveCueRows(snapshot);
    LiveOverlayHitAreas areas;
    const OverlaySpriteScope sprites(painter, cache ? &cache->sprites : nullptr);
    // The helpers change the pen, brush and font without putting them back; the restore at the end
    // does that for the caller.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintWatermark(painter, preview, snapshot, cache);
    areas.topLeftBlock = paintTopLeft(painter, snapshot, m);
    if (!snapshot.markers.isEmpty())
        paintMarkers(painter, snapshot, m, m.outerMargin + topLeftBlockHeight(snapshot, m));
    if (!snapshot.qlabCueMarkers.isEmpty()) paintQLab(painter, preview, inputs, m, rows);
    paintVersion(painter, preview, snapshot, m);
    paintTopRight(painter, preview, snapshot, m, inputs.style);
    if (snapshot.eosCommandLineShow) paintCommandLine(painter, preview, snapshot, m);
    if (!inputs.syncLatencyStatusText.isEmpty()) paintBanner(painter, preview, inputs.syncLatencyStatusText, m);
    if (showsCueBlock(snapshot, inputs.isRecording, rows)) {
        const CueBlockInputs cue{snapshot, m, inputs.style, rows, inputs.isRecording, preview.width()};
        // The measured size leaves out the padding, and the block grows upwards from `bottom`:
        // with 1060, a size of 300 × 200 and a background, it is 316 × 208 with its top at 852.
        const QSizeF size = measureCueBlock(cue);
        const double padX = hasBackground(snapshot) ? blockPadX : 0;
        const double padY = hasBackground(snapshot) ? blockPadY : 0;
        const double bottom = preview.height() - m.bottomInset - m.commandLineLift;
        const QRectF block(m.outerMargin, bottom - size.height() - 2 * padY, size.width() + 2 * padX,
                           size.height() + 2 * padY);
        if (hasBackground(snapshot))
            fillRounded(painter, block, 6, withOpacity(Qt::black, snapshot.overlayBackgroundOpacity));
        paintCueBlock(painter, cue, block.topLeft() + QPointF(padX, padY));
        areas.cueBlock = block;
    }
    painter.restore();
    return areas;
}

}  // namespace tolvek::views
