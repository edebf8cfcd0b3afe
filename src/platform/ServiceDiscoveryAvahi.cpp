// The system DNS-SD backend: Avahi's dns_sd.h compatibility library. Each
// operation owns one DNSServiceRef; a socket notifier on the starting thread
// watches DNSServiceRefSockFD and calls DNSServiceProcessResult, which runs
// the reply callbacks there. Address look-ups run getaddrinfo on a small
// thread pool and hand the result back through the starting thread's event
// loop.

#include "platform/ServiceDiscoveryBackend.h"

#include <QObject>
#include <QSocketNotifier>
#include <QThreadPool>

#include <dns_sd.h>
#include <netdb.h>
#include <sys/socket.h>

#include <arpa/inet.h>
#include <mutex>

namespace tolvek::dnssd {

QString DnsSdError::description() const { return QStringLiteral("%1 failed: %2").arg(call).arg(code); }

// Gives a short name for a known code, and the number as text for one not listed. kErrorTimeout is
// the program's own constant, so its value must differ from the other cases or the switch does not
// compile.
QString errorCodeName(int code) {
    switch (code) {
        case kDNSServiceErr_NoError:
            return QStringLiteral("NoError");
        case kDNSServiceErr_Unknown:
            return QStringLiteral("Unknown");
        case kDNSServiceErr_NoSuchName:
            return QStringLiteral("NoSuchName");
        case kDNSServiceErr_NoMemory:
            return QStringLiteral("NoMemory");
        case kDNSServiceErr_BadParam:
            return QStringLiteral("BadParam");
        case kDNSServiceErr_BadReference:
            return QStringLiteral("BadReference");
        case kDNSServiceErr_BadState:
            return QStringLiteral("BadState");
        case kDNSServiceErr_BadFlags:
            return QStringLiteral("BadFlags");
        case kDNSServiceErr_Unsupported:
            return QStringLiteral("Unsupported");
        case kDNSServiceErr_NotInitialized:
            return QStringLiteral("NotInitialized");
        case kDNSServiceErr_AlreadyRegistered:
            return QStringLiteral("AlreadyRegistered");
        case kDNSServiceErr_NameConflict:
            return QStringLiteral("NameConflict");
        case kDNSServiceErr_Invalid:
            return QStringLiteral("Invalid");
        case kDNSServiceErr_Refused:
            return QStringLiteral("Refused");
        case kErrorTimeout:
            return QStringLiteral("Timeout");
        default:
            return QString::number(code);
    }
}

namespace {

// Longest text taken from a reply (the daemon's names are far shorter).
constexpr int kMaxReplyTextBytes = kDNSServiceMaxDomainName;
// Counts the addresses kept, after duplicates and unusable entries have been passed over.
constexpr int kMaxAddresses = 16;

// A null pointer gives an empty string, so the callbacks can pass on whatever arrives with an
// error. A text longer than the limit is cut, not refused.
QString replyText(const char* text) {
    if (!text) return {};
    return QString::fromUtf8(text, static_cast<qsizetype>(qstrnlen(text, kMaxReplyTextBytes)));
}

// The DNSServiceRef, its notifier and the reply function: the callback
// context handed to dns_sd.h. Shared between the operation handle and the
// notifier's slot, so that an operation destroyed inside one of its replies
// leaves the reference (and this state, which later replies of the same
// DNSServiceProcessResult reach) alive until that call has returned.
template <typename Reply>
struct ServiceRefState {
    // Null before a successful start and after release(), which makes a second release() harmless.
    DNSServiceRef ref = nullptr;
    QSocketNotifier* notifier = nullptr;
    // True only while DNSServiceProcessResult runs on ref. During that time the reference must not
    // be deallocated, so the operation's destructor leaves the release to the notifier's slot.
    bool processing = false;
    // Set once, by the operation's destructor. From then on deliver() drops each reply, including
    // those that the same DNSServiceProcessResult call still brings.
    bool stopped = false;
    std::function<void(const Reply&)> onReply;

    // The entry point for the C callbacks, which get the state as a raw pointer. The pointer stays
    // valid during a reply because the notifier's slot holds a shared_ptr across
    // DNSServiceProcessResult.
    static void deliver(void* context, const Reply& reply) {
        auto* state = static_cast<ServiceRefState*>(context);
        if (state->stopped || !state->onReply) return;
        // A copy: the reply may destroy the operation.
        const auto callback = state->onReply;
        callback(reply);
    }

