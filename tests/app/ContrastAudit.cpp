/*
 * Measures how well text stands out in rendered widgets by reading pixels rather than palettes. A
 * page or menu is grabbed once into an image, which is also saved as a PNG among the test
 * artifacts, and the widget tree or the menu's actions then tell where text is drawn. For widgets
 * those places are cut to what shows on the page. The pixels inside yield a background, a
 * foreground and a ratio, held against the limit for the font's size. The samples gather in a
 * report that can pick out and word those that fall short.
 */
#include "ContrastAudit.h"

#include "support/TestSupport.h"
#include "views/window/PaintedTexts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStyle>
#include <QTextEdit>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace tolvek::test {
namespace {

// Turns an 8-bit sRGB channel into linear light. Near black the curve is a straight line: 10 / 255
// is 0.0392 and is divided by 12.92, while 11 / 255 is 0.0431 and takes the power.
double channel(double value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

QString artifactsFolder() {
    const QString dir = binaryDir() + QStringLiteral("/artifacts/contrast");
    QDir().mkpath(dir);
    return dir;
}

QString describe(const QWidget& widget, const QString& text) {
    QString name = QString::fromLatin1(widget.metaObject()->className());
    if (!widget.objectName().isEmpty()) name += QLatin1Char('#') + widget.objectName();
    QString shown = text.simplified();
    // 57 characters and three dots keep a long text at 60.
    if (shown.size() > 60) shown = shown.left(57) + QStringLiteral("...");
    return name + QStringLiteral(" \"") + shown + QLatin1Char('"');
}

// The part of `widget` that shows on `page`: its rect cut by every ancestor's.
QRect visibleRect(const QWidget& widget, const QWidget& page, QRect local) {
    QRect shown(widget.mapTo(&page, local.topLeft()), local.size());
    // A row scrolled half out of its viewport keeps just the visible half; without the cut, pixels
    // of neighbouring widgets would be measured as its own.
    for (const QWidget* ancestor = widget.parentWidget(); ancestor && ancestor != &page;
         ancestor = ancestor->parentWidget()) {
        shown &= QRect(ancestor->mapTo(&page, QPoint(0, 0)), ancestor->size());
    }
    return shown & page.rect();
}

// Something that is neither the widget, inside it nor around it lies over
// the middle of the text (a backdrop, a sheet, the lock screen).
bool isCovered(const QWidget& widget, const QWidget& page, const QRect& onPage) {
    // childAt gives the innermost child at the centre. Only that one point is tested, so a text
    // covered at its edge still counts as uncovered. With no child there, nothing can lie over it.
    QWidget* top = page.childAt(onPage.center());
    if (!top) return false;
    return top != &widget && !widget.isAncestorOf(top) && !top->isAncestorOf(&widget);
}

struct Found {
    QString text;
    QRect local;  // in the widget
    QFont font;
};

// The texts a widget shows, each with the rect it is drawn in.
QList<Found> textsOf(const QWidget& widget) {
    QList<Found> found;
    const QRect inner = widget.rect();
    // Asked first, because a widget that paints its own text may also be one of the Qt classes
    // below, and its own rects and fonts are the exact ones.
    if (const auto* painted = dynamic_cast<const views::PaintsText*>(&widget)) {
        for (const views::PaintedText& text : painted->paintedTexts())
            if (!text.text.trimmed().isEmpty()) found.append({text.text, text.rect.toAlignedRect(), text.font});
        return found;
    }
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (label->text().trimmed().isEmpty() || (label->pixmap().isNull() == false)) return found;
        QRect rect = label->contentsRect();
        // One plain line is narrowed to the rect the style draws it in, so a wide label with a
        // short text is not mostly empty ground. Wrapped or rich text keeps the whole contents
        // rect.
        if (!label->wordWrap() && Qt::mightBeRichText(label->text()) == false) {
            rect = label->style()->itemTextRect(label->fontMetrics(), rect, int(label->alignment()), true,
                                                label->text());
        }
        found.append({label->text(), rect & inner, label->font()});
        return found;
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        if (button->text().trimmed().isEmpty()) return found;
        // The inset of 3 pixels keeps the frame out, which could otherwise pass for the text
        // colour.
        QRect rect = inner.adjusted(3, 3, -3, -3);
        if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button)) {
            const int indicator = button->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
                                  button->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
            // The tick or dot contrasts strongly as well, so the rect starts after the indicator
            // and its spacing.
            rect.setLeft(rect.left() + indicator);
        }
        found.append({button->text(), rect, button->font()});
        return found;
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(&widget)) {
        // An empty field shows its placeholder, so that is the text to measure.
        const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
        if (!text.trimmed().isEmpty()) found.append({text, inner.adjusted(3, 3, -3, -3), edit->font()});
        return found;
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
        if (!combo->currentText().trimmed().isEmpty())
            found.append({combo->currentText(), inner.adjusted(4, 3, -24, -3), combo->font()});
        return found;
    }
    if (const auto* box = qobject_cast<const QGroupBox*>(&widget)) {
        if (!box->title().trimmed().isEmpty())
            found.append({box->title(), QRect(0, 0, box->width(), box->fontMetrics().height() + 4), box->font()});
        return found;
    }
    if (const auto* text = qobject_cast<const QTextEdit*>(&widget)) {
        if (!text->toPlainText().trimmed().isEmpty()) {
            // The text is drawn in the viewport, which leaves out the frame and scroll bars.
            const QWidget* viewport = text->viewport();
            found.append({text->toPlainText(), QRect(viewport->pos(), viewport->size()), text->font()});
        }
        return found;
    }
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(&widget)) {
        if (!text->toPlainText().trimmed().isEmpty()) {
            const QWidget* viewport = text->viewport();
            found.append({text->toPlainText(), QRect(viewport->pos(), viewport->size()), text->font()});
        }
        return found;
    }
    if (const auto* bar = qobject_cast<const QMenuBar*>(&widget)) {
        for (QAction* action : bar->actions())
            if (action->isVisible() && action->isEnabled() && !action->text().isEmpty())
                found.append({action->text(), bar->actionGeometry(action), bar->font()});
        return found;
    }
    // Other widgets, such as plain containers, report no text.
    return found;
}

}  // namespace

