/*
 * Turns the lighting and timecode source settings into connect, start and stop calls on the app's
 * managers. Both appliers read the settings when called and keep no state of their own, so a
 * changed setting takes effect here only at the next call. Clearing the timecode display is a
 * separate function that neither of them calls.
 */
#include "app/SourceSwitching.h"

#include "app/TolvekApp.h"
#include "eos/OSCManager.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "qlab/QLabManager.h"
#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/CoreMIDITimecodeManager.h"
#include "timecode/ETCResponseGWTimecodeManager.h"
#include "timecode/NTPTimeManager.h"
#include "timecode/TimecodeUDPManager.h"

namespace tolvek::app {

void applyCueSourceConnections(TolvekApp& app) {
    auto& settings = app.oscSettings();
    if (settings.lxConsoleType() == LXConsoleType::qlab) {
        app.oscManager().disconnect();
        app.oscThirdPartyManager().disconnect();
        app.ntpTimeManager().stopSync();
    } else {
        app.oscManager().connect();
        app.oscThirdPartyManager().connect(settings.eosHost());
        if (settings.eosSNTP()) {
            // SNTP is stopped explicitly when eosSNTP is off, so a sync begun under an earlier
            // setting does not carry on.
            app.ntpTimeManager().setupClient();
        } else {
            app.ntpTimeManager().stopSync();
        }
    }
    app.qlabManager().refreshConnectionStatus();
}

void applyTimecodeInputSource(TolvekApp& app) {
    auto& settings = app.oscSettings();
    auto& udp = app.timecodeUDPManager();
    auto& gateway = app.etcResponseGWTimecodeManager();
    auto& midi = app.coreMIDITimecodeManager();
    auto& artNet = app.artNetTimecodeManager();
    // There is no default: a new source needs its own case, and a new receiver needs a stop in the
    // cases of the others. The stops come before the start, so the old receiver is told to end
    // before the new one begins.
    switch (settings.timecodeInputSource()) {
        case TimecodeInputSource::off:
        case TimecodeInputSource::udp:
            udp.stop();
            gateway.stop();
            midi.stop();
            artNet.stop();
            break;
        case TimecodeInputSource::coreMIDI:
            udp.stop();
            gateway.stop();
            artNet.stop();
            midi.start(settings.midiTimecodeHost(), settings.midiTimecodePort());
            break;
        case TimecodeInputSource::artNet:
            udp.stop();
            gateway.stop();
            midi.stop();
            artNet.start();
            break;
        case TimecodeInputSource::etcResponseGW:
            udp.stop();
            midi.stop();
            artNet.stop();
            gateway.setupIfNeeded();
            break;
    }
}

void clearNetworkTimecodeDisplay(TolvekApp& app) {
    app.oscStatus().setEosNetTimeCode(std::nullopt);
    app.oscStatus().setEosNetTimeCodeLastReceived(std::nullopt);
}

}  // namespace tolvek::app
