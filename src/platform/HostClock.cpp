/*
 * Reads CLOCK_MONOTONIC in one place, as integer nanoseconds, from which the floating-point
 * seconds and the MediaTime are both derived.
 */
#include "HostClock.h"

#include <time.h>

namespace tolvek {

int64_t hostTimeNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double hostTimeSeconds() { return static_cast<double>(hostTimeNanoseconds()) / 1e9; }

MediaTime hostTimeNow() { return MediaTime(hostTimeNanoseconds(), 1'000'000'000); }

}  // namespace tolvek
