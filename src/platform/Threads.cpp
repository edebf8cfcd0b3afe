#include "Threads.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace tolvek {

bool isMainThread() {
    // On Linux the main thread's thread id equals the process id.
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

}  // namespace tolvek
