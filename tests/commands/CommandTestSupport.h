#pragma once
// The fixture of the tests of the program's own commands: real settings
// objects over a temporary store, the live status, a fake camera view model,
// and the user debug log read back as messages.

#include "commands/CameraViewModelServices.h"
#include "commands/OSCArgumentReaders.h"
#include "commands/OSCCommandRouter.h"
#include "commands/OSCDispatchContext.h"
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
#include <QRegularExpression>
#include <QStringList>

#include <chrono>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace tolvek::test {

inline osc::OscMessage oscMessage(const QString& address, std::vector<osc::OscArgument> arguments = {}) {
    return osc::OscMessage{address, std::move(arguments)};
}

class FakeCameraViewModel : public commands::CameraViewModelServices {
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

// Everything one command can write, fresh for each test, and the user debug
// log of this test.
class CommandFixture : public ::testing::Test {
protected:
    CommandFixture()
        : store_(home_.path() + QStringLiteral("/Tolvek.json")),
          secrets_(QStringLiteral("TolvekDispatchTest"), std::chrono::milliseconds(200)),
          settings(store_, secrets_, nullptr),
          show(store_) {
        testhooks::resetUserDebugLogLocation();
        clearUserDebugLog();
    }
    ~CommandFixture() override { testhooks::resetUserDebugLogLocation(); }

    commands::OSCDispatchContext context(commands::OSCMessageSource source, bool ignoresEosFeedback = false) {
        commands::OSCDispatchContext c;
        c.source = source;
        c.oscStatus = &status;
        c.oscSettings = &settings;
        c.showSettings = &show;
        c.cameraViewModel = &camera;
        c.ignoresEosFeedback = ignoresEosFeedback;
        return c;
    }

    // A message as the control server and the web remote hand it on.
    void fromRemote(const QString& address, std::vector<osc::OscArgument> arguments = {}) {
        commands::handleRemoteCommand(oscMessage(address, std::move(arguments)),
                                      context(commands::OSCMessageSource::remoteControl));
    }
    // A command from the second console link as the Eos dispatcher hands it
    // on: the wrapped forms rewritten, then to the commands.
    void fromConsole(const QString& address, std::vector<osc::OscArgument> arguments = {}) {
        const osc::OscMessage message = oscMessage(address, std::move(arguments));
        commands::handleOwnCommand(message, commands::normalizedOSCAddress(message.address),
                                   context(commands::OSCMessageSource::thirdPartyLink));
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
};

}  // namespace tolvek::test
