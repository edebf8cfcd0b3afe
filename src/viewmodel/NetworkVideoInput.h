#pragma once
// The network video input (NDI or OMT receivers) as the camera view model
// drives it: discovery of sources, and receiving one source into the capture
// side's external video sink. The receivers implement it; tests use a fake.
//
// Thread: main thread only; the signals are emitted there.

#include <QObject>
#include <QString>
#include <QStringList>

namespace tolvek::viewmodel {

enum class NetworkVideoInputState { inactive, connecting, connected, sourceLost, unavailable };

class NetworkVideoInput : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~NetworkVideoInput() override = default;

    // The discovered sources' names (the identity of a menu entry).
    virtual QStringList sourceNames() const = 0;
    virtual NetworkVideoInputState state() const = 0;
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
};

}  // namespace tolvek::viewmodel
