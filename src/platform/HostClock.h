#pragma once
// The host clock: one monotonic clock (CLOCK_MONOTONIC) that stands for the
// host time, the capture clock and the system uptime.

#include "MediaTime.h"

#include <cstdint>

namespace tolvek {

// Nanoseconds of the monotonic clock.
int64_t hostTimeNanoseconds();
// Seconds of the monotonic clock (system uptime).
double hostTimeSeconds();
// The monotonic clock as a media time at timescale 1,000,000,000.
MediaTime hostTimeNow();

}  // namespace tolvek
