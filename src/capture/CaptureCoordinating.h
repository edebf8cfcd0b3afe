#pragma once
// The interface through which the camera view model drives capture and
// recording, and hears back through CaptureCoordinatorCallbacks. The capture
// front end implements it over one recording engine (CaptureCoordinator).
//
// Threads: every requirement is called on the main thread; the callbacks
// arrive on the threads CaptureCoordinatorCallbacks names.

#include "capture/CaptureTypes.h"
#include "model/CameraValues.h"
#include "model/CaptureRTSPStatusProvider.h"
#include "model/RecordingSettings.h"
#include "model/RecordingTimelineEvent.h"
#include "platform/LanAddress.h"
#include "platform/MediaTime.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tolvek::capture {

// The arguments of a recording start, in the order the view model gives them.
struct RecordingStartRequest {
    QString title;         // names the folder and the files ("Title" when empty)
    QString showName;      // title metadata template ("##", "$$") and album
    QString showNumber;    // replaces "##"; part of the file names
    QString showFileName;  // replaces "$$"
    QString tag;           // part of the file names; comment and keywords
    bool recordCleanVideo = false;
    bool writeCleanVideoWithMetadata = true;
    bool writeChapterMarkers = false;
    int64_t dataTimeOffsetFrames = 0;  // overlay delay, clamped to 0…30
    bool writeLTCTimecodeTrack = false;
    double audioDelaySeconds = 0;
};

// The sync-latency probe's report: a text, a frame count, and whether it
// carries no result.
using SyncLatencyStatus = std::function<void(const QString& text, int64_t frames, bool noResult)>;

class CaptureCoordinating {
public:
    virtual ~CaptureCoordinating() = default;

    virtual CaptureCoordinatorCallbacks callbacks() const = 0;
    virtual void setCallbacks(CaptureCoordinatorCallbacks callbacks) = 0;

    virtual void configureSession() = 0;
    virtual void startSession() = 0;
    virtual void stopSession() = 0;

    virtual bool switchCamera(const AvailableCameraLens& lens) = 0;
    virtual CameraZoomBounds zoomBounds(const AvailableCameraLens& lens) const = 0;
    virtual double currentZoomFactor(const AvailableCameraLens& lens) const = 0;
    virtual void setZoomFactor(double factor, const AvailableCameraLens& lens) = 0;
    virtual void enableAutoExposure() = 0;
    virtual void setExposureBias(float bias) = 0;
    virtual void enableAutoWhiteBalance() = 0;
    virtual void setWhiteBalanceTemperature(float kelvin) = 0;

    virtual void setRecordingFormat(RecordingVideoCodecSetting codec, int64_t averageBitRate,
                                    RecordingVideoResolutionSetting resolution) = 0;
    virtual QList<RecordingVideoResolutionSetting> supportedRecordingResolutions() const = 0;
    // Latitude and longitude in degrees.
    virtual void setLocationMetadata(bool enabled, std::optional<std::pair<double, double>> location) = 0;
    virtual void setVenue(const QString& name, const QString& town, const QString& country) = 0;

    // True when the recording was started (writers made, writing on).
    virtual bool startRecording(const RecordingStartRequest& request) = 0;
    virtual void stopRecording(std::function<void()> completion) = 0;
    void stopRecording() { stopRecording(std::function<void()>()); }

    virtual void addChapterMarker(const QString& title, MediaTime triggerClockTime, ChapterMarkerPlacement placement,
                                  ChapterMarkerSource source) = 0;
    virtual void recordTimelineEvent(const RecordingTimelineMetadataEvent& event, MediaTime time, bool inTimeOrder) = 0;
    void recordTimelineEvent(const RecordingTimelineMetadataEvent& event, MediaTime time) {
        recordTimelineEvent(event, time, false);
    }

    virtual void capturePhoto(bool isManual) = 0;

    virtual void armSyncLatencyMeasurement(SyncLatencyStatus onStatus) = 0;
    virtual void triggerSyncLatencyMeasurement() = 0;
    virtual void cancelSyncLatencyMeasurement() = 0;

    virtual void setRTSPStreamingEnabled(bool enabled) = 0;
    virtual void setRTSPOverlayEnabled(bool enabled) = 0;
    virtual void setRTSPStatusProvider(CaptureRTSPStatusProvider provider) = 0;
    virtual void setRTSPAddressSelectionContext(const RTSPAddressSelectionContext& context) = 0;
    virtual void handleAppDidBecomeActive() = 0;
    virtual void handleAppWillResignActive() = 0;
    virtual QString rtspStreamURL() const = 0;
    virtual int64_t rtspConnectionCount() const = 0;

    virtual void refreshInputDevices() = 0;
    virtual bool selectVideoInput(const QString& id) = 0;
    virtual bool selectAudioInput(const QString& id) = 0;
};

}  // namespace tolvek::capture