    // The notifier is switched off before the reference goes, since deallocating the reference
    // closes the socket being watched. deleteLater() is needed because release() can run inside
    // the notifier's own slot, and deleting the notifier there would destroy the lambda being
    // executed.
    void release() {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
            notifier = nullptr;
        }
        if (ref) {
            DNSServiceRefDeallocate(ref);
            ref = nullptr;
        }
    }
};

// The handle that owners hold: destroying it ends the operation. It must be destroyed on the
// thread that called watch(), because the flags in the state have no lock and the notifier belongs
// to that thread.
template <typename Reply>
class ServiceRefOperation final : public ServiceDiscoveryBackend::Operation {
public:
    using State = ServiceRefState<Reply>;

    explicit ServiceRefOperation(std::function<void(const Reply&)> onReply) : state_(std::make_shared<State>()) {
        state_->onReply = std::move(onReply);
    }

    // Outside a reply the reference is released at once. Inside one, processing is true and the
    // slot releases it after DNSServiceProcessResult returns. After a failed start both pointers
    // are null and there is nothing to release.
    ~ServiceRefOperation() override {
        state_->stopped = true;
        state_->onReply = nullptr;
        if (!state_->processing) state_->release();
    }

    // The state lives on the heap apart from the handle, so this address stays the same when the
    // handle moves into an OperationPtr.
    void* context() { return state_.get(); }
    State& state() { return *state_; }

    // Starts watching the reference's socket on the calling thread.
    void watch() {
        // The slot must not own the state, so it captures a weak pointer. It takes a shared one
        // only while it runs, and that keeps the state alive if a reply destroys the operation.
        std::weak_ptr<State> weak = state_;
        const int fd = DNSServiceRefSockFD(state_->ref);
        // Has no parent: the state owns it and release() disposes of it. It fires only while the
        // thread that created it runs an event loop.
        state_->notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(state_->notifier, &QSocketNotifier::activated, state_->notifier, [weak] {
            const auto state = weak.lock();
            if (!state || state->stopped || !state->ref) return;
            state->processing = true;
            const DNSServiceErrorType error = DNSServiceProcessResult(state->ref);
            state->processing = false;
            // The operation was destroyed inside one of the replies just processed, and its
            // destructor left the release to this point.
            if (state->stopped) {
                state->release();
                return;
            }
            if (error != kDNSServiceErr_NoError) {
                // The connection to the daemon is gone: one error reply, then
                // the notifier stays quiet.
                state->notifier->setEnabled(false);
                // Carries only the error code, and goes the same way as a reply from the daemon.
                // In ServiceBrowser::handle() it takes the error branch, which stops the browse.
                Reply reply;
                reply.errorCode = error;
                // processing is already false, so a handler that destroys the operation releases
                // the reference at once. The local shared_ptr keeps the state valid until the slot
                // returns.
                State::deliver(state.get(), reply);
            }
        });
    }

private:
    std::shared_ptr<State> state_;
};

using BrowseOperation = ServiceRefOperation<ServiceDiscoveryBackend::BrowseReply>;
using ResolveOperation = ServiceRefOperation<ServiceDiscoveryBackend::ResolveReply>;
using RegisterOperation = ServiceRefOperation<ServiceDiscoveryBackend::RegisterReply>;

// Runs inside DNSServiceProcessResult. The flags are separate bits: Add with MoreComing is an
// added service with more to follow, MoreComing alone is a removal with more to follow, and no
// bits at all is a last removal.
void DNSSD_API browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                           const char* name, const char* type, const char* domain, void* context) {
    ServiceDiscoveryBackend::BrowseReply reply;
    reply.errorCode = errorCode;
    reply.added = (flags & kDNSServiceFlagsAdd) != 0;
    reply.moreComing = (flags & kDNSServiceFlagsMoreComing) != 0;
    reply.interfaceIndex = interfaceIndex;
    reply.name = replyText(name);
    reply.type = replyText(type);
    reply.domain = replyText(domain);
    BrowseOperation::State::deliver(context, reply);
}

// The port arrives in network byte order. Port 8080 is the bytes 1F 90, which a little-endian
// machine reads as 36895 until ntohs() swaps them.
void DNSSD_API resolveReply(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                            const char*, const char* hostTarget, uint16_t portNetworkOrder, uint16_t txtLength,
                            const unsigned char* txtRecord, void* context) {
    ServiceDiscoveryBackend::ResolveReply reply;
    reply.errorCode = errorCode;
    reply.interfaceIndex = interfaceIndex;
    reply.hostTarget = replyText(hostTarget);
    reply.port = ntohs(portNetworkOrder);
    // Copied by length, not as a C string, because a TXT record is binary and may contain zero
    // bytes.
    if (txtRecord) reply.txtRecord = QByteArray(reinterpret_cast<const char*>(txtRecord), txtLength);
    ResolveOperation::State::deliver(context, reply);
}

