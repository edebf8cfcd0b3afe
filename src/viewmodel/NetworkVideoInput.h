#pragma once
// The network video input (NDI or OMT receivers) as the camera view model
// drives it: discovery of sources, and receiving one source into the capture
// side's external video sink. The receivers implement it; tests use a fake.
//
// Thread: main thread only; the signals are emitted there.

// moc cannot parse the standard library headers these pull in.
#ifndef Q_MOC_RUN
#include "platform/MediaTime.h"

#include <functional>
#include <memory>
#endif

#include <QObject>
#include <QString>
#include <QStringList>

namespace tolvek {
class ExternalVideoSink;
class Scheduler;
namespace media {
class VideoFrame;
}
}  // namespace tolvek

namespace tolvek::viewmodel {

enum class NetworkVideoInputState { inactive, connecting, connected, sourceLost, unavailable };

// The two kinds of network video input.
enum class NetworkInputKind { ndi, omt };

// Which video and audio input feed the recording.
struct EffectiveInputs {
    enum class Video { device, ndi, omt };
    enum class Audio { device, ndiEmbedded, omtEmbedded };
    Video video = Video::device;
    QString videoID;  // the device identifier, the NDI source name or the OMT address
    Audio audio = Audio::device;
    QString audioID;  // the device identifier
    friend bool operator==(const EffectiveInputs&, const EffectiveInputs&) = default;
};

class NetworkVideoInput : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~NetworkVideoInput() override = default;

    // The discovered sources' names (the identity of a menu entry).
    virtual QStringList sourceNames() const = 0;
    virtual NetworkVideoInputState state() const = 0;
    // False until the first search after startDiscovery() has finished, and
    // again after stopDiscovery().
    virtual bool hasCompletedInitialScan() const { return true; }
    // Why the input cannot be used, with the state unavailable.
    virtual QString unavailableMessage() const { return {}; }
    virtual void startDiscovery() = 0;
    virtual void stopDiscovery() = 0;
    // Receives the source into the capture side; nothing when that source
    // already runs with the same microphone choice.
    virtual void startReceiving(const QString& sourceName, bool useInternalMic) = 0;
    // Stops receiving and hands capture back to its own device input.
    virtual void stopReceiving() = 0;

signals:
    void sourceNamesChanged();
    void stateChanged();
    void initialScanChanged();
};

// What the view model hands a network video input it creates.
struct NetworkVideoInputContext {
    // The capture side, held weakly; none when it takes no external source.
    std::weak_ptr<ExternalVideoSink> sink;
    std::function<MediaTime()> currentTime;
    // Each frame handed to the sink, on the receiver's thread.
    std::function<void(const media::VideoFrame&)> preview;
    Scheduler* scheduler = nullptr;  // discovery polls; the system scheduler when none
};

using NetworkVideoInputFactory =
    std::function<std::unique_ptr<NetworkVideoInput>(NetworkInputKind, const NetworkVideoInputContext&)>;

// The NDI or OMT receivers and discovery (loaded at run time; without their
// libraries they list nothing and an OMT input reports unavailable).
std::unique_ptr<NetworkVideoInput> makeNetworkVideoInput(NetworkInputKind kind,
                                                         const NetworkVideoInputContext& context);

}  // namespace tolvek::viewmodel
