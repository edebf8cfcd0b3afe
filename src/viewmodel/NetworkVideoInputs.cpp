// The NDI and OMT inputs behind NetworkVideoInput: each pairs the discovery
// object of its kind with its receiving side (NDIInputController or
// OMTReceiverPool), the latter made at the first reception and then kept.

#include "viewmodel/NetworkVideoInput.h"

#include "inputs/NDIInputController.h"
#include "inputs/NetworkSourceDiscovery.h"
#include "inputs/OMTReceiverPool.h"
#include "platform/Scheduler.h"

namespace tolvek::viewmodel {
namespace {

// A context without a scheduler falls back to the system one. The result is a reference, so a
// scheduler passed in the context has to outlive the input whose discovery uses it.
Scheduler& schedulerOf(const NetworkVideoInputContext& context) {
    return context.scheduler ? *context.scheduler : Scheduler::system();
}

// The switch has no default, so a compiler that checks enum switches can point out a state added
// later. The return after it covers a value outside the named ones. No NDI state maps to
// unavailable, so an NDI input never reports that state.
NetworkVideoInputState stateOf(inputs::NetworkInputState state) {
    switch (state) {
        case inputs::NetworkInputState::inactive:
            return NetworkVideoInputState::inactive;
        case inputs::NetworkInputState::connecting:
            return NetworkVideoInputState::connecting;
        case inputs::NetworkInputState::connected:
            return NetworkVideoInputState::connected;
        case inputs::NetworkInputState::sourceLost:
            return NetworkVideoInputState::sourceLost;
    }
    return NetworkVideoInputState::inactive;
}

// The OMT side carries its state as a kind with a message. Only the kind is translated here; the
// text for unavailable is fetched separately through unavailableMessage().
NetworkVideoInputState stateOf(const inputs::OMTReceiverPool::State& state) {
    using Kind = inputs::OMTReceiverPool::State::Kind;
    switch (state.kind) {
        case Kind::unavailable:
            return NetworkVideoInputState::unavailable;
        case Kind::inactive:
            return NetworkVideoInputState::inactive;
        case Kind::connecting:
            return NetworkVideoInputState::connecting;
        case Kind::connected:
            return NetworkVideoInputState::connected;
        case Kind::sourceLost:
            return NetworkVideoInputState::sourceLost;
    }
    return NetworkVideoInputState::inactive;
}

// The members depend on their order: discovery_ is built from the scheduler in context_, so
// context_ must stay declared before it. The context is kept for the whole life of the input
// because the controller, made much later, still needs its sink, clock and preview callback.
class NDINetworkVideoInput final : public NetworkVideoInput {
public:
    explicit NDINetworkVideoInput(NetworkVideoInputContext context)
        : context_(std::move(context)), discovery_(schedulerOf(context_), this) {
        // Signal is connected to signal, so listeners hear discovery changes from this object and
        // need not know the discovery class behind it.
        connect(&discovery_, &inputs::NDIDiscovery::sourcesChanged, this, &NetworkVideoInput::sourceNamesChanged);
        connect(&discovery_, &inputs::NDIDiscovery::initialScanChanged, this, &NetworkVideoInput::initialScanChanged);
    }

