// QProcess under ThreadSanitizer. Qt starts a child process with
// clone(CLONE_VM | CLONE_VFORK): the child runs on the parent's memory until
// it calls exec. The sanitizer's clone interceptor (clang 14) treats every
// clone as a fork: the child re-attaches the sanitizer's state of the calling
// thread, which with CLONE_VM is the parent's own, and the parent then finds
// it attached already and aborts ("CHECK failed: tsan_rtl.cpp:234" in
// ForkAfter). Every test that starts a program through QProcess died there.
//
// Linked into every test executable of the --sanitize=thread suite only
// (tests/CMakeLists.txt), this definition comes before the interceptor's weak
// `clone` and passes a vfork-style clone on as a plain fork-style one: the
// child gets its own copy of memory, which the interceptor handles as it
// handles fork(). That is the path Qt itself takes where the kernel has no
// pidfd (its child code writes a failed exec or chdir to a pipe, not into
// the parent's memory), so a test sees the same starts, errors and exit codes.
// The parent no longer sleeps until the exec; Qt learns of the exec or of its
// failure through that pipe either way.
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" {

int __interceptor_clone(int (*function)(void*), void* stack, int flags, void* argument, int* parentTid, void* tls,
                        pid_t* childTid);

int clone(int (*function)(void*), void* stack, int flags, void* argument, ...) {
    va_list rest;
    va_start(rest, argument);
    int* parentTid = va_arg(rest, int*);
    void* tls = va_arg(rest, void*);
    pid_t* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    constexpr int sharedUntilExec = CLONE_VM | CLONE_VFORK;
    if ((flags & sharedUntilExec) == sharedUntilExec) flags &= ~sharedUntilExec;
    return __interceptor_clone(function, stack, flags, argument, parentTid, tls, childTid);
}

}  // extern "C"
