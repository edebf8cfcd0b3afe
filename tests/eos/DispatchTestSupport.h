#pragma once
// Fixture pieces for the dispatcher tests: real settings objects over a
// temporary store, the live status, a fake camera view model, a fake console
// link that records the requests the dispatcher raises, and the user debug
// log read back as messages.

#include "eos/CameraViewModelServices.h"
#include "eos/EosLinkRequests.h"
#include "eos/OSCDispatchContext.h"
#include "eos/OSCMessageDispatcher.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "platform/osc/OscTypes.h"
#include "support/TestSupport.h"

#include "diagnostics/UserDebugLog.h"
#include "diagnostics/UserDebugLogTesting.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace tolvek::test {

inline osc::OscMessage oscMessage(const QString& address, std::vector<osc::OscArgument> arguments = {}) {
    return osc::OscMessage{address, std::move(arguments)};
}

class FakeCameraViewModel : public eos::CameraViewModelServices {
public:
    bool isRecording() const override { return recording; }
    double exposureBias() const override { return bias; }
    void assignExposureBias(double value) override { bias = value; }
    bool isExposureAuto() const override { return automatic; }
    void setIsExposureAuto(bool value) override { automatic = value; }
    void setExposureBias(double value) override {
        bias = value;
        automatic = false;
    }
    QList<QLabCueMarker> qlabCueMarkers() const override { return markers; }
    void setQlabCueMarkers(const QList<QLabCueMarker>& value) override { markers = value; }

    bool recording = false;
    double bias = 0;
    bool automatic = true;
    QList<QLabCueMarker> markers;
};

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

// Everything one dispatcher call can write, fresh for each test, and the user
// debug log of this test.
class DispatchFixture : public ::testing::Test {
protected:
    DispatchFixture()
        : store_(home_.path() + QStringLiteral("/Tolvek.json")),
          secrets_(QStringLiteral("TolvekDispatchTest"), std::chrono::milliseconds(200)),
          settings(store_, secrets_, nullptr),
          show(store_) {
        testhooks::resetUserDebugLogLocation();
        clearUserDebugLog();
        link = std::make_unique<FakeLink>();
    }
    ~DispatchFixture() override { testhooks::resetUserDebugLogLocation(); }

    eos::OSCDispatchContext context(eos::OSCMessageSource source, bool ignoresEosFeedback = false) {
        eos::OSCDispatchContext c;
        c.source = source;
        c.oscStatus = &status;
        c.oscSettings = &settings;
        c.showSettings = &show;
        c.cameraViewModel = &camera;
        c.ignoresEosFeedback = ignoresEosFeedback;
        if (source != eos::OSCMessageSource::remoteControl && link) {
            c.callbacks = eos::bindLinkCallbacks(link.get(), link.get());
        }
        return c;
    }

    void send(eos::OSCMessageSource source, const QString& address, std::vector<osc::OscArgument> arguments = {}) {
        dispatcher.handleOSCMessage(oscMessage(address, std::move(arguments)), context(source));
    }
    void fromRemote(const QString& address, std::vector<osc::OscArgument> arguments = {}) {
        send(eos::OSCMessageSource::remoteControl, address, std::move(arguments));
    }
    void fromConsole(const QString& address, std::vector<osc::OscArgument> arguments = {}) {
        send(eos::OSCMessageSource::thirdPartyLink, address, std::move(arguments));
    }
    void fromPrimary(const QString& address, std::vector<osc::OscArgument> arguments = {}) {
        send(eos::OSCMessageSource::primaryLink, address, std::move(arguments));
    }

    // The messages written to the user debug log since the last call.
    QStringList takeLog() {
        flushUserDebugLog();
        QFile file(userDebugLogFilePath());
        QStringList messages;
        if (file.open(QIODevice::ReadOnly)) {
            static const QRegularExpression line(QStringLiteral("^\\[[^\\]]*\\] (.*) \\([^()]*:\\d+\\)$"));
            const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
            for (const QString& text : lines) {
                const auto match = line.match(text);
                messages.append(match.hasMatch() ? match.captured(1) : text);
            }
        }
        clearUserDebugLog();
        return messages;
    }

    ScopedHome home_;
    DefaultsStore store_;
    SecretStore secrets_;

public:
    OSCSettings settings;
    ShowSettings show;
    OSCStatus status;
    FakeCameraViewModel camera;
    eos::OSCMessageDispatcher dispatcher;
    std::unique_ptr<FakeLink> link;
};

}  // namespace tolvek::test
