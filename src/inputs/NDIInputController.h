#pragma once
// Connects one NDI source to the capture side: runs an NDIReceiver and hands
// its frames and audio to the external video sink under a lease, so that a
// replaced, stopped or lost receiver never feeds the sink. Main thread only.
//
// The view model calls startReceiving() with the chosen source name and
// microphone choice, stopReceiving() when the input changes away from NDI,
// and follows state() through stateChanged().

// moc cannot parse the standard library headers these pull in.
#ifndef Q_MOC_RUN
#include "inputs/NDIReceiver.h"
#include "inputs/NetworkInputSupport.h"
#endif

#include <QObject>

namespace tolvek::inputs {

class NDIInputController final : public QObject {
    Q_OBJECT
public:
    using State = NetworkInputState;

    NDIInputController(std::weak_ptr<ExternalVideoSink> sink, CurrentTime currentTime, QObject* parent = nullptr);
    ~NDIInputController() override;

    void startReceiving(const std::string& sourceName, bool useInternalMic);
    void stopReceiving();

    // Taken by each reception when it starts.
    void setOnPreviewFrame(PreviewCallback callback) { onPreviewFrame_ = std::move(callback); }

    State state() const { return state_; }
    const std::optional<std::string>& activeSourceName() const { return activeSourceName_; }

signals:
    void stateChanged();

private:
    void releaseCurrent();
    void handleConnectionStateChange(bool connected, const std::shared_ptr<ExternalVideoSourceLease>& lease);
    void setState(State state);

    std::weak_ptr<ExternalVideoSink> sink_;
    CurrentTime currentTime_;
    PreviewCallback onPreviewFrame_;
    State state_ = State::inactive;
    std::optional<std::string> activeSourceName_;
    std::shared_ptr<NDIReceiver> receiver_;
    std::shared_ptr<ExternalVideoSourceLease> sourceLease_;
    bool usingInternalMic_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tolvek::inputs
