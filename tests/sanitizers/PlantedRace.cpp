// A data race the ThreadSanitizer suite must keep reporting: a std::thread
// and a QTimer slot on the event loop both increment one int, with nothing
// ordering them (the flag between them is relaxed, which orders nothing).
// It stands for every race between one of our threads and code the event loop
// runs (a slot, a timer, a queued call); a suppression that matches any frame
// inside Qt hides it.
#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

int counter = 0;
std::atomic<bool> threadWrote{false};

[[gnu::noinline]] void incrementOnOurThread() {
    ++counter;
    threadWrote.store(true, std::memory_order_relaxed);
}

[[gnu::noinline]] void incrementInTimerSlot() {
    if (!threadWrote.load(std::memory_order_relaxed)) return;
    ++counter;
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::thread ours(incrementOnOurThread);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &app, [] { incrementInTimerSlot(); });
    timer.start(1);
    const int status = app.exec();
    ours.join();
    return status;
}
