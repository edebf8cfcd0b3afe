/*
 * Flattens text into one line that a label shows literally.
 */
#include "views/settings/NetworkTextLine.h"

#include <QLabel>

namespace tolvek::views::settings {

QString networkTextLine(const QString& text) {
    QString line;
    line.reserve(text.size());
    for (const QChar c : text) {
        const ushort code = c.unicode();
        // Tested before the category, because tab, line feed and 0x85 are control characters too
        // and would otherwise vanish and join words. Characters are replaced one by one, so a CR
        // LF pair gives two spaces.
        const bool spaceLike = code == u'\t' || code == u'\n' || code == u'\r' || code == 0x0B || code == 0x0C ||
                               code == 0x85 || code == 0x2028 || code == 0x2029;
        if (spaceLike) {
            line.append(QLatin1Char(' '));
        } else if (c.category() != QChar::Other_Control) {
            line.append(c);
        }
    }
    return line;
}

void setNetworkText(QLabel& label, const QString& text) {
    label.setTextFormat(Qt::PlainText);
    label.setText(networkTextLine(text));
}

}  // namespace tolvek::views::settings
