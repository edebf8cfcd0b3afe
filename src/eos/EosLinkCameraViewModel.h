#pragma once
// What the console links need of the camera view model, beside what the OSC
// dispatcher needs (CameraViewModelServices): the recording state and the
// markers they follow, the RTSP server switch and the cue-elapsed reset of
// the second link. The camera view model serves it through its console link
// services object; tests use a fake.
//
// Observation: each observeX() calls the handler with the current value at
// once, then after every change, until the returned Observation is destroyed
// or reset. Handlers run on the main thread.
//
// Thread: main thread only, like the view model.

#include "commands/CameraViewModelServices.h"
#include "model/Marker.h"

#include <QList>
#include <QObject>

#include <functional>
#include <utility>

namespace tolvek::eos {

// Ends its observation when destroyed. Move-only.
class Observation {
public:
    Observation() = default;
    explicit Observation(std::function<void()> end) : end_(std::move(end)) {}
    Observation(Observation&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
    Observation& operator=(Observation&& other) noexcept {
        if (this != &other) {
            reset();
            end_ = std::exchange(other.end_, nullptr);
        }
        return *this;
    }
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;
    ~Observation() { reset(); }

    void reset() {
        if (auto end = std::exchange(end_, nullptr)) end();
    }

    // An observation that ends a Qt connection.
    static Observation ofConnection(QMetaObject::Connection connection) {
        return Observation([connection] { QObject::disconnect(connection); });
    }

private:
    std::function<void()> end_;
};

class EosLinkCameraViewModel : public commands::CameraViewModelServices {
public:
    // The object whose lifetime is the view model's; the links hold it weakly
    // through it.
    virtual QObject* viewModelObject() = 0;

    // The recording's files are being finished.
    virtual bool isFinalizing() const = 0;
    // The capture side confirmed that the recording started.
    virtual bool isRecordingConfirmed() const = 0;
    virtual QList<Marker> markers() const = 0;
    // The RTSP server switch.
    virtual bool rtspEnabled() const = 0;

    virtual Observation observeIsRecording(std::function<void(bool)> handler) = 0;
    virtual Observation observeIsFinalizing(std::function<void(bool)> handler) = 0;
    virtual Observation observeIsRecordingConfirmed(std::function<void(bool)> handler) = 0;
    virtual Observation observeMarkers(std::function<void(const QList<Marker>&)> handler) = 0;

    // cueStartTime becomes none, eosCueElapsed 0, eosCueElapsedHasReference false.
    virtual void resetEosCueElapsed() = 0;
};

}  // namespace tolvek::eos
