/*
 * Gives a remote server the objects it works on, without a camera or the user's own settings.
 * ShowObjects builds settings and status over a temporary directory and passes their addresses on
 * through engines(). A test then writes the fields of viewModel, and the server reads them through
 * the interface when it next asks. The server owns none of this, so ShowObjects and a LineLog
 * whose printer it uses have to outlive it.
 */
#pragma once
// Fixture pieces for the remote-control tests: real settings objects over a
// temporary store, the live status, a fake camera view model standing in for
// the app shell's, a fake battery, and a printer that collects lines.

#include "commands/CameraViewModelServices.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "model/TapLabelSettings.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "remote/EngineContext.h"
#include "remote/RemoteBattery.h"
#include "remote/RemoteCameraViewModel.h"
#include "support/TestSupport.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>

// In the global namespace because GoogleTest finds PrintTo through the argument's type, and Qt's
// types live there. Failed comparisons then show readable text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray& bytes, std::ostream* os) { *os << '"' << bytes.toStdString() << '"'; }

namespace tolvek::test {

// Only recording can vary. The setters discard their value, so a command that sets the exposure
// leaves no trace to check.
class FakeDispatcherServices : public commands::CameraViewModelServices {
public:
    bool isRecording() const override { return recording; }
    double exposureBias() const override { return 0; }
    void assignExposureBias(double) override {}
    bool isExposureAuto() const override { return true; }
    void setIsExposureAuto(bool) override {}
    void setExposureBias(double) override {}
    QList<QLabCueMarker> qlabCueMarkers() const override { return {}; }
    void setQlabCueMarkers(const QList<QLabCueMarker>&) override {}
    bool recording = false;
};

class FakeRemoteViewModel : public QObject, public remote::RemoteCameraViewModel {
public:
    QObject* viewModelObject() override { return this; }
    bool isRecording() const override { return recording; }
    QString recordingDuration() const override { return duration; }
    double stopwatchTime() const override { return stopwatch; }
    QList<Marker> markers() const override { return markerList; }
    bool rtspEnabled() const override { return rtsp; }
    int rtspConnectionCount() const override { return rtspClients; }
    QString videoStallWarning() const override { return stallWarning; }
    commands::CameraViewModelServices* dispatcherServices() override {
        // Copied on each call, so a test sets recording on the view model; a value written
        // straight into services is overwritten here.
        services.recording = recording;
        return &services;
    }

    void addMarker(const QString& text, std::optional<MarkerColor> color) {
        // The first argument counts from 1, which gives unique numbers as long as markers are only
        // appended.
        markerList.append(Marker::make(markerList.size() + 1, text, MarkerOrigin::remote, color, QDateTime()));
    }

    bool recording = false;
    QString duration = QStringLiteral("00:00:00");
    double stopwatch = 0;
    QList<Marker> markerList;
    bool rtsp = false;
    int rtspClients = 0;
    QString stallWarning;
    FakeDispatcherServices services;
};

class FakeBattery : public remote::RemoteBatteryMonitor {
public:
    bool isMonitoringEnabled() const override { return monitoring; }
    void setMonitoringEnabled(bool enabled) override { monitoring = enabled; }
    remote::BatteryReading reading() const override { return value; }
    bool monitoring = false;
    remote::BatteryReading value;
};

// Lines written by a component under test.
struct LineLog {
    QStringList lines;
    std::function<void(const QString&)> printer() {
        // Captures this: the log must outlive the printer and stay where it is, and a copy of the
        // log would not receive the lines.
        return [this](const QString& line) { lines.append(line); };
    }
    bool contains(const QString& text) const {
        for (const QString& line : lines) {
            if (line.contains(text)) return true;
        }
        return false;
    }
    QStringList take() { return std::exchange(lines, {}); }
};

// The model objects of one show, over a temporary store.
class ShowObjects {
public:
    ShowObjects()
        : store_(home_.path() + QStringLiteral("/Tolvek.json")),
          secrets_(QStringLiteral("TolvekRemoteTest"), std::chrono::milliseconds(200)),
          settings(store_, secrets_, nullptr),
          show(store_),
          taps(store_) {}

private:
    // Members are built in the order of declaration, so this block stands before the public one:
    // the directory has to exist before the store takes its path, and the store before the
    // settings that refer to it.
    ScopedHome home_;
    DefaultsStore store_;
    SecretStore secrets_;

public:
    OSCSettings settings;
    ShowSettings show;
    OSCStatus status;
    TapLabelSettings taps;
    FakeRemoteViewModel viewModel;

    // These objects as the engine context the servers are handed.
    remote::EngineContext engines() {
        remote::EngineContext context;
        context.oscSettings = &settings;
        context.showSettings = &show;
        context.oscStatus = &status;
        context.tapLabelSettings = &taps;
        context.remoteViewModel = &viewModel;
        return context;
    }
};

}  // namespace tolvek::test