    // The list is rebuilt from the discovery's current sources at each call. These names are also
    // what startReceiving() takes, so they must be passed on unchanged.
    QStringList sourceNames() const override {
        QStringList names;
        for (const auto& source : discovery_.sources()) names.append(QString::fromStdString(source.name));
        return names;
    }
    // Before the first reception there is no controller, which counts as inactive rather than as
    // an error.
    NetworkVideoInputState state() const override {
        return controller_ ? stateOf(controller_->state()) : NetworkVideoInputState::inactive;
    }
    bool hasCompletedInitialScan() const override { return discovery_.hasCompletedInitialScan(); }
    void startDiscovery() override { discovery_.startDiscovery(); }
    void stopDiscovery() override { discovery_.stopDiscovery(); }
    void startReceiving(const QString& sourceName, bool useInternalMic) override {
        // The controller is made once, and its preview callback and state signal are connected
        // before the first startReceiving(), so a state change during that call is already
        // forwarded. Later receptions reuse it; connecting again each time would repeat every
        // stateChanged.
        if (!controller_) {
            controller_ = std::make_unique<inputs::NDIInputController>(context_.sink, context_.currentTime);
            controller_->setOnPreviewFrame(context_.preview);
            connect(controller_.get(), &inputs::NDIInputController::stateChanged, this,
                    &NetworkVideoInput::stateChanged);
        }
        controller_->startReceiving(sourceName.toStdString(), useInternalMic);
    }
    // The controller survives a stop, so state() goes on reporting what it says and the next start
    // needs no new setup. Before the first reception there is nothing to stop.
    void stopReceiving() override {
        if (controller_) controller_->stopReceiving();
    }

private:
    NetworkVideoInputContext context_;
    inputs::NDIDiscovery discovery_;
    std::unique_ptr<inputs::NDIInputController> controller_;
};

// Built like the NDI input, with the same dependence on member order, but a source is identified
// by its address and the pool can report that it is unavailable.
class OMTNetworkVideoInput final : public NetworkVideoInput {
public:
    explicit OMTNetworkVideoInput(NetworkVideoInputContext context)
        : context_(std::move(context)), discovery_(schedulerOf(context_), this) {
        connect(&discovery_, &inputs::OMTSourceDiscovery::sourcesChanged, this, &NetworkVideoInput::sourceNamesChanged);
        connect(&discovery_, &inputs::OMTSourceDiscovery::initialScanChanged, this,
                &NetworkVideoInput::initialScanChanged);
    }

    QStringList sourceNames() const override {
        QStringList addresses;
        // The address, not a display name, is the entry's identity here, since startReceiving()
        // hands the same string to the pool.
        for (const auto& source : discovery_.sources()) addresses.append(QString::fromStdString(source.address));
        return addresses;
    }
    NetworkVideoInputState state() const override {
        return pool_ ? stateOf(pool_->state()) : NetworkVideoInputState::inactive;
    }
    // The pool's message is passed on only while its kind is unavailable, so text belonging to
    // another state never appears as a reason. Until the first startReceiving() there is no pool,
    // and the answer is empty.
    QString unavailableMessage() const override {
        return pool_ && pool_->state().kind == inputs::OMTReceiverPool::State::Kind::unavailable
                   ? QString::fromStdString(pool_->state().message)
                   : QString();
    }
    bool hasCompletedInitialScan() const override { return discovery_.hasCompletedInitialScan(); }
    void startDiscovery() override { discovery_.startPolling(); }
    void stopDiscovery() override { discovery_.stopPolling(); }
    void startReceiving(const QString& address, bool useInternalMic) override {
        // As with NDI, the callbacks are in place before the pool starts, and the pool is made
        // only once so that stateChanged is connected once.
        if (!pool_) {
            pool_ = std::make_unique<inputs::OMTReceiverPool>(context_.sink, context_.currentTime);
            pool_->setOnPreviewFrame(context_.preview);
            connect(pool_.get(), &inputs::OMTReceiverPool::stateChanged, this, &NetworkVideoInput::stateChanged);
        }
        pool_->startReceiving(address.toStdString(), useInternalMic);
    }
    void stopReceiving() override {
        if (pool_) pool_->stopReceiving();
    }

private:
    NetworkVideoInputContext context_;
    inputs::OMTSourceDiscovery discovery_;
    std::unique_ptr<inputs::OMTReceiverPool> pool_;
};

}  // namespace

// Each input takes its own copy of the context, so the caller's may go away after the call. A kind
// other than ndi gives the OMT input, so a third kind would need its own branch here.
std::unique_ptr<NetworkVideoInput> makeNetworkVideoInput(NetworkInputKind kind,
                                                         const NetworkVideoInputContext& context) {
    if (kind == NetworkInputKind::ndi) return std::make_unique<NDINetworkVideoInput>(context);
    return std::make_unique<OMTNetworkVideoInput>(context);
}

}  // namespace tolvek::viewmodel
