#pragma once
// The program's one appearance: dark, whatever the desktop's theme is. The
// Fusion style over a dark palette, so the window, its menus, its dialogs and
// its alerts all draw light text on dark surfaces.
//
// Main thread, after the application object exists and before any window is
// shown.

class QApplication;
class QPalette;

namespace tolvek::app {

// The palette every widget of the program starts from.
QPalette darkPalette();

// Sets the style and the palette of the whole application.
void applyDarkAppearance(QApplication& application);

}  // namespace tolvek::app
