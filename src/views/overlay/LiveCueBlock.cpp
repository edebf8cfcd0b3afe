/*
 * Sizes and paints the cue block by walking the same sequence twice: the scene line, then either
 * the connection message or the cue rows. measureCueBlock and paintCueBlock both take their row
 * heights and fitted texts from rowGeometry, and their vertical steps from rowGap and
 * sceneLineHeight. A spacing changed in one walk must therefore be changed in the other, or the
 * painted content leaves the measured box. Fitted texts are shared between the two through a cache
 * in fittedText.
 */
#include "views/overlay/LiveCueBlock.h"

#include "model/OverlayTextFitting.h"
#include "overlay/OverlayTextFormat.h"
#include "views/overlay/LiveOverlayText.h"
#include "views/overlay/OverlaySprites.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainterPath>

#include <algorithm>

namespace tolvek::views {
namespace {

// The measurements of one row that measuring and painting share. pillsWidth is the natural width
// of the pills, before any fixed-width widening, and is 0 when a row without a badge has no
// number.
struct RowGeometry {
    double r = 0;  // R = F × rowScale
    double p = 0;  // pill padding 0.35 × R + 5
    QString number;
    QString badge;
    QString text;  // fitted
    double pillsWidth = 0;
    double height = 0;
};

// Measured in Black because the fixed width applies to emphasized rows, whose numbers are drawn in
// that weight.
double fixedNumberWidth(double size) { return textWidth(QStringLiteral("999.99"), monoFont(size, QFont::Black)); }

QFont::Weight numberWeight(const OverlayCueRow& row) { return row.isEmphasized ? QFont::Black : QFont::Normal; }

// The fitting measures a handful of prefixes per row; a repaint of an
// unchanged row fits the same text into the same width again, so results are
// kept per text, width, size and weight.
QString fittedText(const QString& text, double width, double size, QFont::Weight weight) {
    // One cache for the whole process without a lock, which relies on the main-thread rule.
    static QHash<QString, QString> fitted;
    QString key = text;
    // The null character marks where the text ends, so its last characters cannot run into the
    // numbers that follow in the key.
    key += QChar(0);
    appendKey(key, width);
    appendKey(key, size);
    key += QChar(char16_t(weight));
    const auto it = fitted.constFind(key);
    if (it != fitted.constEnd()) return *it;
    // The whole cache is dropped once it holds more than 1024 entries, so changing texts or a
    // resized preview cannot make it grow without limit.
    if (fitted.size() > 1024) fitted.clear();
    const QString result = videooverlay::fittedCueRowText(text, width, size, weight);
    fitted.insert(key, result);
    return result;
}

RowGeometry rowGeometry(const OverlayCueRow& row, const CueBlockInputs& inputs, int badgeWidth) {
    RowGeometry g;
    g.r = inputs.metrics.font * row.rowScale;
    g.p = 0.35 * g.r + 5;
    g.number = row.cueNumber.trimmed();
    g.badge = padLeft(row.cueListNumber, badgeWidth);
    const QFont::Weight textWeight = row.isEmphasized ? QFont::Bold : QFont::Normal;
    // There are three forms: a number pill alone, one joint "badge/number" pill for a plain row,
    // and a badge joined to a separate number pill for an emphasized row. With a font of 40 and
    // rowScale 1, R is 40 and P is 19, so a single pill adds 38 to its text and the emphasized
    // pair adds 76.
    if (!row.showListBadge) {
        g.pillsWidth = g.number.isEmpty() ? 0 : textWidth(g.number, monoFont(g.r, numberWeight(row))) + 2 * g.p;
    } else if (!row.isEmphasized) {
        g.pillsWidth = textWidth(g.badge + QStringLiteral("/") + g.number, monoFont(g.r)) + 2 * g.p;
    } else {
        g.pillsWidth =
            textWidth(g.badge, monoFont(g.r, QFont::Bold)) + textWidth(g.number, monoFont(g.r, QFont::Black)) + 4 * g.p;
    }
    // The text gets what the pills and the 0.3 R gap leave over. This can be negative in a narrow
    // preview, so it is held at 0 before fitting.
    double free = cueRowMaxWidth(inputs.snapshot, inputs.previewWidth) - g.pillsWidth;
    if (g.pillsWidth > 0) free -= 0.3 * g.r;
    g.text = fittedText(row.cueTextRemainder, std::max(0.0, free), g.r, textWeight);
    // 0.24 R is the 0.12 R padding that paintRow puts above and below the pill text.
    const double pillHeight = lineHeight(monoFont(g.r)) + 0.24 * g.r;
    g.height = std::max(pillHeight, lineHeight(monoFont(g.r, textWeight)));
    return g;
}

// The second row stands further off than the later ones: with a font of 40 the gaps before the
// rows are 0, 8, 1, 1.
double rowGap(qsizetype index, double font) {
    if (index == 0) return 0;
    return index == 1 ? 0.2 * font : 1;
}

// Everything in the row is centred on centreY, so pills and text of different heights line up. x
// moves right by the width of each drawn part.
void paintRow(QPainter& painter, const OverlayCueRow& row, const RowGeometry& g, const CueBlockInputs& inputs,
              QPointF topLeft) {
    const bool complete = row.percentComplete == 100;
    const QColor fill = complete ? inputs.style.cueNumberPillColorStopped : inputs.style.cueNumberPillColorRunning;
    const QColor ink = complete ? QColor(Qt::black) : QColor(Qt::white);
    const double padY = 0.12 * g.r;
    const double radius = 0.6 * g.r;
    const double centreY = topLeft.y() + g.height / 2;
    // A fixed-width number pill is as wide as one holding "999.99", the
    // number at its trailing edge.
    const bool fixed = inputs.snapshot.fixedCueWidth && row.isEmphasized;
    // Draws one pill and returns its full width so that the caller can advance x. With a text 60
    // wide, a fixed width of 100 and P = 19, the pill is 138 wide and the text starts 59 from its
    // left edge, ending at the right padding.
    auto pill = [&](double x, const QString& text, const QFont& font, const QColor& colour, bool fixedWidth) {
        const double h = lineHeight(font) + 2 * padY;
        const double natural = textWidth(text, font);
        const double inner = fixedWidth ? std::max(natural, fixedNumberWidth(g.r)) : natural;
        const double w = inner + 2 * g.p;
        fillRounded(painter, QRectF(x, centreY - h / 2, w, h), radius, fill);
        drawText(painter, text, font, colour, {x + g.p + inner - natural, centreY - h / 2 + padY}, false);
        return w;
    };
    double x = topLeft.x();
    if (!row.showListBadge) {
        if (!g.number.isEmpty() || !row.cueNumber.isEmpty())
            x += pill(x, row.cueNumber, monoFont(g.r, numberWeight(row)), ink, fixed);
    } else if (!row.isEmphasized) {
        x += pill(x, g.badge + QStringLiteral("/") + row.cueNumber, monoFont(g.r), ink, false);
    } else {
        const QFont badgeFont = monoFont(g.r, QFont::Bold);
        const double h = lineHeight(badgeFont) + 2 * padY;
        // The badge runs 0.7 R past its own padding so that it reaches under the number pill
        // painted after it. That is more than the pill's 0.6 R corner radius, so the badge shows
        // behind the rounded corners instead of a gap.
        const double w = textWidth(g.badge, badgeFont) + g.p + 0.7 * g.r + g.p;
        QPainterPath segment;
        const QRectF box(x, centreY - h / 2, w, h);
        // Capped at half the height, as the two left corner arcs would otherwise overlap.
        const double rr = std::min(radius, h / 2);
        segment.moveTo(box.right(), box.top());
        segment.lineTo(box.left() + rr, box.top());
        // Qt measures arc angles counter-clockwise from three o'clock: this corner runs from the
        // top to the left, the next one from the left to the bottom. The right side stays square
        // because the number pill covers it.
        segment.arcTo(QRectF(box.left(), box.top(), 2 * rr, 2 * rr), 90, 90);
        segment.lineTo(box.left(), box.bottom() - rr);
        segment.arcTo(QRectF(box.left(), box.bottom() - 2 * rr, 2 * rr, 2 * rr), 180, 90);
        segment.lineTo(box.right(), box.bottom());
        segment.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(Qt::black, 0.7));
        QString key = QStringLiteral("segment");
        appendKey(key, rr);
        noteDrawn(painter, box, key);
        painter.drawPath(segment);
        drawText(painter, g.badge, badgeFont, withOpacity(Qt::white, 0.9), {x + g.p, box.top() + padY}, false);
        // Steps back by the overlap, so badge and number together take the two text widths plus 4
        // P, as rowGeometry budgeted.
        x += w - 0.7 * g.r;
        x += pill(x, row.cueNumber, monoFont(g.r, QFont::Black), ink, fixed);
    }
    if (g.text.isEmpty()) return;
    // The text follows the drawn pills (wider than budgeted with a fixed width).
    if (x > topLeft.x()) x += 0.3 * g.r;
    const QFont textFont = monoFont(g.r, row.isEmphasized ? QFont::Bold : QFont::Normal);
    const double textTop = centreY - lineHeight(textFont) / 2;
    // A timing marker at the end of the text is drawn apart from the body, in the running pill's
    // colour and normal weight even on an emphasized row.
    const auto [body, marker] = splitCueTimingSuffix(g.text);
    if (marker.isEmpty()) {
        drawText(painter, g.text, textFont, inputs.snapshot.eosCueTextColor, {x, textTop});
        return;
    }
    if (!body.isEmpty()) {
        x += drawText(painter, body + QStringLiteral(" "), textFont, inputs.snapshot.eosCueTextColor, {x, textTop});
    }
    drawText(painter, marker, monoFont(g.r), inputs.style.cueNumberPillColorRunning, {x, textTop});
}

// The show file name split for drawing: a prefix gets a filled box of its own, and text holds the
// rest, or the whole name when there is no prefix.
struct SceneLine {
    std::optional<QString> prefix;
    QString text;
};

std::optional<SceneLine> sceneLine(const OverlaySnapshot& snapshot) {
    if (snapshot.eosShowFileName.trimmed().isEmpty()) return std::nullopt;
    const auto [prefix, rest] = splitScenePrefix(snapshot.eosShowFileName);
    if (!prefix) return SceneLine{std::nullopt, snapshot.eosShowFileName};
    return SceneLine{prefix, rest.value_or(QString())};
}

double sceneLineHeight(const CueBlockInputs& inputs, const SceneLine& line) {
    const QFont font = monoFont(inputs.metrics.font * 0.7);
    // The extra 0.1 F is the box's padding, 0.05 F above and below the text.
    return lineHeight(font) + (line.prefix ? 0.1 * inputs.metrics.font : 0);
}

double sceneLineWidth(const CueBlockInputs& inputs, const SceneLine& line) {
    const QFont font = monoFont(inputs.metrics.font * 0.7);
    if (!line.prefix) return textWidth(line.text, font);
    const double f = inputs.metrics.font;
    // 0.44 F is the box's side padding, 0.22 F on each side. The 0.2 F gap is added when some text
    // follows the box, so a prefix alone ends at its box.
    double width = textWidth(*line.prefix, font) + 0.44 * f;
    if (!line.text.trimmed().isEmpty()) width += 0.2 * f + textWidth(line.text, font);
    return width;
}

}  // namespace

