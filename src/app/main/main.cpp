// The program entry: the command line, the single-instance channel, the
// application object, the object graph, the menu bar and the main window.
#include "app/CatalystAppCommands.h"
#include "app/CatalystContentView.h"
#include "app/DarkAppearance.h"
#include "app/CommandLine.h"
#include "app/SavedFilesNotice.h"
#include "app/SingleInstance.h"
#include "app/StartupReport.h"
#include "app/TerminationSignals.h"
#include "app/TolvekApp.h"
#include "inputs/NetworkInputSupport.h"
#include "inputs/OMTRuntime.h"
#include "platform/AppPaths.h"
#include "platform/gui/DisplayCheck.h"
#include "platform/StandardOutput.h"
#include "uploads/DropboxAccount.h"
#include "uploads/StorageUploadCoordinator.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <optional>

namespace {

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Help, version or a usage error: printed, and the exit status; none to run.
std::optional<int> answerWithoutRunning(const tolvek::app::CommandLine& line) {
    using Action = tolvek::app::CommandLine::Action;
    if (line.action == Action::help || line.action == Action::version) {
        std::fputs(line.text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (line.action == Action::error) {
        std::fputs(line.text.toLocal8Bit().constData(), stderr);
        return 2;
    }
    return std::nullopt;
}

// The developer log of this start; the previous start's is kept beside it.
QString developerLogPath() {
    const QString folder = tolvek::AppPaths::state();
    if (folder.isEmpty()) return {};
    const QString path = folder + QStringLiteral("/tolvek.log");
    QFile::remove(path + QStringLiteral(".1"));
    QFile::rename(path, path + QStringLiteral(".1"));
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    // --help and --version need no display and open nothing. Qt's own
    // options (-platform …) are known only to the application object, so
    // an unknown option is judged again once that exists.
    tolvek::app::CommandLine line = tolvek::app::parseCommandLine(argumentsOf(argc, argv));
    if (line.action != tolvek::app::CommandLine::Action::error)
        if (auto status = answerWithoutRunning(line)) return *status;

    // Without a display Qt would end the process with an abort: say why and
    // stop instead. An option unknown to us is then reported as unknown (Qt's
    // own options need a display too).
    const QString noDisplay =
        tolvek::displayProblem(argumentsOf(argc, argv), {qEnvironmentVariable("QT_QPA_PLATFORM"),
                                                         qEnvironmentVariable("DISPLAY"),
                                                         qEnvironmentVariable("WAYLAND_DISPLAY")});
    if (!noDisplay.isEmpty()) {
        if (auto status = answerWithoutRunning(line)) return *status;
        std::fprintf(stderr, "tolvek: %s\n", noDisplay.toLocal8Bit().constData());
        return 1;
    }

    // The OMT library is told its storage folder through the environment; set
    // it while this is the only thread (the outcome is kept for the load).
    tolvek::inputs::OMTRuntime::prepareStorage();
    // Qt's start-up messages wait until it is known where they go.
    tolvek::holdQtMessages();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvek"));
    QApplication::setOrganizationName(QStringLiteral("Tolvek"));
    tolvek::app::applyDarkAppearance(app);
    QApplication::setApplicationVersion(tolvek::app::versionLine().section(QLatin1Char(' '), 1));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tolvek.Tolvek"));
    if (line.action == tolvek::app::CommandLine::Action::error) {
        line = tolvek::app::parseCommandLine(QCoreApplication::arguments());
        if (auto status = answerWithoutRunning(line)) {
            tolvek::releaseQtMessages();
            return *status;
        }
    }
    // Lines to standard output reach a pipe at once.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // One program per settings folder: a later start hands its URLs over.
    tolvek::app::SingleInstance instance(
        {}, tolvek::app::SingleInstance::keyForSettingsFolder(tolvek::AppPaths::config()));
    const auto role = instance.claim(line.urls, line.linkDropbox);
    if (role != tolvek::app::SingleInstance::Role::primary && role != tolvek::app::SingleInstance::Role::unavailable)
        tolvek::releaseQtMessages();
    switch (role) {
        case tolvek::app::SingleInstance::Role::handedOver:
            tolvek::printUserLine(line.urls.isEmpty() && !line.linkDropbox
                                      ? QStringLiteral("Tolvek is already running: its window comes to the front.")
                                      : QStringLiteral("Tolvek is already running: the request was handed to it."));
            return 0;
        case tolvek::app::SingleInstance::Role::failed:
            std::fprintf(stderr, "tolvek: %s\n", instance.errorText().toLocal8Bit().constData());
            return 1;
        case tolvek::app::SingleInstance::Role::unavailable:
            std::fprintf(stderr, "tolvek: %s; a second start will not find this one\n",
                         instance.errorText().toLocal8Bit().constData());
            break;
        case tolvek::app::SingleInstance::Role::primary:
            break;
    }

    QString logFile;
    if (!line.verbose) {
        logFile = developerLogPath();
        if (logFile.isEmpty() || !tolvek::routeDeveloperOutput(logFile)) logFile.clear();
    }
    if (logFile.isEmpty()) tolvek::releaseQtMessages();
    tolvek::app::quitOnTerminationSignals(app);

    int status = 0;
    {
        tolvek::app::AppEnvironment environment;
        environment.syntheticCameraFile = line.testCameraFile;
        environment.syntheticCameraSize = line.testCameraSize;
        tolvek::app::TolvekApp tolvek(std::move(environment));

        // The main window: its content is the permission gate, the recording
        // surface and the overlays; the start-up wiring runs when the
        // recording surface first comes into view, and the content follows
        // the scene phases (minimised or hidden is the background).
        QMainWindow window;
        window.setWindowTitle(QStringLiteral("Tolvek"));
        window.resize(1280, 800);
        auto* content = new tolvek::app::CatalystContentView(tolvek);
        window.setCentralWidget(content);
        new tolvek::app::SavedFilesNotice(content);
        tolvek::app::CatalystAppCommands commands(tolvek.commandBridge(), tolvek.updaterBridge(), *window.menuBar());
        window.show();
        QTimer::singleShot(0, content, [content] { content->handleScenePhaseChange(content->currentScenePhase()); });

        // Every URL the program is opened with goes to the Dropbox link's
        // redirect handling (the answer is not used).
        auto& uploads = tolvek.storageUploadCoordinator();
        auto open = [&uploads](const QString& url) {
            // The URL may carry an authorisation code: only its scheme is logged.
            tolvek::printLineToStandardOutput(
                QStringLiteral("Tolvek: opened with a %1: link").arg(QUrl(url).scheme()));
            uploads.handleRedirectURL(url);
        };
        QObject::connect(&instance, &tolvek::app::SingleInstance::urlOpened, &uploads, open);
        QObject::connect(&instance, &tolvek::app::SingleInstance::activationRequested, &window, [&window] {
            if (window.isMinimized()) window.showNormal();
            window.raise();
            window.activateWindow();
        });
        auto linkDropbox = [&uploads] {
            const auto address = uploads.dropboxAccount().beginAuthorization();
            if (!address) return;
            const QString text = address->toString(QUrl::FullyEncoded);
            tolvek::printUserLine(QStringLiteral("Dropbox: finish the sign-in in the browser: ") + text);
            if (!QProcess::startDetached(QStringLiteral("xdg-open"), {text}))
                tolvek::printUserLine(QStringLiteral("Dropbox: no browser could be opened (xdg-open); open the address above."));
        };
        QObject::connect(&instance, &tolvek::app::SingleInstance::dropboxLinkRequested, &uploads, linkDropbox);
        QObject::connect(&uploads.dropboxAccount(), &tolvek::DropboxAccount::accountDisplayNameChanged, &uploads,
                         [&uploads] {
                             if (auto name = uploads.dropboxAccount().accountDisplayName())
                                 tolvek::printUserLine(QStringLiteral("Dropbox: linked to the account of ") + *name);
                         });
        QTimer::singleShot(0, &uploads, [open, linkDropbox, urls = line.urls, link = line.linkDropbox] {
            for (const QString& url : urls) open(url);
            if (link) linkDropbox();
        });
        tolvek::app::printStartupReportWhenReady(tolvek, logFile);

        status = QApplication::exec();
        tolvek.finishRecordingBeforeQuit();
        // The window goes first, then the object graph in reverse order.
    }
    // Network input capture threads end within one capture timeout.
    tolvek::inputs::waitForCaptureThreads();
    tolvek::printUserLine(QStringLiteral("Tolvek: stopped"));
    return status;
}
