#pragma once
// Test seam of the user debug log: tests point the log at a folder of their
// own (through XDG_DOCUMENTS_DIR) and need the once-per-process location to be
// resolved again.

#include <functional>

namespace tolvek::testhooks {

// Waits for every queued line, then forgets the resolved file location, so the
// next log call or query resolves it again from the environment of that time.
void resetUserDebugLogLocation();

// Stops the log queue until the returned function is called (once), so that a
// test can fill the queue.
std::function<void()> holdUserDebugLogQueue();

}  // namespace tolvek::testhooks
