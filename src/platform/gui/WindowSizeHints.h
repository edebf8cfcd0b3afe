#pragma once
// The X11 size hints of a top-level window (WM_NORMAL_HINTS, ICCCM 4.1.2.3)
// beyond what Qt sets: the aspect ratio the window manager keeps while the
// user resizes. Qt writes the property anew whenever it changes the window's
// geometry or size limits, keeping none of these fields, so an owner applies
// them again after such a change.
//
// On a display that is not X11 (Wayland, offscreen) there are no such hints:
// the calls do nothing and report false. Main thread.

#include <QSize>

#include <optional>

class QWindow;

namespace tolvek {

struct WindowAspectHint {
    QSize ratio;         // width : height of the area the ratio holds for
    int baseHeight = 0;  // height above that area (a menu bar), not counted
};

// Keeps the window's size at `ratio` after `baseHeight` is taken off its
// height. True when the hint was written.
bool setWindowAspectHint(QWindow& window, WindowAspectHint hint);

// The hint as the window's property holds it now; none without one.
std::optional<WindowAspectHint> windowAspectHint(QWindow& window);

}  // namespace tolvek
