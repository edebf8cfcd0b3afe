/*
 * Collects what the running program is doing into a plain struct, turns that into text lines and
 * prints them once. The formatting works from the struct alone, so it can be called without an
 * app. Printing waits for signals from the capture inputs, the OSC listener and the web server,
 * with a timer as fallback; these triggers share one flag, and the first to get through prints.
 * The facts are gathered at that moment, not when the wait begins.
 */
#include "app/StartupReport.h"

#include "app/CommandLine.h"
#include "app/TolvekApp.h"
#include "capture/CaptureCoordinating.h"
#include "capture/MediaFolders.h"
#include "media/CaptureDevices.h"
#include "model/OSCSettings.h"
#include "platform/DefaultsStore.h"
#include "platform/LanAddress.h"
#include "platform/StandardOutput.h"
#include "remote/OSCUdpManager.h"
#include "remote/WebInterfaceServer.h"
#include "viewmodel/CaptureInputs.h"
#include "viewmodel/StreamingControl.h"
#include "viewmodel/ViewModelParts.h"

#include <QDir>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace tolvek::app {

namespace {

// Gives an empty name both when nothing is selected and when the selected id is no longer in the
// list; the report shows either as "none".
QString nameOf(const QList<CaptureInputDeviceOption>& options, const std::optional<QString>& id) {
    if (!id) return {};
    for (const auto& option : options)
        if (option.id == *id) return option.name;
    return {};
}

StartupFacts gather(TolvekApp& app, const QString& logFile) {
    StartupFacts facts;
    facts.settingsFile = app.defaults().filePath();
    const QString base = capture::mediaBaseDirectory();
    facts.recordingsFolder = base + QLatin1Char('/') + capture::mediaKindFolderName(capture::MediaKind::movie);
    facts.photosFolder = base + QLatin1Char('/') + capture::mediaKindFolderName(capture::MediaKind::photo);
    facts.logFile = logFile;
    // The port is taken from the listener, not from the settings, so a port that is configured but
    // not open is not reported.
    facts.oscPort = app.oscUdpManager().isListening() ? app.oscUdpManager().listeningPort() : std::nullopt;
    const auto lanAddress =
        lan::preferredLANIPv4Address(lan::interfaceAddresses(), RTSPAddressSelectionContext{},
                                     lan::defaultRouteInterfaceName());
    // Without a usable LAN address the report falls back to loopback, which is reachable from this
    // computer only.
    facts.host = lanAddress.value_or(QStringLiteral("127.0.0.1"));
    if (app.webInterfaceServer().isRunning()) facts.webPort = app.webInterfaceServer().port();
    auto& vm = app.viewModel();
    // Needs both the switch and a non-empty URL; otherwise rtspURL stays unset and the line reads
    // "off".
    if (vm.streaming().rtspEnabled()) {
        const QString url = vm.captureCoordinator().rtspStreamURL();
        if (!url.isEmpty()) facts.rtspURL = url;
    }
    facts.camera =
        nameOf(vm.captureInputs().availableVideoInputOptions(), vm.captureInputs().selectedVideoInputOptionID());
    facts.cameraIsTestPattern =
        vm.captureInputs().selectedVideoInputOptionID().value_or(QString()) == QLatin1String(media::kSyntheticCameraId);
    facts.microphone =
        nameOf(vm.captureInputs().availableAudioInputOptions(), vm.captureInputs().selectedAudioInputOptionID());
    return facts;
}

}  // namespace

QString homeRelativePath(QString path) {
    const QString h = QDir::homePath();
    // The added slash keeps the match to whole folder names: with the home /home/ana,
    // /home/ana/Videos becomes ~/Videos, while /home/anabel/Videos stays as it is. The home folder
    // itself, without a trailing slash, is also left alone.
    if (!h.isEmpty() && h != QLatin1String("/") && path.startsWith(h + QLatin1Char('/')))
        path.replace(0, h.size(), QStringLiteral("~"));
    return path;
}

