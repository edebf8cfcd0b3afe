#pragma once
// Connects one OMT source to the capture side, as NDIInputController does for
// NDI, under the same lease rules. It never runs two receivers at once: a
// replaced receiver is stopped and the next starts only after the old capture
// thread has ended. A generation count makes reports of superseded receivers
// harmless, and a failed OMT runtime shows as a state of its own. Main thread.

// moc cannot parse the standard library headers these pull in.
#ifndef Q_MOC_RUN
#include "inputs/NetworkInputSupport.h"
#include "inputs/OMTReceiver.h"
#endif

#include <QObject>

namespace tolvek::inputs {

class OMTReceiverPool final : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { unavailable, inactive, connecting, connected, sourceLost };
        Kind kind = Kind::inactive;
        std::string message;  // for unavailable
        bool operator==(const State& other) const {
            return kind == other.kind && (kind != Kind::unavailable || message == other.message);
        }
    };

    OMTReceiverPool(std::weak_ptr<ExternalVideoSink> sink, CurrentTime currentTime, QObject* parent = nullptr);
    ~OMTReceiverPool() override;

    // An empty address stops.
    void startReceiving(const std::string& address, bool useInternalMic);
    void stopReceiving();

    void setOnPreviewFrame(PreviewCallback callback) { onPreviewFrame_ = std::move(callback); }

    const State& state() const { return state_; }
    const std::optional<std::string>& activeAddress() const { return activeAddress_; }
    uint64_t generation() const { return generation_; }

signals:
    void stateChanged();

private:
    void stopCurrentReceiver();
    void receiverDidStop();
    void startNewReceiver(const std::string& address, uint64_t generation);
    void handleConnectionStateChange(bool connected, uint64_t generation,
                                     const std::shared_ptr<ExternalVideoSourceLease>& lease);
    void releaseCurrentLease();
    void setState(State state);

    std::weak_ptr<ExternalVideoSink> sink_;
    CurrentTime currentTime_;
    PreviewCallback onPreviewFrame_;
    State state_;
    std::optional<std::string> activeAddress_;
    std::shared_ptr<OMTReceiver> receiver_;
    std::shared_ptr<ExternalVideoSourceLease> sourceLease_;
    bool isStoppingReceiver_ = false;
    uint64_t generation_ = 0;
    bool usingInternalMic_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tolvek::inputs
