// The program entry: one application object and the main window.
#include "eos/OSCDiscoveryManager.h"
#include "inputs/NetworkInputSupport.h"
#include "inputs/OMTRuntime.h"
#include "model/ConsoleDiscoverySource.h"

#include <QApplication>
#include <QMainWindow>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the program quits as from the menu.
void quitOnTerminationSignals(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        [[maybe_unused]] auto got = ::read(signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // The OMT library is told its storage folder through the environment; set
    // it while this is the only thread (the outcome is kept for the load).
    tolvek::inputs::OMTRuntime::prepareStorage();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvek"));
    QApplication::setOrganizationName(QStringLiteral("Tolvek"));
    quitOnTerminationSignals(app);

    // Console discovery is one shared instance, created on first use; the
    // settings subscribe to it through the model's discovery source.
    tolvek::ConsoleDiscoverySource::setSharedProvider(
        []() -> tolvek::ConsoleDiscoverySource& { return tolvek::eos::OSCDiscoveryManager::shared(); });

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tolvek"));
    window.resize(1280, 800);
    window.show();
    const int status = app.exec();
    // Network input capture threads end within one capture timeout.
    tolvek::inputs::waitForCaptureThreads();
    return status;
}
