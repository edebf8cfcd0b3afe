#pragma once

namespace tolvek {

// True on the process's main thread (the thread that runs main() and the GUI).
bool isMainThread();

}  // namespace tolvek
