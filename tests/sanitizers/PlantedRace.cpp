// Data races the ThreadSanitizer suite must keep reporting, each between one
// of our threads and code reached through Qt, with nothing ordering them:
// - "timer-slot": a std::thread and a QTimer slot on the event loop both
//   increment one int (the flag between them is relaxed, which orders
//   nothing). It stands for every race between one of our threads and code
//   the event loop runs (a slot, a timer, a queued call); a suppression that
//   matches any frame inside Qt hides it.
// - "direct-slot": a std::thread emits one of our signals, whose directly
//   connected slot increments an int the main thread increments too. The
//   suite's model of Qt hides the argument copies an emission makes; it must
//   not hide the slots the emission calls.
#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstring>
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

int raceTimerSlot() {
    std::thread ours(incrementOnOurThread);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, QCoreApplication::instance(), [] { incrementInTimerSlot(); });
    timer.start(1);
    const int status = QCoreApplication::exec();
    ours.join();
    return status;
}

class Emitter : public QObject {
    Q_OBJECT

signals:
    void changed(int value);
};

int total = 0;

[[gnu::noinline]] void incrementInDirectSlot(int value) { total += value; }

[[gnu::noinline]] void incrementOnMainThread() { ++total; }

int raceDirectSlot() {
    Emitter emitter;
    QObject::connect(&emitter, &Emitter::changed, &emitter, [](int value) { incrementInDirectSlot(value); },
                     Qt::DirectConnection);
    std::thread ours([&emitter] { emit emitter.changed(2); });
    incrementOnMainThread();
    ours.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "direct-slot") == 0) return raceDirectSlot();
    return raceTimerSlot();
}

#include "PlantedRace.moc"
