#pragma once
// The MIDI backend of the program: the ALSA sequencer. The client reads its
// events on a thread of its own; System:Announce events become set-up
// notifications, MIDI events from subscribed sources become the raw MIDI bytes
// they stand for (every message with its status byte). Sources are the
// readable, subscribable ports of every other client, named after their port
// (driver owner: the client's name).
//
// Without /dev/snd/seq (no sound hardware, a container) createClient fails with
// -ENOENT and a text that names the missing device.

#include "timecode/MIDIBackend.h"

#include <QString>

#include <memory>

namespace tolvek {

class AlsaMIDIBackend final : public MIDIBackend {
public:
    // The sequencer device the backend checks for before opening ALSA.
    explicit AlsaMIDIBackend(QString sequencerDevicePath = QStringLiteral("/dev/snd/seq"));
    ~AlsaMIDIBackend() override;

    int32_t createClient(const QString& name, NotificationHandler notifications) override;
    int32_t createInputPort(const QString& name, PacketHandler packets) override;
    void disposeInputPort() override;
    void disposeClient() override;
    QString lastErrorText() const override;

    std::vector<MIDIEndpointRef> sources() override;
    MIDISourceProperties sourceProperties(MIDIEndpointRef source) override;
    int32_t connectSource(MIDIEndpointRef source) override;
    void disconnectSource(MIDIEndpointRef source) override;

private:
    struct State;
    QString sequencerDevicePath_;
    std::unique_ptr<State> state_;
    QString lastErrorText_;
};

}  // namespace tolvek
