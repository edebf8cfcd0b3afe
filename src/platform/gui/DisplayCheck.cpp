#include "platform/gui/DisplayCheck.h"

#include <xcb/xcb.h>

namespace tolvek {
namespace {

// The value of a Qt option given as "-name value" or "-name=value" (one or
// two dashes), or nothing.
QString optionValue(const QStringList& arguments, const QString& name) {
    QString value;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString argument = arguments[i];
        if (argument == QStringLiteral("--")) break;
        if (argument.startsWith(QStringLiteral("--"))) argument.remove(0, 1);
        if (argument == QLatin1Char('-') + name && i + 1 < arguments.size()) {
            value = arguments[++i];
        } else if (argument.startsWith(QLatin1Char('-') + name + QLatin1Char('='))) {
            value = argument.mid(name.size() + 2);
        }
    }
    return value;
}

}  // namespace

QString displayProblem(const QStringList& arguments, const DisplayVariables& variables) {
    QString platform = optionValue(arguments, QStringLiteral("platform"));
    if (platform.isEmpty()) platform = variables.platform;
    // "xcb:option=…" names the X11 platform with options.
    if (!platform.isEmpty() && platform.section(QLatin1Char(':'), 0, 0) != QStringLiteral("xcb")) return {};

    QString display = optionValue(arguments, QStringLiteral("display"));
    if (display.isEmpty()) display = variables.display;
    // A Wayland session without X: Qt picks its platform from the session.
    if (display.isEmpty() && platform.isEmpty() && !variables.wayland.isEmpty()) return {};
    if (display.isEmpty())
        return QStringLiteral("no display to open the window on: DISPLAY is not set. "
                              "Start Tolvek from a desktop session, or set DISPLAY.");

    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t* connection = xcb_connect(name.constData(), nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed)
        return QStringLiteral("cannot open the display \"%1\": no X server answers there. "
                              "Start Tolvek from a desktop session, or set DISPLAY to a running one.")
            .arg(display);
    return {};
}

}  // namespace tolvek
