#pragma once
// The fixture of the dispatcher tests: the command fixture's objects, a
// fake console link that records the requests the dispatcher raises, and
// the dispatcher they all go through.

#include "commands/CommandTestSupport.h"
#include "eos/EosLinkRequests.h"
#include "eos/OSCMessageDispatcher.h"

#include <QObject>

#include <memory>

namespace tolvek::test {

// A console link that records every request as one text line.
class FakeLink : public QObject, public eos::EosLinkRequests {
public:
    void requestCue(const QString& list, const QString& cue) override {
        calls.append(QStringLiteral("cue %1/%2").arg(list, cue));
    }
    void requestCueIndexes(const QString& list, int64_t count) override {
        calls.append(QStringLiteral("indexes %1 %2").arg(list).arg(count));
    }
    void performHandshake(bool reset) override {
        calls.append(QStringLiteral("handshake %1").arg(QLatin1String(reset ? "reset" : "keep")));
    }
    void localControlLockChanged(bool locked) override {
        calls.append(QStringLiteral("lock %1").arg(QLatin1String(locked ? "on" : "off")));
    }
    QStringList takeCalls() { return std::exchange(calls, {}); }
    QStringList calls;
};

// The command fixture with every message going through one dispatcher; a
// link's context carries the callbacks bound to the fake link.
class DispatchFixture : public CommandFixture {
protected:
    DispatchFixture() { link = std::make_unique<FakeLink>(); }

    commands::OSCDispatchContext context(commands::OSCMessageSource source, bool ignoresEosFeedback = false) {
        commands::OSCDispatchContext c = CommandFixture::context(source, ignoresEosFeedback);
        if (source != commands::OSCMessageSource::remoteControl && link) {
            c.callbacks = eos::bindLinkCallbacks(link.get(), link.get());
        }
        return c;
    }

    void send(commands::OSCMessageSource source, const QString& address, std::vector<osc::OscArgument> arguments = {}) {
        dispatcher.handleOSCMessage(oscMessage(address, std::move(arguments)), context(source));
    }
    void fromRemote(const QString& address, std::vector<osc::OscArgument> arguments = {}) {
        send(commands::OSCMessageSource::remoteControl, address, std::move(arguments));
    }
    void fromConsole(const QString& address, std::vector<osc::OscArgument> arguments = {}) {
        send(commands::OSCMessageSource::thirdPartyLink, address, std::move(arguments));
    }
    void fromPrimary(const QString& address, std::vector<osc::OscArgument> arguments = {}) {
        send(commands::OSCMessageSource::primaryLink, address, std::move(arguments));
    }

public:
    eos::OSCMessageDispatcher dispatcher;
    std::unique_ptr<FakeLink> link;
};

}  // namespace tolvek::test
