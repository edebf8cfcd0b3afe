#pragma once
// What is recorded: the capture devices (the capture side's lists and the
// selected camera and microphone, fixed while recording) and the network
// video inputs (NDI, OMT): their discovery, their source lists, and the
// application of the settings' camera input source, which starts one input,
// stops the other or returns capture to its devices. The audio meter follows
// the inputs in effect.
//
// Inputs attached from outside are held weakly; those the factory makes are
// owned, and their capture threads end before this object goes.
// Thread: main thread only.

#include "model/CameraValues.h"
#include "viewmodel/NetworkVideoInput.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tolvek {
class ExternalVideoSink;
class Scheduler;
namespace capture {
class CaptureCoordinating;
}
}  // namespace tolvek

namespace tolvek::viewmodel {

class AudioMetering;
class CaptureSession;
class PreviewRelay;
class RecordingControl;
class SnapshotTicker;
struct ViewModelLinks;

class CaptureInputs : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QString> selectedVideoInputOptionID READ selectedVideoInputOptionID NOTIFY
                   selectedVideoInputOptionIDChanged)
    Q_PROPERTY(std::optional<QString> selectedAudioInputOptionID READ selectedAudioInputOptionID NOTIFY
                   selectedAudioInputOptionIDChanged)

public:
    struct Peers {
        const ViewModelLinks& links;
        CaptureSession& session;
        const RecordingControl& recording;
        AudioMetering& metering;
        SnapshotTicker& ticker;
        std::shared_ptr<PreviewRelay> preview;
    };
    CaptureInputs(capture::CaptureCoordinating& coordinator, Scheduler& scheduler, Peers peers);
    ~CaptureInputs() override;

    // Detaches every input and ends the capture threads of the owned ones.
    void shutDown();

    // ---- Devices ----
    // The capture side's lists and selections.
    void inputOptionsUpdated(const QList<CaptureInputDeviceOption>& video, const std::optional<QString>& videoID,
                             const QList<CaptureInputDeviceOption>& audio, const std::optional<QString>& audioID);
    // Refused while recording or when the capture side refuses.
    bool selectVideoInput(const QString& id);
    bool selectAudioInput(const QString& id);
    QList<CaptureInputDeviceOption> availableVideoInputOptions() const { return availableVideoInputOptions_; }
    std::optional<QString> selectedVideoInputOptionID() const { return selectedVideoInputOptionID_; }
    QList<CaptureInputDeviceOption> availableAudioInputOptions() const { return availableAudioInputOptions_; }
    std::optional<QString> selectedAudioInputOptionID() const { return selectedAudioInputOptionID_; }
    // Which video and audio input feed the recording.
    EffectiveInputs effectiveInputs() const;

    // ---- Network video inputs ----
    void setNetworkVideoInput(NetworkInputKind kind, NetworkVideoInput* input);
    void setNetworkVideoInputFactory(NetworkVideoInputFactory factory);
    void startDiscovery(NetworkInputKind kind);
    // Leaves the discovery of the input source in use running.
    void stopDiscoveryIfUnused(NetworkInputKind kind);
    // Stores the source, then the input source, which the settings binding applies.
    void selectNetworkSource(NetworkInputKind kind, const QString& source);
    // A network source waits for a ready, prewarmed session.
    void applyCameraInputSource();
    // The input waits for the session to be ready and prewarmed.
    bool isActivationPending(NetworkInputKind kind) const { return slot(kind).pendingActivation; }
    // The application went to the background: reception stops, the selection
    // stays; back in the foreground the input source is applied again.
    void appDidEnterBackground();
    void appWillEnterForeground() { applyCameraInputSource(); }

    QStringList sources(NetworkInputKind kind) const { return slot(kind).sources; }
    bool isInputActive(NetworkInputKind kind) const { return slot(kind).active; }
    NetworkVideoInputState connectionState(NetworkInputKind kind) const { return slot(kind).state; }
    bool hasCompletedInitialScan(NetworkInputKind kind) const { return slot(kind).hasCompletedInitialScan; }
    QString unavailableMessage(NetworkInputKind kind) const { return slot(kind).unavailableMessage; }

signals:
    void inputOptionsChanged();
    void selectedVideoInputOptionIDChanged();
    void selectedAudioInputOptionIDChanged();
    void networkInputsChanged();

private:
    struct NetworkInputSlot {
        QPointer<NetworkVideoInput> input;
        std::unique_ptr<NetworkVideoInput> owned;  // made by the factory
        bool hasCompletedInitialScan = false;
        QString unavailableMessage;
        QList<QMetaObject::Connection> connections;
        QStringList sources;
        bool active = false;
        NetworkVideoInputState state = NetworkVideoInputState::inactive;
        bool pendingActivation = false;
        bool receiving = false;
    };
    NetworkInputSlot& slot(NetworkInputKind kind) { return networkInputs_[kind == NetworkInputKind::ndi ? 0 : 1]; }
    const NetworkInputSlot& slot(NetworkInputKind kind) const {
        return networkInputs_[kind == NetworkInputKind::ndi ? 0 : 1];
    }
    void updateAudioMeteringMode();
    void stopNetworkInput(NetworkInputKind kind);
    // The slot's input, made by the factory when there is none yet.
    NetworkVideoInput* ensureNetworkInput(NetworkInputKind kind);
    void attachNetworkInput(NetworkInputKind kind, NetworkVideoInput* input);
    void activateNetworkInput(NetworkInputKind kind, const std::optional<QString>& source);

    capture::CaptureCoordinating& coordinator_;
    Scheduler& scheduler_;
    Peers peers_;

    QList<CaptureInputDeviceOption> availableVideoInputOptions_;
    std::optional<QString> selectedVideoInputOptionID_;
    QList<CaptureInputDeviceOption> availableAudioInputOptions_;
    std::optional<QString> selectedAudioInputOptionID_;

    NetworkVideoInputFactory networkInputFactory_;
    // The capture coordinator as the inputs' sink, when it takes external
    // sources; the inputs hold it weakly and lose it with this object.
    std::shared_ptr<ExternalVideoSink> externalSink_;
    NetworkInputSlot networkInputs_[2];
};

}  // namespace tolvek::viewmodel
