// The program entry: the application object, the object graph, the menu bar
// and the main window.
#include "app/CatalystAppCommands.h"
#include "app/ScenePhaseHandler.h"
#include "app/StartupWiring.h"
#include "app/TerminationSignals.h"
#include "app/TolvekApp.h"
#include "inputs/NetworkInputSupport.h"
#include "inputs/OMTRuntime.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <QWindow>

#include <cstdio>

int main(int argc, char** argv) {
    // The OMT library is told its storage folder through the environment; set
    // it while this is the only thread (the outcome is kept for the load).
    tolvek::inputs::OMTRuntime::prepareStorage();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvek"));
    QApplication::setOrganizationName(QStringLiteral("Tolvek"));
    // Lines to standard output reach a pipe at once.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    tolvek::app::quitOnTerminationSignals(app);

    int status = 0;
    {
        tolvek::app::TolvekApp tolvek;

        // The main window (its content comes with the main window itself).
        QMainWindow window;
        window.setWindowTitle(QStringLiteral("Tolvek"));
        window.resize(1280, 800);
        tolvek::app::CatalystAppCommands commands(tolvek.commandBridge(), tolvek.updaterBridge(), *window.menuBar());
        window.show();
        QTimer::singleShot(0, &window, [&tolvek] { tolvek::app::wireServicesAtFirstAppearance(tolvek); });

        // Scene phases: the application's state, and the window minimised or
        // hidden as the background. The wiring above stands in for the first
        // active phase.
        tolvek::app::ScenePhaseHandler phases(tolvek);
        auto currentPhase = [&window] {
            using tolvek::app::ScenePhase;
            if (window.isMinimized() || !window.isVisible()) return ScenePhase::background;
            switch (QGuiApplication::applicationState()) {
                case Qt::ApplicationActive:
                    return ScenePhase::active;
                case Qt::ApplicationInactive:
                    return ScenePhase::inactive;
                default:
                    return ScenePhase::background;
            }
        };
        phases.setInitialPhase(tolvek::app::ScenePhase::active);
        QObject::connect(&app, &QGuiApplication::applicationStateChanged, &window,
                         [&phases, currentPhase] { phases.handleScenePhaseChange(currentPhase()); });
        if (QWindow* handle = window.windowHandle()) {
            QObject::connect(handle, &QWindow::visibilityChanged, &window,
                             [&phases, currentPhase] { phases.handleScenePhaseChange(currentPhase()); });
        }

        status = QApplication::exec();
        tolvek.finishRecordingBeforeQuit();
        // The window goes first, then the object graph in reverse order.
    }
    // Network input capture threads end within one capture timeout.
    tolvek::inputs::waitForCaptureThreads();
    std::printf("Tolvek: stopped\n");
    return status;
}