// The weights add up to 1, so white gives 1 and black gives 0.
double relativeLuminance(const QColor& colour) {
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

// The order of the colours does not matter. Black and white give 1.05 / 0.05 = 21, and two equal
// colours give 1.
double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isLargeText(const QFont& font) {
    // QFontInfo gives the size in pixels even for a font set in points, whose own pixelSize() is
    // -1. At 20 pixels a bold text is large and a regular one is not.
    const int pixels = QFontInfo(font).pixelSize();
    return pixels >= 24 || (font.weight() >= QFont::Bold && pixels >= 19);
}

ContrastSample measureText(const QImage& image, const QRect& rect, const QFont& font) {
    ContrastSample sample;
    sample.rect = rect & image.rect();
    sample.required = isLargeText(font) ? 3.0 : 4.5;
    // Without pixels there is no most common colour to look up below.
    if (sample.rect.isEmpty()) return sample;
    // The background: the most common colour (in bins of 8 levels a channel).
    std::unordered_map<uint32_t, int> bins;
    std::unordered_map<uint32_t, QRgb> example;
    for (int y = sample.rect.top(); y <= sample.rect.bottom(); ++y) {
        for (int x = sample.rect.left(); x <= sample.rect.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Dropping the low 3 bits leaves 5 a channel, packed into a 15-bit key. Pure red
            // becomes 31 << 10 = 31744, and a red of 250 falls in the same bin, so slight shading
            // does not split the background.
            const uint32_t bin = (uint32_t(qRed(pixel)) >> 3) << 10 | (uint32_t(qGreen(pixel)) >> 3) << 5 |
                                 (uint32_t(qBlue(pixel)) >> 3);
            ++bins[bin];
            // emplace keeps the first pixel seen in a bin, so the background is a colour that
            // really occurs in the image and not a rounded one.
            example.emplace(bin, pixel);
        }
    }
    const auto mode = std::max_element(bins.begin(), bins.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    sample.background = QColor(example[mode->first]);
    // The text: the pixels that differ most from it.
    QList<std::pair<double, QRgb>> distinct;
    for (int y = sample.rect.top(); y <= sample.rect.bottom(); ++y)
        for (int x = sample.rect.left(); x <= sample.rect.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            distinct.append({contrastRatio(QColor(pixel), sample.background), pixel});
        }
    // The fourth strongest pixel stands for the text, so up to three stray ones cannot raise the
    // ratio. Averaging would count the blended edges of the glyphs as well. A rect with fewer than
    // four pixels uses its weakest.
    const qsizetype rank = std::min<qsizetype>(3, distinct.size() - 1);
    // The comparison is reversed, so the strongest contrasts come first and the rest need not be
    // sorted.
    std::nth_element(distinct.begin(), distinct.begin() + rank, distinct.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    sample.ratio = distinct[rank].first;
    sample.foreground = QColor(distinct[rank].second);
    return sample;
}

QList<ContrastSample> ContrastReport::failures() const {
    QList<ContrastSample> failing;
    for (const ContrastSample& sample : samples)
        if (!sample.passes()) failing.append(sample);
    return failing;
}

QString ContrastReport::describeFailures() const {
    QStringList lines;
    for (const ContrastSample& s : failures()) {
        // The ratio is rounded to two decimals, so 4.496 is printed as 4.50.
        lines << QStringLiteral("%1: %2 at (%3,%4 %5x%6): text %7 on %8 is %9:1, needs %10:1")
                     .arg(page, s.widget)
                     .arg(s.rect.x())
                     .arg(s.rect.y())
                     .arg(s.rect.width())
                     .arg(s.rect.height())
                     .arg(s.foreground.name(), s.background.name())
                     .arg(s.ratio, 0, 'f', 2)
                     .arg(s.required, 0, 'f', 1);
    }
    return lines.join(QLatin1Char('\n'));
}

ContrastReport auditPage(QWidget& page, const QString& name) {
    ContrastReport report;
    report.page = name;
    // One grab serves all the samples, so they show the same moment, and the saved picture is the
    // one that was measured.
    report.image = page.grab().toImage().convertToFormat(QImage::Format_RGB32);
    report.image.save(artifactsFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
    QList<QWidget*> widgets = page.findChildren<QWidget*>();
    // findChildren leaves out the page itself, which may carry text too.
    widgets.prepend(&page);
    for (QWidget* widget : widgets) {
        // isVisibleTo also accepts a page that is not on screen yet. A child that is a window of
        // its own is not part of the grab.
        if (widget != &page && (!widget->isVisibleTo(&page) || widget->isWindow())) continue;
        if (!widget->isEnabled()) continue;
        for (const Found& text : textsOf(*widget)) {
            const QRect onPage = visibleRect(*widget, page, text.local);
            // A text scrolled away or clipped to a sliver has too few pixels to judge.
            if (onPage.width() < 2 || onPage.height() < 2) continue;
            if (isCovered(*widget, page, onPage)) continue;
            ContrastSample sample = measureText(report.image, onPage, text.font);
            sample.widget = describe(*widget, text.text);
            sample.text = text.text;
            report.samples.append(sample);
        }
    }
    return report;
}

ContrastReport auditMenu(QMenu& menu, const QString& name) {
    ContrastReport report;
    report.page = name;
    report.image = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
    report.image.save(artifactsFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
    // Menu items are actions and not child widgets, so the walk over the widget tree would not
    // find them. A submenu is measured by its title here; its own items need a call of their own.
    for (QAction* action : menu.actions()) {
        if (action->isSeparator() || !action->isVisible() || !action->isEnabled() || action->text().isEmpty())
            continue;
        const QRect item = menu.actionGeometry(action).adjusted(4, 1, -4, -1);
        ContrastSample sample = measureText(report.image, item, menu.font());
        sample.widget = QStringLiteral("QMenu item \"%1\"").arg(action->text());
        sample.text = action->text();
        report.samples.append(sample);
    }
    return report;
}

}  // namespace tolvek::test
