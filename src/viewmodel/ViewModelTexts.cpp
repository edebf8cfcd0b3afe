/*
 * Builds the version line from the application's version, and filters log text one UTF-16 unit at
 * a time, so its length stays the same.
 */
#include "viewmodel/ViewModelTexts.h"

#include <QCoreApplication>

namespace tolvek::viewmodel {

QString overlayAppVersionLine() {
    QString version = QCoreApplication::applicationVersion();
    // An empty version gives "Tolvek 0.1.0".
    if (version.isEmpty()) version = QStringLiteral("0.1.0");
    return QStringLiteral("Tolvek ") + version;
}

QString loggableText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const auto category = c.category();
        // Invisible format characters count too, for example a zero-width joiner.
        const bool control = category == QChar::Other_Control || category == QChar::Separator_Line ||
                             category == QChar::Separator_Paragraph || category == QChar::Other_Format;
        out.append(control ? QChar(u' ') : c);
    }
    return out;
}

}  // namespace tolvek::viewmodel
