#pragma once
// The updater's dialogs: the answer of a check, the offer to install an
// update, the outcome of an install. Each is window-modal to nothing
// (non-blocking, shown with open()), named for tests ("tolvekUpdaterDialog")
// and deletes itself when closed.
//
// Thread: main thread.

#include <QString>

#include <functional>

namespace tolvek::plugin {

inline constexpr char kUpdaterDialogName[] = "tolvekUpdaterDialog";

// "Tolvek is up to date." and the like: one message with an OK button.
void showUpdaterMessage(const QString& title, const QString& text, bool warning);

// The offer: Install or Not Now, and whether to check at every start.
// answer(install, checkAtStart) runs once, when the dialog closes.
void offerUpdate(const QString& version, bool checkAtStart, std::function<void(bool install, bool checkAtStart)> answer);

}  // namespace tolvek::plugin