QStringList startupReportLines(const StartupFacts& f) {
    const QString off = QStringLiteral("off (Settings > OSC Commands)");
    QStringList lines;
    lines << versionLine() + QStringLiteral(" is running.");
    lines << QStringLiteral("  Settings:    ") + homeRelativePath(f.settingsFile);
    lines << QStringLiteral("  Recordings:  ") + homeRelativePath(f.recordingsFolder);
    lines << QStringLiteral("  Photos:      ") + homeRelativePath(f.photosFolder);
    lines << QStringLiteral("  OSC control: ") +
                 (f.oscPort ? QStringLiteral("UDP %1:%2").arg(f.host).arg(*f.oscPort) : off);
    lines << QStringLiteral("  Web remote:  ") +
                 (f.webPort ? QStringLiteral("http://%1:%2/").arg(f.host).arg(*f.webPort) : off);
    lines << QStringLiteral("  RTSP status: ") + (f.rtspURL ? *f.rtspURL : QStringLiteral("off"));
    lines << QStringLiteral("  Camera:      ") + (f.camera.isEmpty() ? QStringLiteral("none") : f.camera);
    lines << QStringLiteral("  Microphone:  ") + (f.microphone.isEmpty() ? QStringLiteral("none") : f.microphone);
    if (!f.logFile.isEmpty())
        lines << QStringLiteral("  Log:         ") + homeRelativePath(f.logFile) + QStringLiteral(" (--verbose shows it here)");
    if (f.cameraIsTestPattern)
        lines << QStringLiteral("No camera was found: the test pattern stands in. Plug in a camera and pick it in "
                                "the camera controls.");
    lines << QStringLiteral("Quit: close the window (a recording is finished first), or press Ctrl+C here.");
    return lines;
}

void printStartupReportWhenReady(TolvekApp& app, const QString& logFile) {
    auto& vm = app.viewModel();
    // Shared by the copies of the print lambda held by the connections and timers, so they all see
    // the same flag.
    auto printed = std::make_shared<bool>(false);
    QPointer<viewmodel::ViewModelParts> model(&vm);
    auto print = [&app, model, printed, logFile] {
        // Several signals may each queue a print before the first one runs; the flag lets only one
        // through. The model is checked before app is used to gather the facts.
        if (*printed || !model) return;
        *printed = true;
        for (const QString& line : startupReportLines(gather(app, logFile))) printUserLine(line);
    };
    // Ready: the session has reported its inputs and the listeners that are
    // switched on listen (or a few seconds passed: then it says what is).
    auto whenReady = [&app, model, print] {
        // The signals may arrive in any order, so every condition is tested again each time. A
        // listener that is switched off is not waited for.
        if (!model || !model->captureInputs().selectedVideoInputOptionID()) return;
        const auto& settings = app.oscSettings();
        if (settings.oscControlEnabled() && !app.oscUdpManager().isListening()) return;
        if (settings.webInterfaceEnabled() && !app.webInterfaceServer().isRunning()) return;
        // Printing is put off to the event loop, so the other handlers of the current signal
        // finish before the facts are read.
        QTimer::singleShot(0, model, print);
    };
    QObject::connect(&vm.captureInputs(), &viewmodel::CaptureInputs::selectedVideoInputOptionIDChanged, &vm, whenReady);
    QObject::connect(&app.oscUdpManager(), &remote::OSCUdpManager::isListeningChanged, &vm, whenReady);
    QObject::connect(&app.webInterfaceServer(), &remote::WebInterfaceServer::isRunningChanged, &vm, whenReady);
    // Covers the case where everything was ready before the connections were made and no further
    // signal comes.
    whenReady();
    // After ten seconds the report is printed whatever is still missing. With vm as context, the
    // timer does nothing once vm is gone.
    QTimer::singleShot(std::chrono::seconds(10), &vm, print);
}

}  // namespace tolvek::app