// A preview 1280 wide leaves 1240, or 1224 with a visible background.
double cueRowMaxWidth(const OverlaySnapshot& snapshot, double previewWidth) {
    double width = previewWidth - 40;
    if (snapshot.overlayBackgroundOpacity > 0) width -= 16;
    return std::max(1.0, width);
}

int listBadgeWidth(const QList<OverlayCueRow>& rows) {
    // Starting at 1 keeps the badge one character wide when the list numbers are blank. Lists "1"
    // and "12" give 2, so the badges of all rows get the same padding width.
    qsizetype longest = 1;
    for (const OverlayCueRow& row : rows) longest = std::max(longest, row.cueListNumber.trimmed().size());
    return int(longest);
}

// The width is the widest line and the height is the sum of the lines and gaps. With nothing to
// show, the result is 0 by 0.
QSizeF measureCueBlock(const CueBlockInputs& inputs) {
    double width = 0;
    double height = 0;
    if (const auto scene = sceneLine(inputs.snapshot)) {
        width = sceneLineWidth(inputs, *scene);
        height = sceneLineHeight(inputs, *scene);
    }
    // The connection message takes the place of the rows, and paintCueBlock makes the same choice
    // by returning early.
    if (showsConnectionLine(inputs.snapshot, inputs.isRecording)) {
        const QFont font = monoFont(inputs.metrics.font, QFont::Bold);
        width = std::max(width, textWidth(inputs.snapshot.connectionText, font));
        height += lineHeight(font);
    } else if (hasVisibleCueText(inputs.rows)) {
        const int badge = listBadgeWidth(inputs.rows);
        for (qsizetype i = 0; i < inputs.rows.size(); ++i) {
            const RowGeometry g = rowGeometry(inputs.rows[i], inputs, badge);
            const double textPart =
                g.text.isEmpty()
                    ? 0
                    : (g.pillsWidth > 0 ? 0.3 * g.r : 0) +
                          textWidth(g.text, monoFont(g.r, inputs.rows[i].isEmphasized ? QFont::Bold : QFont::Normal));
            double widened = 0;
            if (inputs.snapshot.fixedCueWidth && inputs.rows[i].isEmphasized && !inputs.rows[i].cueNumber.isEmpty()) {
                const double number = textWidth(inputs.rows[i].cueNumber, monoFont(g.r, QFont::Black));
                // rowGeometry counts the number at its natural width, so the room that the fixed
                // pill adds is put on here. A number already wider than "999.99" adds nothing.
                widened = std::max(0.0, fixedNumberWidth(g.r) - number);
            }
            width = std::max(width, g.pillsWidth + widened + textPart);
            height += rowGap(i, inputs.metrics.font) + g.height;
        }
        // These 4 px are not used by paintCueBlock, so they remain as space below the last row.
        if (severalListsMode(inputs.snapshot)) height += 4;
    }
    return {width, height};
}