// The name passed on is the one in the reply, not the one asked for; ServiceRegistration stores it
// as the registered name.
void DNSSD_API registerReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode, const char* name,
                             const char* type, const char* domain, void* context) {
    ServiceDiscoveryBackend::RegisterReply reply;
    reply.errorCode = errorCode;
    reply.name = replyText(name);
    reply.type = replyText(type);
    reply.domain = replyText(domain);
    RegisterOperation::State::deliver(context, reply);
}

// Null for an empty text: the default domain, or the host's name.
const char* orNull(const QByteArray& text) { return text.isEmpty() ? nullptr : text.constData(); }

// Blocks for as long as getaddrinfo takes, so it runs on a pool thread; it works only on its
// arguments and locals. The reply's errorCode is a getaddrinfo code here, not a
// DNSServiceErrorType, so errorCodeName() does not apply to it.
ServiceDiscoveryBackend::AddressReply lookUp(const QByteArray& host, uint16_t port) {
    ServiceDiscoveryBackend::AddressReply reply;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Restricting the socket type avoids getting each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as digits, so no service name needs to be looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    reply.errorCode = getaddrinfo(host.constData(), service.constData(), &hints, &found);
    // Nothing was allocated on failure, so there is no list to free.
    if (reply.errorCode != 0) return reply;
    for (const addrinfo* it = found; it && reply.addresses.size() < kMaxAddresses; it = it->ai_next) {
        if (it->ai_family != AF_INET && it->ai_family != AF_INET6) continue;
        char text[NI_MAXHOST] = {};
        // Only formats the address, with no reverse look-up. A link-local IPv6 address can include
        // its interface, as in "fe80::1%eth0". An entry that cannot be formatted is passed over
        // and the others are kept.
        if (getnameinfo(it->ai_addr, it->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        const QString address = QString::fromLatin1(text);
        if (!address.isEmpty() && !reply.addresses.contains(address)) reply.addresses.append(address);
    }
    freeaddrinfo(found);
    return reply;
}

// The look-up's reply travels back through `receiver`, an object on the
// starting thread. Destroying the operation deletes it under the lock the
// worker posts under, and Qt then drops a reply already queued.
class AddressLookupOperation final : public ServiceDiscoveryBackend::Operation {
public:
    explicit AddressLookupOperation(std::function<void(const ServiceDiscoveryBackend::AddressReply&)> onReply)
        : shared_(std::make_shared<Shared>()), onReply_(std::move(onReply)) {
        // Created here so that it belongs to the starting thread; the queued reply runs on the
        // thread its receiver belongs to.
        shared_->receiver = new QObject;
    }
    // Does not wait for a look-up in progress: the worker holds its own share of Shared, finds
    // receiver null when getaddrinfo returns, and ends without posting.
    ~AddressLookupOperation() override {
        QObject* receiver = nullptr;
        {
            std::lock_guard lock(shared_->mutex);
            receiver = std::exchange(shared_->receiver, nullptr);
        }
        delete receiver;
    }

    void start(QThreadPool& pool, const QString& hostName, uint16_t port) {
        // The worker carries self but never dereferences it, since the operation may be gone by
        // then. Only the queued lambda uses it, on the starting thread, and that lambda is dropped
        // when the receiver is deleted. The host name is converted to bytes here, before the task
        // is handed over.
        pool.start([shared = shared_, self = this, host = hostName.toUtf8(), port] {
            const ServiceDiscoveryBackend::AddressReply reply = lookUp(host, port);
            // Held across invokeMethod, so that the destructor cannot take and delete the receiver
            // between the check and the post.
            std::lock_guard lock(shared->mutex);
            if (!shared->receiver) return;
            QMetaObject::invokeMethod(
                shared->receiver,
                [self, reply] {
                    // A copy: the reply may destroy the operation.
                    const auto onReply = self->onReply_;
                    onReply(reply);
                },
                Qt::QueuedConnection);
        });
    }

private:
    // Outlives the operation when a worker is still running. The mutex guards receiver, the one
    // field that both threads touch.
    struct Shared {
        std::mutex mutex;
        QObject* receiver = nullptr;
    };
    std::shared_ptr<Shared> shared_;
    std::function<void(const ServiceDiscoveryBackend::AddressReply&)> onReply_;
};

// Turns each request into a dns_sd.h call or a pooled look-up and returns the handle that keeps it
// running. The three dns_sd.h requests share one order: create the operation, pass its state as
// the callback context, and watch the socket only after the call has succeeded and set the
// reference.
class AvahiBackend final : public ServiceDiscoveryBackend {
public:
    AvahiBackend() {
        // Keeps Avahi's compatibility library from printing its warning. It has to be set before
        // the first dns_sd.h call, and a value already in the environment is left alone.
        if (qEnvironmentVariableIsEmpty("AVAHI_COMPAT_NOWARN")) qputenv("AVAHI_COMPAT_NOWARN", "1");
        // At most four look-ups run at once and further ones wait in the pool's queue. A
        // ServiceResolver's time limit keeps running while its look-up waits.
        lookups_.setMaxThreadCount(4);
    }

    Result<OperationPtr, DnsSdError> browse(const QString& type, const QString& domain, unsigned interfaceIndex,
                                            std::function<void(const BrowseReply&)> onReply) override {
        auto operation = std::make_unique<BrowseOperation>(std::move(onReply));
        // Named locals, because the pointers from constData() must stay valid until the call below
        // has returned.
        const QByteArray typeBytes = type.toUtf8(), domainBytes = domain.toUtf8();
        const DNSServiceErrorType error =
            DNSServiceBrowse(&operation->state().ref, 0, interfaceIndex, typeBytes.constData(), orNull(domainBytes),
                             &browseReply, operation->context());
        // failed() clears the reference before the operation is destroyed on return, so the
        // destructor does not deallocate a reference the call never made.
        if (error != kDNSServiceErr_NoError) return Failure(failed("DNSServiceBrowse", error, operation->state()));
        operation->watch();
        return OperationPtr(std::move(operation));
    }

    Result<OperationPtr, DnsSdError> resolve(const QString& name, const QString& type, const QString& domain,
                                             unsigned interfaceIndex,
                                             std::function<void(const ResolveReply&)> onReply) override {
        auto operation = std::make_unique<ResolveOperation>(std::move(onReply));
        const QByteArray nameBytes = name.toUtf8(), typeBytes = type.toUtf8(), domainBytes = domain.toUtf8();
        // An empty domain becomes "local." here, whereas browse() and registerService() pass null
        // to ask for the default.
        const DNSServiceErrorType error = DNSServiceResolve(
            &operation->state().ref, 0, interfaceIndex, nameBytes.constData(), typeBytes.constData(),
            domainBytes.isEmpty() ? "local." : domainBytes.constData(), &resolveReply, operation->context());
        if (error != kDNSServiceErr_NoError) return Failure(failed("DNSServiceResolve", error, operation->state()));
        operation->watch();
        return OperationPtr(std::move(operation));
    }

    Result<OperationPtr, DnsSdError> registerService(const QString& name, const QString& type, const QString& domain,
                                                     uint16_t port,
                                                     std::function<void(const RegisterReply&)> onReply) override {
        auto operation = std::make_unique<RegisterOperation>(std::move(onReply));
        const QByteArray nameBytes = name.toUtf8(), typeBytes = type.toUtf8(), domainBytes = domain.toUtf8();
        // The nullptr after the domain is the host, so the service points to this machine; the
        // zero length and null after the port mean that no TXT data is given. A name conflict
        // reported by this call reaches registerNextName() as an error, which then tries the next
        // name.
        const DNSServiceErrorType error = DNSServiceRegister(
            &operation->state().ref, 0, kDNSServiceInterfaceIndexAny, orNull(nameBytes), typeBytes.constData(),
            orNull(domainBytes), nullptr, htons(port), 0, nullptr, &registerReply, operation->context());
        if (error != kDNSServiceErr_NoError) return Failure(failed("DNSServiceRegister", error, operation->state()));
        operation->watch();
        return OperationPtr(std::move(operation));
    }

    // Has no error result of its own: a failed look-up arrives as a reply with an errorCode and no
    // addresses.
    OperationPtr lookUpAddresses(const QString& hostName, uint16_t port,
                                 std::function<void(const AddressReply&)> onReply) override {
        auto operation = std::make_unique<AddressLookupOperation>(std::move(onReply));
        operation->start(lookups_, hostName, port);
        return operation;
    }

private:
    template <typename State>
    static DnsSdError failed(const char* call, DNSServiceErrorType error, State& state) {
        state.ref = nullptr;  // a failed call leaves no reference to release
        return DnsSdError{QString::fromLatin1(call), error};
    }

    // Its destructor waits for look-ups still running, so destroying the backend can block until
    // getaddrinfo returns.
    QThreadPool lookups_;
};

}  // namespace

// Built on first use, and the language makes that initialization thread-safe. All callers share
// this one backend and so its four look-up threads.
ServiceDiscoveryBackend& ServiceDiscoveryBackend::system() {
    static AvahiBackend backend;
    return backend;
}

}  // namespace tolvek::dnssd
