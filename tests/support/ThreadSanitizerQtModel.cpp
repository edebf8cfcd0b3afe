// The ordering Qt gives between threads, told to ThreadSanitizer. Qt is not
// built with the sanitizer and orders its event queues, thread ends and pool
// with futexes the sanitizer does not see, so a value handed over by a queued
// call would show as a race between its writer and the slot that reads it.
// Linked into every test executable and the program of the --sanitize=thread
// build only (tests/CMakeLists.txt), this file stands in for the Qt entry
// points our code calls (a definition in the executable comes before the
// library's), adds the happens-before edge the real call gives, and calls
// Qt's own:
// - a queued call (invokeMethod, a zero single-shot timer, a queued
//   connection): what its poster did before is ordered before the slot runs,
//   and a blocking call's caller sees what the slot did;
// - a signal: what its sender did before emitting is ordered before the
//   slots it reaches (all emissions of one sender share one edge); the copies
//   of its arguments Qt makes for a queued slot are made out of the
//   sanitizer's sight, since Qt posts them with no edge the sanitizer sees
//   (the slots it calls directly are still watched);
// - QThread::wait and QThreadPool::waitForDone see what the thread or the
//   pool's tasks did; a pool task sees what was done before it was started.
// Nothing else is ordered: a slot that touches what one of our threads writes
// without a lock still races (tests/sanitizers holds such a race).
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <sanitizer/tsan_interface.h>

#include <dlfcn.h>

#include <functional>
#include <utility>

extern "C" {
void AnnotateIgnoreWritesBegin(const char* file, int line);
void AnnotateIgnoreWritesEnd(const char* file, int line);
}

namespace {

// How many QMetaObject::activate calls on this thread are hiding their
// memory accesses (the queued copies of a signal's arguments) right now.
thread_local int hiddenEmissions = 0;

void hideAccesses(int times) {
    for (int i = 0; i < times; ++i) AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
}

void showAccesses(int times) {
    for (int i = 0; i < times; ++i) AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
}

template <typename Function>
Function qtFunction(const char* mangledName) {
    void* symbol = dlsym(RTLD_NEXT, mangledName);
    if (!symbol) qFatal("ThreadSanitizer model of Qt: %s not found", mangledName);
    return reinterpret_cast<Function>(symbol);
}

// Wraps a slot object Qt will call, copy or destroy on another thread. The
// wrapper's address is the edge from whoever made it to every use of it, and
// each use releases it again, so whichever thread drops the last reference
// sees the others' uses. `sender` (a connection's) is acquired as well;
// `done` (a blocking call's) is released once the slot ran.
class OrderedSlot : public QtPrivate::QSlotObjectBase {
public:
    OrderedSlot(QtPrivate::QSlotObjectBase* inner, const void* sender, void* done)
        : QSlotObjectBase(&impl), inner_(inner), sender_(sender), done_(done) {}

private:
    static void impl(int which, QSlotObjectBase* base, QObject* receiver, void** args, bool* ret) {
        __tsan_acquire(base);
        auto* self = static_cast<OrderedSlot*>(base);
        if (self->sender_) __tsan_acquire(const_cast<void*>(self->sender_));
        switch (which) {
            case Destroy:
                self->inner_->destroyIfLastRef();
                delete self;
                return;
            case Call: {
                // A slot called straight from an emission on this thread is
                // our code and watched, whatever the emission hides.
                const int hidden = std::exchange(hiddenEmissions, 0);
                showAccesses(hidden);
                self->inner_->call(receiver, args);
                hideAccesses(hidden);
                hiddenEmissions = hidden;
                if (self->done_) __tsan_release(self->done_);
                break;
            }
            case Compare:
                *ret = self->inner_->compare(args);
                break;
        }
        __tsan_release(base);
    }

