/*
 * Measures and paints the bottom of the overlay: a show-file line above either the cue rows or the
 * connection text on the left, and a remote image or the version text on the right. Vertical
 * positions are taken upwards from one bottom edge. The background box is sized from text widths
 * before anything is drawn, then filled, and the texts go on top. Measuring and drawing are
 * separate functions that repeat the same fonts, gaps and fitting steps, so a change to a row's
 * layout has to be made in both.
 */
#include "overlay/OverlayBottomRegion.h"

#include "model/GraphemeText.h"
#include "model/OverlayFonts.h"
#include "model/OverlayTextFitting.h"
#include "overlay/OverlayFontSupport.h"
#include "overlay/OverlayRegionPainters.h"
#include "overlay/OverlayTextFormat.h"

#include <QStringList>

#include <algorithm>

namespace tolvek {

using overlay::OverlayCanvas;
using overlay::TextEngine;
using overlay::TextRun;
using overlay::TextShadow;

namespace {

const QString& scenePrefix() {
    static const QString prefix = QStringLiteral("Sc:");
    return prefix;
}

// Emphasised numbers are Black while emphasised cue text is Bold, so the two faces can't stand in
// for each other when measuring.
QFont numberFont(const OverlayCueRow& row, double size) {
    return overlayMonospacedFont(size, row.isEmphasized ? QFont::Black : QFont::Normal);
}

QFont rowTextFont(const OverlayCueRow& row, double size) {
    return overlayMonospacedFont(size, row.isEmphasized ? QFont::Bold : QFont::Normal);
}

// Six nines serve as the minimum text width of a number pill under fixed cue width, so the pill
// keeps its size while shorter numbers change.
double digitWidth(double size, QFont::Weight weight, TextEngine& text) {
    return text.width(QStringLiteral("999999"), overlayMonospacedFont(size, weight));
}

// All badges are padded to this common length so that they line up: lists "1" and "12" give 2. A
// blank list number still counts as one character, and the result is 1 when no row shows a badge.
int badgeCharacters(const QList<OverlayCueRow>& rows) {
    int widest = 0;
    bool anyBadge = false;
    for (const OverlayCueRow& row : rows) {
        if (!row.showListBadge) continue;
        anyBadge = true;
        widest =
            std::max(widest, static_cast<int>(std::max<qsizetype>(1, graphemes::count(row.cueListNumber.trimmed()))));
    }
    return anyBadge ? widest : 1;
}

bool connectionTextUsed(const OverlaySnapshot& snapshot, ConnectionTextUse use) {
    return use == ConnectionTextUse::allowed && !snapshot.connectionText.trimmed().isEmpty();
}

// The y coordinate that the bottom texts are stacked up from, above the inset and the space
// reserved for the command line.
double bottomEdge(const OverlayLayoutMetrics& metrics) {
    return metrics.height - metrics.bottomInset - metrics.commandReserve;
}

// One row at (x, top) with its cue text already fitted.
void drawCueRow(const OverlayCueRow& row, int badgeChars, bool fixedCueWidth, double pt, const QString& fittedText,
                const QColor& textColor, OverlayCanvas& canvas, double x, double top) {
    TextEngine& text = canvas.text();
    const QFont numberFace = numberFont(row, pt);
    const QFont textFace = rowTextFont(row, pt);
    const double pad = 0.4 * pt + 5;
    const double verticalPad = 0.12 * pt;
    const double radius = 0.47 * pt;
    const double lineHeight = text.lineHeight(textFace);
    // Only exactly 100 counts as completed; 99.9 still gets the red pill with white digits instead
    // of amber with black.
    const bool completed = row.percentComplete == 100.0;
    const QColor pillColour = completed ? overlaycolors::completedCueAmber : overlaycolors::runningCueRed;
    const QColor numberColour = completed ? QColor(Qt::black) : QColor(Qt::white);
    const QString cueNumber = row.cueNumber.trimmed();
    const QString paddedList = padLeft(row.cueListNumber, badgeChars);

    // Stays empty when no pill is drawn, in which case the cue text starts at x itself without a
    // gap.
    std::optional<double> lastPillEnd;
    double numberPillX = x;
    // Centres a pill on the text line. A pill taller than the line starts above `top`: a height of
    // 24 on a line of 20 gives top - 2.
    const auto pillTop = [&](double pillHeight) { return top + (lineHeight - pillHeight) / 2; };

    // An emphasised row with a badge gets two overlapping pills, list then number. Without
    // emphasis, list and number share one pill as "1/5". A row without a badge gets just the
    // number pill.
    if (row.showListBadge && row.isEmphasized) {
        const QFont badgeFont = overlayMonospacedFont(pt, QFont::Bold);
        const double badgeTextWidth = text.width(paddedList, badgeFont);
        const double boxHeight = text.lineHeight(badgeFont) + 2 * verticalPad;
        // The extra 0.7 pt on the right is a tail for the number pill to lie on. It is wider than
        // the corner radius of 0.47 pt, so the number pill's rounded left corners show the badge's
        // black behind them and not a gap.
        const QRectF box(x, pillTop(boxHeight), badgeTextWidth + 2 * pad + 0.7 * pt, boxHeight);
        canvas.fillRoundedRect(box, radius, withAlpha(Qt::black, 0.7),
                               overlay::topLeftCorner | overlay::bottomLeftCorner);
        canvas.drawText(QPointF(box.x() + pad, box.y() + verticalPad), paddedList, badgeFont, withAlpha(Qt::white, 0.9),
                        TextShadow::none);
        numberPillX = box.right() - 0.7 * pt;
        // Kept for a row whose cue number is blank: no number pill follows, and the cue text must
        // then start after the badge.
        lastPillEnd = box.right();
    } else if (row.showListBadge) {
        const QFont face = overlayMonospacedFont(pt);
        const TextRun runs[] = {{paddedList + u'/', face, numberColour}, {cueNumber, face, numberColour}};
        const double textWidth = text.width(runs[0].text, face) + text.width(runs[1].text, face);
        const double height = text.lineHeight(face) + 2 * verticalPad;
        const QRectF pill(x, pillTop(height), textWidth + 2 * pad, height);
        canvas.fillRoundedRect(pill, radius, pillColour);
        canvas.drawText(QPointF(pill.x() + pad, pill.y() + verticalPad), runs, TextShadow::none);
        lastPillEnd = pill.right();
    }
    // A badge row without emphasis is excluded because its number is already inside the shared
    // pill.
    if ((!row.showListBadge || row.isEmphasized) && !cueNumber.isEmpty()) {
        const double numberWidth = text.width(cueNumber, numberFace);
        const double minimum = fixedCueWidth && row.isEmphasized ? digitWidth(pt, numberFace.weight(), text) : 0;
        const double height = text.lineHeight(numberFace) + 2 * verticalPad;
        const QRectF pill(numberPillX, pillTop(height), 2 * pad + std::max(numberWidth, minimum), height);
        canvas.fillRoundedRect(pill, radius, pillColour);
        // Under fixed width the number is right-aligned in its pill. With pad 13, minimum 60 and
        // number width 25, the pill is 86 wide and the text starts 48 from its left edge instead
        // of 13. At or above the minimum both formulas give the same place.
        const double textX = fixedCueWidth ? pill.right() - pad - numberWidth : pill.x() + pad;
        canvas.drawText(QPointF(textX, pill.y() + verticalPad), cueNumber, numberFace, numberColour, TextShadow::none);
        lastPillEnd = pill.right();
    }
    if (fittedText.isEmpty()) return;
    const QPointF at(lastPillEnd ? *lastPillEnd + 0.3 * pt : x, top);
    // The timing suffix is drawn in red at normal weight even on an emphasised row, so it needs a
    // run of its own.
    const auto [label, suffix] = splitCueTimingSuffix(fittedText);
    if (suffix.isEmpty()) {
        canvas.drawText(at, fittedText, textFace, textColor);
        return;
    }
    const TextRun suffixRun{suffix, overlayMonospacedFont(pt), overlaycolors::runningCueRed};
    if (label.isEmpty()) {
        canvas.drawText(at, std::span<const TextRun>(&suffixRun, 1));
        return;
    }
    const TextRun runs[] = {{label + u' ', textFace, textColor}, suffixRun};
    canvas.drawText(at, runs);
}

}  // namespace

double untrimmedTextWidth(const QString& text, const QFont& font, TextEngine& engine) {
    return engine.width(text, font);
}

// The width taken by a row's pills, without the gap before the cue text. It is 0 for a row with
// neither badge nor number, and callers test for that to leave the gap out.
double cueCellWidth(const OverlayCueRow& row, int badgeChars, bool fixedCueWidth, double size, TextEngine& text) {
    const double pad = 0.35 * size + 5;
    const QString cueNumber = row.cueNumber.trimmed();
    const QString paddedList = padLeft(row.cueListNumber, badgeChars);
    if (row.showListBadge && !row.isEmphasized) {
        return 2 * pad + text.width(paddedList + u'/' + cueNumber, overlayMonospacedFont(size));
    }
    if (row.showListBadge) {
        const double minimum = fixedCueWidth && !cueNumber.isEmpty() ? digitWidth(size, QFont::Black, text) : 0;
        // Four pads cover both pills. The badge's 0.7 tail is not added, because the number pill
        // starts that much before the badge's right edge and the two cancel out.
        return text.width(paddedList, overlayMonospacedFont(size, QFont::Bold)) +
               std::max(text.width(cueNumber, overlayMonospacedFont(size, QFont::Black)), minimum) + 4 * pad;
    }
    if (cueNumber.isEmpty()) return 0;
    const QFont face = numberFont(row, size);
    const double minimum = fixedCueWidth && row.isEmphasized ? digitWidth(size, face.weight(), text) : 0;
    return 2 * pad + std::max(text.width(cueNumber, face), minimum);
}

double cueRowsWidth(const QList<OverlayCueRow>& rows, bool fixedCueWidth, double cueSize, double maxWidth,
                    TextEngine& text) {
    // Written as a negated comparison so that a NaN width is turned away along with zero and
    // negative ones.
    if (rows.isEmpty() || !(maxWidth > 0)) return 0;
    const int badgeChars = badgeCharacters(rows);
    double widest = 0;
    for (const OverlayCueRow& row : rows) {
        const double size = row.rowScale * cueSize;
        const QFont face = rowTextFont(row, size);
        const double cell = cueCellWidth(row, badgeChars, fixedCueWidth, size, text);
        // What the pills and the gap leave for the text: maximum 400, cell 80 and size 30 give a
        // gap of 9 and room for 311. It is held at 0 when the pills alone are too wide.
        const double room = std::max(0.0, maxWidth - cell - (cell > 0 ? 0.3 * size : 0));
        const QString fitted = text.fitCueText(row.cueTextRemainder, face, room);
        // If no text fits, the gap is not counted either. With the numbers above, a fitted text
        // 200 wide makes the row 289.
        const double rowWidth = fitted.isEmpty() ? cell : cell + 0.3 * size + text.trimmedWidth(fitted, face);
        // The clamp matters when the pills by themselves exceed the maximum, since fitting
        // shortens only the text.
        widest = std::max(widest, std::min(rowWidth, maxWidth));
    }
    return widest;
}

double showFileLineWidth(const QString& line, const QFont& font, TextEngine& text) {
    if (line.trimmed().isEmpty()) return 0;
    const double p = fontPixelSize(font);
    const auto [prefix, rest] = splitScenePrefix(line);
    if (!prefix) return text.trimmedWidth(line, font);
    // 0.64 p is the scene pill's padding of 0.32 p on both sides, as drawn in paintBottomTexts. At
    // p = 20, a prefix of 40 and a rest of 100 give 40 + 12.8 + 4 + 100 = 156.8.
    double width = text.width(*prefix, font) + 0.64 * p;
    if (rest && !rest->isEmpty()) width += 0.2 * p + text.width(*rest, font);
    return width;
}

bool bottomHasContent(const OverlaySnapshot& snapshot, ConnectionTextUse showConnection,
                      const QList<OverlayCueRow>& rows) {
    return !snapshot.eosShowFileName.trimmed().isEmpty() || connectionTextUsed(snapshot, showConnection) ||
           hasVisibleCueText(rows);
}

void drawCueRows(const QList<OverlayCueRow>& rows, bool listSpacing, bool fixedCueWidth, const QFont& font,
                 const QColor& textColor, OverlayCanvas& canvas, double x, double baselineY, double maxWidth) {
    if (rows.isEmpty() || !(maxWidth > 0)) return;
    const double P = fontPixelSize(font);
    const qsizetype n = rows.size();
    double total = 0;
    for (const OverlayCueRow& row : rows) total += 1.5 * P * row.rowScale;
    // The gaps between rows: 0.2 P after the first and 1 after each later row but the last. They
    // must equal what the loop below adds, or the stack would drift from its bottom edge. Without
    // list spacing, or with a single row, a flat 2 is used.
    total += listSpacing && n >= 2 ? 0.2 * P + static_cast<double>(n - 2) : 2;
    // The stack grows upwards: `baselineY` is the top of a full-size row resting on the bottom
    // edge. Three full-size rows at P = 20 with list spacing total 95, so the first starts at
    // baselineY - 69 and the last at baselineY - 4.
    double top = baselineY - ((listSpacing ? 4 : 0) + total - 1.5 * P);
    const int badgeChars = badgeCharacters(rows);
    TextEngine& text = canvas.text();
    for (qsizetype i = 0; i < n; ++i) {
        const OverlayCueRow& row = rows[i];
        const double size = P * row.rowScale;
        const double cell = cueCellWidth(row, badgeChars, fixedCueWidth, size, text);
        const double room = std::max(0.0, maxWidth - cell - (cell > 0 ? 0.3 * size : 0));
        const QString fitted = text.fitCueText(row.cueTextRemainder, rowTextFont(row, size), room);
        drawCueRow(row, badgeChars, fixedCueWidth, size, fitted, textColor, canvas, x, top);
        top += 1.5 * P * row.rowScale;
        if (listSpacing && n >= 2) {
            // The wider gap sets the first row apart from the rest, and no gap follows the last
            // row.
            if (i == 0) {
                top += 0.2 * P;
            } else if (i < n - 1) {
                top += 1;
            }
        }
    }
}

std::optional<QRectF> bottomBox(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics,
                                const QList<OverlayCueRow>& rows, ConnectionTextUse showConnection, TextEngine& text) {
    if (!(snapshot.overlayBackgroundOpacity > 0)) return std::nullopt;
    const QString showFile = snapshot.eosShowFileName.trimmed();
    // An empty show-file line takes no height, so the box shrinks to the cue block. The texts
    // themselves keep their places either way.
    const double step = showFile.isEmpty() ? 0 : metrics.showFileStep;
    const double showFileWidth = showFileLineWidth(showFile, overlayMonospacedFont(metrics.cueDetailSize), text);
    // The box extends padX beyond its content on both sides, so that is taken off here to keep it
    // between the margins even at full width.
    const double available = std::max(0.0, metrics.width - 2 * metrics.margin - 2 * metrics.padX);
    const double mainWidth =
        connectionTextUsed(snapshot, showConnection)
            ? text.trimmedWidth(snapshot.connectionText, overlayMonospacedFont(metrics.cueSize, QFont::Bold))
            : cueRowsWidth(rows, snapshot.fixedCueWidth, metrics.cueSize, available, text);
    const double boxWidth = std::min(available, std::max(showFileWidth, mainWidth));
    if (!(boxWidth > 0) || !bottomHasContent(snapshot, showConnection, rows)) return std::nullopt;
    // The scene pill rises above its text line, so a line starting with "Sc:" gets more room at
    // the top.
    const double extra = graphemes::startsWith(showFile, scenePrefix()) ? 1.8 * metrics.padY : metrics.padY;
    const double inner = step + metrics.cueBlockHeight;
    const double y0 = bottomEdge(metrics);
    // The bottom lies padY below the bottom edge whatever `extra` is. With y0 1000, padY 10, step
    // 30 and block 50, the box runs from 910 to 1010, or from 902 with a scene prefix.
    return QRectF(metrics.margin - metrics.padX, y0 - inner - extra, boxWidth + 2 * metrics.padX,
                  metrics.padY + inner + extra);
}

void paintBottomTexts(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics,
                      const QList<OverlayCueRow>& rows, bool listSpacing, const QFont& bold, const QFont& small,
                      ConnectionTextUse showConnection, OverlayCanvas& canvas, double imageLift) {
    TextEngine& text = canvas.text();
    const double y0 = bottomEdge(metrics);
    const double x = metrics.margin;

    // Show-file line.
    const double showFileTop = y0 - metrics.cueBlockHeight - metrics.showFileStep;
    const QColor showFileColour = colourOr(snapshot.eosShowFileNameColor, Qt::white);
    const auto [prefix, rest] = splitScenePrefix(snapshot.eosShowFileName);
    if (prefix) {
        const double p = fontPixelSize(small);
        // The pill is enlarged by 0.1 p above and below, and its text is moved back by the same
        // amount, so prefix and rest share one line.
        const QRectF pill(x, showFileTop - 0.1 * p, text.width(*prefix, small) + 2 * 0.32 * p,
                          text.lineHeight(small) + 2 * 0.1 * p);
        canvas.fillRoundedRect(pill, 0.15 * p, overlaycolors::scenePillGreen);
        canvas.drawText(QPointF(pill.x() + 0.32 * p, pill.y() + 0.1 * p), *prefix, small, showFileColour);
        if (rest && !rest->isEmpty()) {
            canvas.drawText(QPointF(pill.right() + 0.2 * p, showFileTop), *rest, small, showFileColour);
        }
    } else if (!snapshot.eosShowFileName.isEmpty()) {
        canvas.drawText(QPointF(x, showFileTop), snapshot.eosShowFileName, small, showFileColour);
    }

    // Cue rows or the connection text.
    const double y1 = y0 - 1.5 * metrics.cueSize;
    const QColor cueColour = colourOr(snapshot.eosCueTextColor, Qt::white);
    // The connection text takes the place of the cue rows; the two are not shown together.
    // bottomBox makes the same choice when it measures.
    if (connectionTextUsed(snapshot, showConnection)) {
        canvas.drawText(QPointF(metrics.margin, y1), snapshot.connectionText, bold, cueColour);
    } else {
        drawCueRows(rows, listSpacing, snapshot.fixedCueWidth, bold, cueColour, canvas, metrics.margin, y1,
                    std::max(0.0, metrics.width - 2 * metrics.margin));
    }

    // Bottom-right corner.
    const double y2 = y0 - 0.5 * metrics.baseSize;
    // Points into the snapshot instead of copying the image. An image with a zero side counts as
    // absent, which also keeps the height calculation from dividing by zero, and the version text
    // is shown instead.
    const QImage* remote = snapshot.remoteOverlayImage ? &*snapshot.remoteOverlayImage : nullptr;
    if (remote && remote->width() > 0 && remote->height() > 0) {
        // Wide images shrink to 150 and small ones are not enlarged; the height follows in
        // proportion, so 300 by 200 becomes 150 by 100.
        const double w = std::min(150.0, static_cast<double>(remote->width()));
        const double h = static_cast<double>(remote->height()) / remote->width() * w;
        canvas.drawImageWithShadow(*remote,
                                   QRectF(metrics.width - metrics.margin - 5 - w, y2 + imageLift - 10 - h, w, h));
    } else if (!snapshot.appVersion.isEmpty()) {
        const QFont font = overlayMonospacedFont(metrics.versionSize);
        double widest = 0;
        // The version text may have several lines and is drawn as one block, so its widest line
        // decides the left edge that keeps the block inside the right margin.
        for (const QString& line : snapshot.appVersion.split(u'\n')) widest = std::max(widest, text.width(line, font));
        canvas.drawText(QPointF(metrics.width - metrics.margin - 5 - widest, y2 - metrics.versionLift + imageLift),
                        snapshot.appVersion, font, withAlpha(Qt::white, 0.7));
    }
}

void paintBottom(const OverlaySnapshot& snapshot, const OverlayLayoutMetrics& metrics, const QList<OverlayCueRow>& rows,
                 bool listSpacing, const QFont& bold, const QFont& small, ConnectionTextUse showConnection,
                 OverlayCanvas& canvas, double imageLift) {
    // The box has to be filled first, as anything painted before it would be darkened. Without a
    // box the texts are still painted.
    if (const auto box = bottomBox(snapshot, metrics, rows, showConnection, canvas.text())) {
        canvas.fillRoundedRect(*box, overlayBoxRadius(metrics),
                               withAlpha(Qt::black, snapshot.overlayBackgroundOpacity));
    }
    paintBottomTexts(snapshot, metrics, rows, listSpacing, bold, small, showConnection, canvas, imageLift);
}

}  // namespace tolvek
