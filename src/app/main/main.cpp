// The program entry: the application object, the object graph, the menu bar
// and the main window.
#include "app/CatalystAppCommands.h"
#include "app/CatalystContentView.h"
#include "app/DarkAppearance.h"
#include "app/TerminationSignals.h"
#include "app/TolvekApp.h"
#include "inputs/NetworkInputSupport.h"
#include "inputs/OMTRuntime.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    // The OMT library is told its storage folder through the environment; set
    // it while this is the only thread (the outcome is kept for the load).
    tolvek::inputs::OMTRuntime::prepareStorage();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvek"));
    QApplication::setOrganizationName(QStringLiteral("Tolvek"));
    tolvek::app::applyDarkAppearance(app);
    // Lines to standard output reach a pipe at once.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    tolvek::app::quitOnTerminationSignals(app);

    int status = 0;
    {
        tolvek::app::TolvekApp tolvek;

        // The main window: its content is the permission gate, the recording
        // surface and the overlays; the start-up wiring runs when the
        // recording surface first comes into view, and the content follows
        // the scene phases (minimised or hidden is the background).
        QMainWindow window;
        window.setWindowTitle(QStringLiteral("Tolvek"));
        window.resize(1280, 800);
        auto* content = new tolvek::app::CatalystContentView(tolvek);
        window.setCentralWidget(content);
        tolvek::app::CatalystAppCommands commands(tolvek.commandBridge(), tolvek.updaterBridge(), *window.menuBar());
        window.show();
        QTimer::singleShot(0, content, [content] { content->handleScenePhaseChange(content->currentScenePhase()); });

        status = QApplication::exec();
        tolvek.finishRecordingBeforeQuit();
        // The window goes first, then the object graph in reverse order.
    }
    // Network input capture threads end within one capture timeout.
    tolvek::inputs::waitForCaptureThreads();
    std::printf("Tolvek: stopped\n");
    return status;
}