    QtPrivate::QSlotObjectBase* inner_;
    const void* sender_;
    void* done_;
};

QtPrivate::QSlotObjectBase* ordered(QtPrivate::QSlotObjectBase* slot, const void* sender = nullptr,
                                    void* done = nullptr) {
    if (!slot) return slot;
    auto* wrapper = new OrderedSlot(slot, sender, done);
    __tsan_release(wrapper);
    return wrapper;
}

}  // namespace

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret) {
    using Real = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
    static const Real real = qtFunction<Real>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    // Only a blocking call outlives the slot's run, so only it names a done
    // edge on this frame.
    char done = 0;
    const bool blocking = type == Qt::BlockingQueuedConnection;
    const bool invoked = real(object, ordered(slot, nullptr, blocking ? &done : nullptr), type, ret);
    if (blocking) __tsan_acquire(&done);
    return invoked;
}

void QTimer::singleShotImpl(int msec, Qt::TimerType timerType, const QObject* receiver,
                            QtPrivate::QSlotObjectBase* slot) {
    using Real = void (*)(int, Qt::TimerType, const QObject*, QtPrivate::QSlotObjectBase*);
    static const Real real =
        qtFunction<Real>("_ZN6QTimer14singleShotImplEiN2Qt9TimerTypeEPK7QObjectPN9QtPrivate15QSlotObjectBaseE");
    real(msec, timerType, receiver, ordered(slot));
}

QMetaObject::Connection QObject::connectImpl(const QObject* sender, void** signal, const QObject* receiver,
                                             void** slotPointer, QtPrivate::QSlotObjectBase* slot,
                                             Qt::ConnectionType type, const int* types,
                                             const QMetaObject* senderMetaObject) {
    using Real = QMetaObject::Connection (*)(const QObject*, void**, const QObject*, void**,
                                             QtPrivate::QSlotObjectBase*, Qt::ConnectionType, const int*,
                                             const QMetaObject*);
    static const Real real = qtFunction<Real>(
        "_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject");
    return real(sender, signal, receiver, slotPointer, ordered(slot, sender), type, types, senderMetaObject);
}

void QMetaObject::activate(QObject* sender, const QMetaObject* metaObject, int localSignalIndex, void** args) {
    using Real = void (*)(QObject*, const QMetaObject*, int, void**);
    static const Real real = qtFunction<Real>("_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    __tsan_release(sender);
    // For a queued slot Qt copies the arguments here, after the release, and
    // posts the copies through its own futex-guarded queue: the slot's reads
    // would race with those copies. Hidden here; the slots this emission
    // calls directly show their accesses again (OrderedSlot).
    ++hiddenEmissions;
    hideAccesses(1);
    real(sender, metaObject, localSignalIndex, args);
    showAccesses(1);
    --hiddenEmissions;
}

void QThread::start(Priority priority) {
    using Real = void (*)(QThread*, Priority);
    static const Real real = qtFunction<Real>("_ZN7QThread5startENS_8PriorityE");
    // finished() is emitted on the thread itself, as its last act.
    QObject::connect(
        this, &QThread::finished, this, [this] { __tsan_release(this); }, Qt::DirectConnection);
    real(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline) {
    using Real = bool (*)(QThread*, QDeadlineTimer);
    static const Real real = qtFunction<Real>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = real(this, deadline);
    if (ended) __tsan_acquire(this);
    return ended;
}

void QThreadPool::start(std::function<void()> task, int priority) {
    using Real = void (*)(QThreadPool*, std::function<void()>, int);
    static const Real real = qtFunction<Real>("_ZN11QThreadPool5startESt8functionIFvvEEi");
    // The pool's own mutex orders a start before the run of its task and a
    // task's end before what waits for the pool: one edge on the pool. The
    // wrapper is read on the pool's thread before that edge can be taken, so
    // its own bytes are written out of the sanitizer's sight.
    QThreadPool* pool = this;
    __tsan_release(pool);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    std::function<void()> ordered = [pool, task = std::move(task)] {
        __tsan_acquire(pool);
        task();
        __tsan_release(pool);
    };
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    real(this, std::move(ordered), priority);
}

bool QThreadPool::waitForDone(int msecs) {
    using Real = bool (*)(QThreadPool*, int);
    static const Real real = qtFunction<Real>("_ZN11QThreadPool11waitForDoneEi");
    const bool done = real(this, msecs);
    if (done) __tsan_acquire(this);
    return done;
}
