/*
 * Builds one fixed set of colours and lays it over the whole application. The active and inactive
 * groups are filled alike in a loop, then the disabled group gets dimmer colours for a smaller set
 * of roles. No state is kept, so each call of darkPalette gives the same colours.
 */
#include "app/DarkAppearance.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace tolvek::app {

QPalette darkPalette() {
    const QColor window(28, 28, 30);
    const QColor base(18, 18, 20);
    const QColor button(44, 44, 46);
    const QColor text(255, 255, 255);
    const QColor secondaryText(174, 174, 178);
    const QColor accent(10, 132, 255);

    QPalette palette;
    // Both groups get the same colours, so a window does not change its look when it loses the
    // focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        // Alternate rows take the window's grey (28), a little lighter than the base (18), which
        // sets them apart in lists.
        palette.setColor(group, QPalette::AlternateBase, window);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::PlaceholderText, secondaryText);
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, QColor(255, 69, 58));
        palette.setColor(group, QPalette::Highlight, accent);
        palette.setColor(group, QPalette::HighlightedText, text);
        palette.setColor(group, QPalette::Link, QColor(100, 170, 255));
        palette.setColor(group, QPalette::LinkVisited, QColor(191, 90, 242));
        palette.setColor(group, QPalette::ToolTipBase, button);
        palette.setColor(group, QPalette::ToolTipText, text);
        // The five bevel shades must keep falling from Light (72) to Shadow (0), as styles draw
        // raised and sunken edges from them.
        palette.setColor(group, QPalette::Light, QColor(72, 72, 74));
        palette.setColor(group, QPalette::Midlight, QColor(58, 58, 60));
        palette.setColor(group, QPalette::Mid, QColor(44, 44, 46));
        palette.setColor(group, QPalette::Dark, QColor(10, 10, 12));
        palette.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
    }
    // Controls that do not react stay readable, but plainly set back.
    palette.setColor(QPalette::Disabled, QPalette::Window, window);
    palette.setColor(QPalette::Disabled, QPalette::Base, base);
    // Between the window (28) and a live button (44), so a disabled button still shows as a shape.
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(36, 36, 38));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(142, 142, 147));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(142, 142, 147));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(142, 142, 147));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(58, 58, 60));
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, QColor(142, 142, 147));
    return palette;
}

void applyDarkAppearance(QApplication& application) {
    // create() gives null when the style is not available; the current style then stays and only
    // the palette changes. The style goes first because Qt may reset the palette when the style
    // changes.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    application.setPalette(darkPalette());
}

}  // namespace tolvek::app
