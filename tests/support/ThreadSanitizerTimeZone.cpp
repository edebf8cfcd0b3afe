// The C library's time zone, told to ThreadSanitizer. While TZ is unset,
// every tzset() (and every mktime() and localtime(), which run it) frees the
// zone name it saved last time and saves a fresh copy, under a lock inside the
// C library the sanitizer does not see. Our log lines read the local time on
// their own threads while Qt converts dates on the main thread, so the
// sanitizer took that free and that copy for a race between the two.
//
// Linked into every test executable and the program of the --sanitize=thread
// build only (tests/CMakeLists.txt), these definitions come before the C
// library's for every caller, ours and the libraries', and run the C
// library's own (through the sanitizer's interceptor where it has one) under
// one lock the sanitizer sees. localtime_r() is among them: the first call
// in a process saves the zone name as tzset() does.
#include <dlfcn.h>

#include <ctime>
#include <mutex>

extern "C" {
time_t __interceptor_mktime(struct tm* time);
struct tm* __interceptor_localtime(const time_t* time);
struct tm* __interceptor_localtime_r(const time_t* time, struct tm* result);
}

namespace {

std::mutex zoneLock;

}  // namespace

extern "C" {

void tzset() {
    using Real = void (*)();
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tzset"));
    std::lock_guard lock(zoneLock);
    real();
}

time_t mktime(struct tm* time) {
    std::lock_guard lock(zoneLock);
    return __interceptor_mktime(time);
}

struct tm* localtime(const time_t* time) {
    std::lock_guard lock(zoneLock);
    return __interceptor_localtime(time);
}

struct tm* localtime_r(const time_t* time, struct tm* result) {
    std::lock_guard lock(zoneLock);
    return __interceptor_localtime_r(time, result);
}

}  // extern "C"
