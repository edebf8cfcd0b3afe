/*
 * Requests end up in lists, counters or last-value fields that a test reads afterwards, or they
 * are ignored or answered with a fixed value. No method here invokes `installed`: a confirmation
 * or a finish happens only when the test calls that callback itself, after the view model has set
 * it through setCallbacks. What a test can steer, such as a refused start or the reported stream
 * URL, is a plain field to set before the call that reads it.
 */
#pragma once
// A capture side that records what the camera view model asks of it, and
// lets a test play the capture side's reports (session ready, confirmation,
// finish) through the installed callbacks.

#include "capture/CaptureCoordinating.h"

#include <QList>
#include <QString>

#include <functional>

namespace tolvek::test {

// The arguments of one addChapterMarker call, unchanged. The call fills this by position, so a new
// or moved field has to match the braces there.
struct RecordedChapter {
    QString title;
    MediaTime time;
    capture::ChapterMarkerPlacement placement;
    capture::ChapterMarkerSource source;
};

struct RecordedEvent {
    RecordingTimelineMetadataEvent event;
    MediaTime time;
    bool inTimeOrder = false;
};

class FakeCaptureCoordinator : public capture::CaptureCoordinating {
public:
    // Shared by the view model's factory and the test: the view model owns
    // the coordinator, the test keeps a pointer to it.
    capture::CaptureCoordinatorCallbacks installed;
    // Holds refused starts too, since the request is stored before acceptStart is read; its size
    // counts attempts, not recordings.
    QList<capture::RecordingStartRequest> starts;
    int stops = 0;
    // Read after duringStart has run, so that hook can still change the answer of the start it
    // interrupts.
    bool acceptStart = true;
    std::function<void()> duringStart;  // runs inside startRecording (a re-entrant caller)
    QList<RecordedChapter> chapters;
    QList<RecordedEvent> events;
    // Not a complete trace: zoom, camera switches, location, venue and device refreshes leave no
    // line here.
    QList<QString> calls;  // the camera-control and streaming requests, in order
    int syncCancels = 0;
    // Set while a measurement is armed and empty after a cancel. Triggering does nothing, so a
    // test plays the result by calling this.
    capture::SyncLatencyStatus syncStatus;
    std::optional<RTSPAddressSelectionContext> addressContext;
    std::optional<CaptureRTSPStatusProvider> statusProvider;
    QString lastSelectedVideo;
    QList<bool> photos;  // isManual of each photo asked for
    QString streamURL;           // what rtspStreamURL() reports
    int64_t connectionCount = 0;  // what rtspConnectionCount() reports

    capture::CaptureCoordinatorCallbacks callbacks() const override { return installed; }
    void setCallbacks(capture::CaptureCoordinatorCallbacks callbacks) override { installed = std::move(callbacks); }
    void configureSession() override { calls.append(QStringLiteral("configureSession")); }
    void startSession() override { calls.append(QStringLiteral("startSession")); }
    void stopSession() override { calls.append(QStringLiteral("stopSession")); }
    bool switchCamera(const AvailableCameraLens&) override { return true; }
    CameraZoomBounds zoomBounds(const AvailableCameraLens&) const override { return {1.0, 4.0}; }
    double currentZoomFactor(const AvailableCameraLens&) const override { return 2.0; }
    void setZoomFactor(double, const AvailableCameraLens&) override {}
    void enableAutoExposure() override { calls.append(QStringLiteral("autoExposure")); }
    // arg() prints six significant digits by default, so the float nearest 0.2, which is slightly
    // more than 0.2 as a double, is logged as "exposureBias 0.2".
    void setExposureBias(float bias) override { calls.append(QStringLiteral("exposureBias %1").arg(bias)); }
    void enableAutoWhiteBalance() override { calls.append(QStringLiteral("autoWhiteBalance")); }
    void setWhiteBalanceTemperature(float kelvin) override {
        calls.append(QStringLiteral("whiteBalance %1").arg(kelvin));
    }
    void setRecordingFormat(RecordingVideoCodecSetting codec, int64_t bitRate,
                            RecordingVideoResolutionSetting resolution) override {
        // The enums are logged as their integer values, so text expected by a test changes if the
        // enumerators are renumbered.
        calls.append(QStringLiteral("format %1 %2 %3").arg(int(codec)).arg(bitRate).arg(int(resolution)));
    }
    QList<RecordingVideoResolutionSetting> supportedRecordingResolutions() const override { return {}; }
    void setLocationMetadata(bool, std::optional<std::pair<double, double>>) override {}
    void setVenue(const QString&, const QString&, const QString&) override {}
    bool startRecording(const capture::RecordingStartRequest& request) override {
        starts.append(request);
        if (duringStart) {
            // The hook is emptied before it runs. If it calls startRecording again, the nested
            // call finds no hook, stores its own request and returns instead of recursing without
            // end.
            auto run = std::exchange(duringStart, nullptr);
            run();
        }
        return acceptStart;
    }
    // The completion handler is dropped, so a stop finishes nothing by itself; the view model
    // learns of the end only from a callback the test plays.
    void stopRecording(std::function<void()>) override { ++stops; }
    void addChapterMarker(const QString& title, MediaTime time, capture::ChapterMarkerPlacement placement,
                          capture::ChapterMarkerSource source) override {
        // Kept in order of arrival, not sorted by time: a chapter added late with an earlier time
        // stays behind those already here.
        chapters.append({title, time, placement, source});
    }
    void recordTimelineEvent(const RecordingTimelineMetadataEvent& event, MediaTime time, bool inTimeOrder) override {
        events.append({event, time, inTimeOrder});
    }
    void capturePhoto(bool isManual) override { photos.append(isManual); }
    void armSyncLatencyMeasurement(capture::SyncLatencyStatus onStatus) override { syncStatus = std::move(onStatus); }
    void triggerSyncLatencyMeasurement() override {}
    // Clearing the callback also releases whatever it captured, and a later call through
    // syncStatus would be a call on an empty function.
    void cancelSyncLatencyMeasurement() override {
        ++syncCancels;
        syncStatus = nullptr;
    }
    void setRTSPStreamingEnabled(bool enabled) override { calls.append(QStringLiteral("rtsp %1").arg(enabled)); }
    void setRTSPOverlayEnabled(bool enabled) override { calls.append(QStringLiteral("rtspOverlay %1").arg(enabled)); }
    void setRTSPStatusProvider(CaptureRTSPStatusProvider provider) override { statusProvider = std::move(provider); }
    void setRTSPAddressSelectionContext(const RTSPAddressSelectionContext& context) override {
        addressContext = context;
    }
    void handleAppDidBecomeActive() override {}
    void handleAppWillResignActive() override {}
    QString rtspStreamURL() const override { return streamURL; }
    int64_t rtspConnectionCount() const override { return connectionCount; }
    void refreshInputDevices() override {}
    // The id "missing" plays a device that cannot be selected. It is stored before the refusal, so
    // lastSelectedVideo shows the attempt, not the device in use.
    bool selectVideoInput(const QString& id) override {
        lastSelectedVideo = id;
        return id != QStringLiteral("missing");
    }
    bool selectAudioInput(const QString& id) override { return id != QStringLiteral("missing"); }

    QStringList chapterTitles() const {
        QStringList titles;
        for (const auto& chapter : chapters) titles.append(chapter.title);
        return titles;
    }
};

}  // namespace tolvek::test
