#pragma once
// A QLab link wired as the main window wires it (view model, live show
// state, settings), its clock a manual scheduler, talking over loopback UDP
// to a fake QLab host.

#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/SettingsTestSupport.h"
#include "platform/SecretStore.h"
#include "qlab/QLabCameraViewModel.h"
#include "qlab/QLabDiscoveryManager.h"
#include "qlab/QLabManager.h"
#include "support/FakeQLabWorkspace.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"

#include <QObject>

#include <functional>
#include <memory>

namespace tolvek::qlab::test {

class FakeCameraViewModel : public QLabCameraViewModel {
public:
    QObject* viewModelObject() override { return &object; }
    QList<QLabCueMarker> qlabCueMarkers() const override { return markers; }
    void setQlabCueMarkers(const QList<QLabCueMarker>& list) override {
        markers = list;
        ++assignments;
    }
    QObject object;
    QList<QLabCueMarker> markers;
    int assignments = 0;
};

class LinkHarness {
public:
    // A workspace "Main" (ID "W1") with an audio cue A (10 s), a light cue L
    // (5 s), a memo cue M and a group G (children G1, G2).
    explicit LinkHarness(const QString& passcode = {});
    ~LinkHarness();

    // Connects the link to the fake with the passcode and starts it.
    void start(const QString& passcode);
    // Starts and waits until the link has joined and subscribed, then lets
    // the status debounce pass.
    void startJoined(const QString& passcode = {});

    // Pumps the event loop until the predicate holds (network round trips).
    static bool waitFor(const std::function<bool()>& predicate);
    // Moves the clock in heartbeat steps; after each, waits until the
    // peer has every datagram the link sent and the link every answer.
    void run(double seconds);
    void settle();

    int linesContaining(const QString& text) const;
    bool tracked(const QString& cueID) const { return manager->cueTracker().trackedCues().contains(cueID); }

    tolvek::test::ScopedHome home;
    tolvek::test::SettingsStoreFile file;
    SecretStore secrets{QStringLiteral("TolvekQLabLinkTest"), std::chrono::milliseconds(500)};
    std::unique_ptr<OSCSettings> settings;
    OSCStatus status;
    FakeCameraViewModel viewModel;
    tolvek::test::ManualScheduler scheduler;
    QStringList lines;
    std::unique_ptr<QLabDiscoveryManager> discovery;
    tolvek::test::FakeQLabWorkspace qlab;
    std::unique_ptr<QLabManager> manager;
    // The host the link talks to; none: no settling on its traffic.
    tolvek::test::FakeQLabWorkspace* peer = &qlab;

private:
    quint64 lost_ = 0;
};

}  // namespace tolvek::qlab::test