// y is the top of the next line and moves down by the same heights that measureCueBlock adds up.
// The row geometry is worked out again here from the inputs, so these must be the ones that were
// measured.
void paintCueBlock(QPainter& painter, const CueBlockInputs& inputs, QPointF topLeft) {
    double y = topLeft.y();
    const double f = inputs.metrics.font;
    if (const auto scene = sceneLine(inputs.snapshot)) {
        const QFont font = monoFont(f * 0.7);
        const QColor colour = inputs.snapshot.eosShowFileNameColor;
        if (!scene->prefix) {
            drawText(painter, scene->text, font, colour, {topLeft.x(), y});
        } else {
            const double h = sceneLineHeight(inputs, *scene);
            const double w = textWidth(*scene->prefix, font) + 0.44 * f;
            fillRounded(painter, QRectF(topLeft.x(), y, w, h), 0.15 * f, inputs.style.scenePrefixBackgroundColor);
            // Inset by half of the box's total padding, which centres the prefix in it.
            drawText(painter, *scene->prefix, font, colour, {topLeft.x() + 0.22 * f, y + 0.05 * f}, false);
            if (!scene->text.trimmed().isEmpty()) {
                drawText(painter, scene->text, font, colour, {topLeft.x() + w + 0.2 * f, y + 0.05 * f});
            }
        }
        y += sceneLineHeight(inputs, *scene);
    }
    if (showsConnectionLine(inputs.snapshot, inputs.isRecording)) {
        drawText(painter, inputs.snapshot.connectionText, monoFont(f, QFont::Bold), inputs.snapshot.eosCueTextColor,
                 {topLeft.x(), y});
        return;
    }
    if (!hasVisibleCueText(inputs.rows)) return;
    const int badge = listBadgeWidth(inputs.rows);
    for (qsizetype i = 0; i < inputs.rows.size(); ++i) {
        // The gap belongs before the row, and is 0 for the first one.
        y += rowGap(i, f);
        const RowGeometry g = rowGeometry(inputs.rows[i], inputs, badge);
        paintRow(painter, inputs.rows[i], g, inputs, {topLeft.x(), y});
        y += g.height;
    }
}

}  // namespace tolvek::views
