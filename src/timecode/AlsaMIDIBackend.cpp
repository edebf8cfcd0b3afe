/*
 * Connects to the ALSA sequencer as a client, lists the ports that can send MIDI, and passes their
 * messages and device changes to two handlers. Sequencer calls run on the queue in State: public
 * methods go there through postSync, and socket notifiers wake readEvents there, so the handlers
 * are called from that queue too. The order is createClient, createInputPort, then connectSource;
 * disposeClient ends it all. The lambdas capture locals by reference and so depend on postSync
 * returning only after they have run. Failures are returned as negative error codes.
 */
#include "timecode/AlsaMIDIBackend.h"

#include "timecode/TimecodeListenerQueue.h"

#include <QSocketNotifier>

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tolvek {
namespace {

// A source must be both readable and open to subscription by other clients; with one of the two
// bits alone it could not be connected.
constexpr unsigned kSourceCapabilities = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
// Events handled per wake-up; the notifier fires again for the rest.
constexpr int kMaximumEventsPerRead = 4096;
// The largest SysEx chunk passed on; ALSA splits longer messages into chunks.
constexpr unsigned kMaximumSysExChunkBytes = 65536;

// Packs an ALSA address into one number, the client above the low 8 bits and the port in them:
// client 20, port 1 gives 20 * 256 + 1 = 5121. clientOf and portOf undo this, so the three must
// change together.
MIDIEndpointRef refOf(int client, int port) {
    return (static_cast<MIDIEndpointRef>(client) << 8) | static_cast<MIDIEndpointRef>(port & 0xFF);
}
int clientOf(MIDIEndpointRef ref) { return static_cast<int>(ref >> 8); }
int portOf(MIDIEndpointRef ref) { return static_cast<int>(ref & 0xFF); }

QString alsaError(int status) { return QString::fromLocal8Bit(snd_strerror(status)); }

}  // namespace

// Belongs to the queue once createClient has started its set-up. A null seq means closed, and -1
// means that a port does not exist. The decoder and notifiers are owned here and released by
// closeOnQueue, not by a destructor.
struct AlsaMIDIBackend::State {
    TimecodeListenerQueue queue{QStringLiteral("com.tolvek.alsamidi")};
    snd_seq_t* seq = nullptr;
    int clientId = -1;
    int notificationPort = -1;
    int inputPort = -1;
    snd_midi_event_t* decoder = nullptr;
    std::vector<QSocketNotifier*> notifiers;
    NotificationHandler notifications;
    PacketHandler packets;

    void readEvents();
    void handleAnnounce(const snd_seq_event_t& event);
    QByteArray bytesOf(const snd_seq_event_t& event);
    void closeOnQueue();
};

// Client and port events map to the same three messages, so the handler learns what kind of change
// took place but not where.
void AlsaMIDIBackend::State::handleAnnounce(const snd_seq_event_t& event) {
    int32_t messageID = 0;
    int client = -1;
    switch (event.type) {
        case SND_SEQ_EVENT_CLIENT_START:
            messageID = MIDINotificationMessageID::objectAdded;
            client = event.data.addr.client;
            break;
        case SND_SEQ_EVENT_CLIENT_EXIT:
            messageID = MIDINotificationMessageID::objectRemoved;
            client = event.data.addr.client;
            break;
        case SND_SEQ_EVENT_CLIENT_CHANGE:
            messageID = MIDINotificationMessageID::propertyChanged;
            client = event.data.addr.client;
            break;
        case SND_SEQ_EVENT_PORT_START:
            messageID = MIDINotificationMessageID::objectAdded;
            client = event.data.addr.client;
            break;
        case SND_SEQ_EVENT_PORT_EXIT:
            messageID = MIDINotificationMessageID::objectRemoved;
            client = event.data.addr.client;
            break;
        case SND_SEQ_EVENT_PORT_CHANGE:
            messageID = MIDINotificationMessageID::propertyChanged;
            client = event.data.addr.client;
            break;
        default:
            return;  // subscriptions (our own among them) change no source
    }
    // This client's own ports are announced as well; without this test, creating the input port
    // would report a new object to the handler.
    if (client == clientId) return;
    if (notifications) notifications(messageID);
}

// Returns the event as raw MIDI bytes, or an empty array for anything that has none, which
// readEvents skips.
QByteArray AlsaMIDIBackend::State::bytesOf(const snd_seq_event_t& event) {
    if (event.type == SND_SEQ_EVENT_SYSEX) {
        // SysEx data lies outside the event, behind a pointer, so the length flag and the pointer
        // are checked before it is read.
        if ((event.flags & SND_SEQ_EVENT_LENGTH_MASK) != SND_SEQ_EVENT_LENGTH_VARIABLE || !event.data.ext.ptr)
            return {};
        const unsigned length = std::min(event.data.ext.len, kMaximumSysExChunkBytes);
        // This constructor copies the bytes, which is needed because the event's data stays valid
        // only until more input is read.
        return QByteArray(static_cast<const char*>(event.data.ext.ptr), static_cast<qsizetype>(length));
    }
    unsigned char buffer[16];
    // Makes the decoder forget the status of the previous event, so the bytes of each message
    // stand on their own.
    snd_midi_event_reset_decode(decoder);
    const long count = snd_midi_event_decode(decoder, buffer, sizeof buffer, &event);
    if (count <= 0) return {};
    return QByteArray(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(count));
}

// Collects consecutive messages of one source into a batch and keeps the order of arrival: events
// from A, A, B, A lead to three handler calls, with two, one and one messages.
void AlsaMIDIBackend::State::readEvents() {
    std::optional<MIDIEndpointRef> batchSource;
    std::vector<QByteArray> batch;
    // With no packet handler the batch is dropped. The clear after the move puts the vector back
    // into a known empty state for the next source.
    const auto flush = [&] {
        if (!batch.empty() && packets) packets(batchSource, std::move(batch));
        batch.clear();
    };
    // Overruns and skipped events count towards the limit too, so a flood of them cannot hold the
    // queue without end.
    for (int count = 0; seq && count < kMaximumEventsPerRead; ++count) {
        snd_seq_event_t* event = nullptr;
        const int status = snd_seq_event_input(seq, &event);
        if (status == -ENOSPC) continue;  // input overrun: events were lost, keep reading
        if (status < 0) break;            // -EAGAIN: nothing more
        if (!event) continue;
        if (event->dest.port == notificationPort) {
            // Only the system client announces; others may not fake it.
            if (event->source.client == SND_SEQ_CLIENT_SYSTEM) handleAnnounce(*event);
            continue;
        }
        if (event->dest.port != inputPort) continue;
        QByteArray bytes = bytesOf(*event);
        if (bytes.isEmpty()) continue;
        const MIDIEndpointRef source = refOf(event->source.client, event->source.port);
        // At the first message batchSource is still unset and so differs from any source; the
        // flush then finds an empty batch and does nothing.
        if (batchSource != source) {
            flush();
            batchSource = source;
        }
        batch.push_back(std::move(bytes));
    }
    // Delivers the last batch, which no change of source has flushed. Any further reading is
    // posted instead of looped, so other work on the queue gets its turn.
    flush();
    // Events already in ALSA's buffer do not wake the notifier again.
    if (seq && snd_seq_event_input_pending(seq, 0) > 0) queue.post([this] { readEvents(); });
}

// Also clears up after a failed set-up, so each step copes with parts that were never created. The
// notifiers go first because they watch descriptors that closing the sequencer invalidates.
void AlsaMIDIBackend::State::closeOnQueue() {
    for (QSocketNotifier* notifier : notifiers) delete notifier;
    notifiers.clear();
    if (decoder) snd_midi_event_free(decoder);
    decoder = nullptr;
    if (seq) snd_seq_close(seq);
    seq = nullptr;
    notifications = nullptr;
    packets = nullptr;
    inputPort = -1;
    notificationPort = -1;
}

AlsaMIDIBackend::AlsaMIDIBackend(QString sequencerDevicePath) : sequencerDevicePath_(std::move(sequencerDevicePath)) {}

AlsaMIDIBackend::~AlsaMIDIBackend() { disposeClient(); }

// Returns 0 if a client exists already, and the new name and handler are then ignored. The state
// is built aside and stored only after full success, so a failure leaves the object without a
// client and a later call can try again.
int32_t AlsaMIDIBackend::createClient(const QString& name, NotificationHandler notifications) {
    if (state_) return 0;
    // Checked first so a machine without the sequencer gets one clear line
    // instead of ALSA's own error output.
    struct stat info {};
    if (::stat(sequencerDevicePath_.toLocal8Bit().constData(), &info) != 0) {
        // Saved at once, since the calls that build the text may overwrite errno.
        const int error = errno;
        lastErrorText_ = QStringLiteral("ALSA sequencer unavailable - %1: %2 (is the snd-seq kernel module loaded?)")
                             .arg(sequencerDevicePath_, QString::fromLocal8Bit(std::strerror(error)));
        return -error;
    }
    auto state = std::make_unique<State>();
    int32_t result = 0;
    // Moving the unique_ptr into state_ later does not move the State itself, so this pointer,
    // which the notifiers keep, stays valid.
    State* s = state.get();
    s->queue.postSync([&] {
        // Non-blocking mode is what lets readEvents drain the input until -EAGAIN; otherwise it
        // would wait on the queue for the next event.
        int status = snd_seq_open(&s->seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
        if (status < 0) {
            s->seq = nullptr;
            lastErrorText_ = QStringLiteral("ALSA sequencer unavailable - ") + alsaError(status);
            result = status;
            return;
        }
        snd_seq_set_client_name(s->seq, name.toUtf8().constData());
        // Known before the announcements are subscribed, because handleAnnounce needs it to
        // recognise this client.
        s->clientId = snd_seq_client_id(s->seq);
        status = snd_midi_event_new(16, &s->decoder);
        if (status >= 0) {
            snd_midi_event_no_status(s->decoder, 1);  // every message with its status byte
            status =
                snd_seq_create_simple_port(s->seq, "Notifications", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                           SND_SEQ_PORT_TYPE_APPLICATION);
        }
        // From here on status carries either an error or, from the port creation, the new port's
        // number; each step runs only if the one before it succeeded.
        if (status >= 0) {
            s->notificationPort = status;
            status =
                snd_seq_connect_from(s->seq, s->notificationPort, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
        }
        if (status < 0) {
            lastErrorText_ = QStringLiteral("ALSA sequencer client set-up failed - ") + alsaError(status);
            s->closeOnQueue();
            result = status;
            return;
        }
        // No event can be read before this point, as the notifiers that start readEvents are
        // created below.
        s->notifications = std::move(notifications);
        const int count = snd_seq_poll_descriptors_count(s->seq, POLLIN);
        // A negative count is an error code; it becomes an empty list instead of a huge size.
        std::vector<pollfd> descriptors(static_cast<size_t>(std::max(count, 0)));
        snd_seq_poll_descriptors(s->seq, descriptors.data(), static_cast<unsigned>(descriptors.size()), POLLIN);
        for (const pollfd& descriptor : descriptors) {
            // Created on the queue because a socket notifier works through the event loop of its
            // own thread. Using it as the connection's context ends the connection when it is
            // deleted.
            auto* notifier = new QSocketNotifier(descriptor.fd, QSocketNotifier::Read, s->queue.context());
            QObject::connect(notifier, &QSocketNotifier::activated, notifier, [s] { s->readEvents(); });
            s->notifiers.push_back(notifier);
        }
    });
    if (result != 0) return result;
    state_ = std::move(state);
    lastErrorText_.clear();
    return 0;
}

// There is one input port per client. A second call returns 0 but keeps the first port, name and
// handler; call disposeInputPort first to replace them.
int32_t AlsaMIDIBackend::createInputPort(const QString& name, PacketHandler packets) {
    if (!state_) {
        lastErrorText_ = QStringLiteral("no ALSA sequencer client");
        return -EINVAL;
    }
    State* s = state_.get();
    int32_t result = 0;
    s->queue.postSync([&] {
        if (s->inputPort >= 0) return;
        // These two bits allow other ports to be subscribed to this one, which connectSource
        // depends on.
        const int port = snd_seq_create_simple_port(s->seq, name.toUtf8().constData(),
                                                    SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0) {
            lastErrorText_ = QStringLiteral("ALSA sequencer port creation failed - ") + alsaError(port);
            result = port;
            return;
        }
        s->inputPort = port;
        s->packets = std::move(packets);
    });
    return result;
}

// The client and its notifications go on. Deleting the port also ends its subscriptions, so after
// a new createInputPort the sources have to be connected again.
void AlsaMIDIBackend::disposeInputPort() {
    if (!state_) return;
    State* s = state_.get();
    s->queue.postSync([s] {
        if (s->inputPort < 0) return;
        snd_seq_delete_simple_port(s->seq, s->inputPort);
        s->inputPort = -1;
        s->packets = nullptr;
    });
}

// Closes on the queue first, so no notifier can call into the State when it is destroyed. Without
// a client it does nothing, which lets the destructor follow an explicit call.
void AlsaMIDIBackend::disposeClient() {
    if (!state_) return;
    State* s = state_.get();
    s->queue.postSync([s] { s->closeOnQueue(); });
    state_.reset();
}

QString AlsaMIDIBackend::lastErrorText() const { return lastErrorText_; }

// Asks the sequencer afresh at each call and returns an empty list without a client. The
// references fit sourceProperties and connectSource.
std::vector<MIDIEndpointRef> AlsaMIDIBackend::sources() {
    std::vector<MIDIEndpointRef> result;
    if (!state_) return result;
    State* s = state_.get();
    s->queue.postSync([&] {
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        snd_seq_client_info_malloc(&client);
        snd_seq_port_info_malloc(&port);
        // The query returns the next number above the one set, so -1 makes it begin with client 0.
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(s->seq, client) >= 0) {
            const int clientId = snd_seq_client_info_get_client(client);
            if (clientId == SND_SEQ_CLIENT_SYSTEM || clientId == s->clientId) continue;
            snd_seq_port_info_set_client(port, clientId);
            // Set back for each client; otherwise the search would go on from the last port of the
            // client before and miss lower ones.
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(s->seq, port) >= 0) {
                const unsigned capabilities = snd_seq_port_info_get_capability(port);
                if ((capabilities & kSourceCapabilities) != kSourceCapabilities) continue;
                if (capabilities & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
                result.push_back(refOf(clientId, snd_seq_port_info_get_port(port)));
            }
        }
        snd_seq_port_info_free(port);
        snd_seq_client_info_free(client);
    });
    return result;
}

// Port and client are looked up separately, so if the source has gone, the fields concerned keep
// their defaults and no error is reported.
MIDISourceProperties AlsaMIDIBackend::sourceProperties(MIDIEndpointRef source) {
    MIDISourceProperties properties;
    if (!state_) return properties;
    State* s = state_.get();
    s->queue.postSync([&] {
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        snd_seq_client_info_malloc(&client);
        snd_seq_port_info_malloc(&port);
        if (snd_seq_get_any_port_info(s->seq, clientOf(source), portOf(source), port) >= 0) {
            properties.name = QString::fromUtf8(snd_seq_port_info_get_name(port));
            properties.displayName = properties.name;
        }
        if (snd_seq_get_any_client_info(s->seq, clientOf(source), client) >= 0)
            properties.driverOwner = QString::fromUtf8(snd_seq_client_info_get_name(client));
        snd_seq_port_info_free(port);
        snd_seq_client_info_free(client);
    });
    return properties;
}

// Subscribes the input port to the source; its events then arrive with that address as sender,
// from which readEvents forms the same reference. A failure is returned without changing
// lastErrorText_.
int32_t AlsaMIDIBackend::connectSource(MIDIEndpointRef source) {
    if (!state_) return -EINVAL;
    State* s = state_.get();
    int32_t result = 0;
    s->queue.postSync([&] {
        if (s->inputPort < 0) {
            result = -EINVAL;
            return;
        }
        result = snd_seq_connect_from(s->seq, s->inputPort, clientOf(source), portOf(source));
    });
    return result;
}

// Does nothing without a client or input port, and ignores the result of the call. Messages that
// arrived earlier may still be delivered, since readEvents checks only the destination port.
void AlsaMIDIBackend::disconnectSource(MIDIEndpointRef source) {
    if (!state_) return;
    State* s = state_.get();
    s->queue.postSync([&] {
        if (s->inputPort >= 0) snd_seq_disconnect_from(s->seq, s->inputPort, clientOf(source), portOf(source));
    });
}

}  // namespace tolvek
