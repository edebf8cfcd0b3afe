#pragma once
// Whether the display the program's window goes to can be opened, asked
// before the application object exists: Qt itself ends the process with an
// abort (and a core file) when it cannot open its display, which tells a
// user nothing.
//
// Only the X11 platform is checked (the one Qt picks on this system unless
// told otherwise): with -platform or QT_QPA_PLATFORM naming another one
// (offscreen, vnc, wayland, …), or with only a Wayland session to go by,
// Qt is left to judge.

#include <QString>
#include <QStringList>

namespace tolvek {

// Empty when the display can be opened (or is not ours to check); else one
// sentence for the user, without the program's name.
// `arguments` are the program's own (argv); the variables are the values of
// QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY.
struct DisplayVariables {
    QString platform;
    QString display;
    QString wayland;
};
QString displayProblem(const QStringList& arguments, const DisplayVariables& variables);

}  // namespace tolvek
