#pragma once
// The settings and link states the main window relays while it is open:
// the recording options and format, cue snaps and the cue-elapsed display go
// to the view model (and the format to the capture side); the two Eos links'
// connection states give the main-link indicator; leaving follow-master
// playback shows the chosen cue list again; uploads are held off (switching
// them on is undone, an unavailable provider switches them off) and the
// pending count shows as uploads in progress; a new console address moves
// the console's clock; the location switch, a new location fix and the
// venue reach the capture side. Changes only: the values in force at the
// first appearance are the start-up wiring's.
//
// Thread: main thread.

#include <QGeoCoordinate>
#include <QObject>

#include <optional>
#include <utility>

namespace tolvek {
class StorageUploadCoordinator;
}

namespace tolvek::app {

class TolvekApp;

class SettingsChangeHandlers : public QObject {
    Q_OBJECT

public:
    explicit SettingsChangeHandlers(TolvekApp& app, QObject* parent = nullptr);

    // The primary link connected, or — with a console of 3.3.9 or later and
    // no custom primary port — the second link connected.
    static bool mainLinkConnected(bool primary, bool second, bool versionAtLeast339, bool hasCustomPort);
    // Records queued or uploading at the selected provider.
    static int selectedPendingUploadCount(StorageUploadCoordinator& uploads);
    static std::optional<std::pair<double, double>> coordinatePair(const std::optional<QGeoCoordinate>& location);

private:
    void updateMainLinkConnected();
    void connectUploads();
    void refreshUploadState();
    void connectLocationAndVenue();

    TolvekApp& app_;
    int pendingUploads_ = 0;
    bool providerAvailable_ = false;
};

}  // namespace tolvek::app
