#pragma once
// What a person reads, checked as pixels: a page is rendered, every visible
// text-bearing widget on it is found (labels, buttons, fields, boxes, text
// views, menu items, and widgets that paint text of their own), and the text
// colour painted on screen is measured against the colour painted behind it.
// WCAG AA: 4.5:1 for body text, 3:1 for large text (24 px, or 18.66 px bold).
//
// Text that cannot be used (a disabled widget) and text that something else
// lies over (a backdrop, the lock screen) is not checked, as WCAG excludes
// it. Main thread.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

class QMenu;
class QWidget;

namespace tolvek::test {

struct ContrastSample {
    QString widget;  // class, object name and the text, to name it in a failure
    QString text;
    QRect rect;      // on the page
    QColor foreground, background;
    double ratio = 0;
    double required = 4.5;
    bool passes() const { return ratio >= required; }
};

struct ContrastReport {
    QString page;
    QImage image;
    QList<ContrastSample> samples;
    QList<ContrastSample> failures() const;
    // One line per failing widget, for the test's message.
    QString describeFailures() const;
};

// The WCAG relative luminance and contrast ratio of two opaque colours.
double relativeLuminance(const QColor& colour);
double contrastRatio(const QColor& a, const QColor& b);
// Whether a font counts as large text.
bool isLargeText(const QFont& font);

// Measures the text in `rect` of `image`: the most common colour there is
// the background; the text colour is the one that stands out most from it
// (the fourth most distinct pixel, so that a stray pixel does not count).
ContrastSample measureText(const QImage& image, const QRect& rect, const QFont& font);

// Renders `page` (a top-level widget), keeps the image as
// <build>/artifacts/contrast/<name>.png and checks every visible text on it.
ContrastReport auditPage(QWidget& page, const QString& name);
// The same for an open menu: each item's title.
ContrastReport auditMenu(QMenu& menu, const QString& name);

}  // namespace tolvek::test
