#pragma once
// The timecode the overlay shows: the latest sample of the source the
// settings choose (the UDP or gateway receivers' own samples, or the MIDI and
// Art-Net text of the live show state read at the receiver's rate), run on
// by the freewheeling display clock; and its text and receipt time for the
// window.
//
// The receivers are held weakly; without one its source gives no timecode.
// Thread: main thread only.

#include "model/TimecodeInputSource.h"
#include "model/MIDITimecode.h"
#include "timecode/TimecodeClock.h"
#include "timecode/TimecodeSample.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek {
class ArtNetTimecodeManager;
class CoreMIDITimecodeManager;
class ETCResponseGWTimecodeManager;
class Scheduler;
class TimecodeUDPManager;
}  // namespace tolvek

namespace tolvek::viewmodel {

struct ViewModelLinks;

class TimecodeFeed : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString eosNetTimeCode READ eosNetTimeCode NOTIFY eosNetTimeCodeChanged)
    Q_PROPERTY(std::optional<QDateTime> eosNetTimeCodeLastReceived READ eosNetTimeCodeLastReceived NOTIFY
                   eosNetTimeCodeLastReceivedChanged)

public:
    TimecodeFeed(Scheduler& scheduler, const ViewModelLinks& links);
    ~TimecodeFeed() override;

    void setTimecodeUDPManager(TimecodeUDPManager* manager);
    void setETCResponseGWTimecodeManager(ETCResponseGWTimecodeManager* manager);
    // The MIDI and Art-Net receivers: only the frame rate of their latest
    // sample is read, so the clock freewheels at the source's own rate.
    void setCoreMIDITimecodeManager(CoreMIDITimecodeManager* manager);
    void setArtNetTimecodeManager(ArtNetTimecodeManager* manager);
    TimecodeUDPManager* timecodeUDPManager() const;
    ETCResponseGWTimecodeManager* etcResponseGWTimecodeManager() const;

    // The timecode at `nowSeconds` of the monotonic clock for the chosen
    // source; publishes its text and receipt time when they change.
    std::optional<MIDITimecode> advance(double nowSeconds);
    std::optional<TimecodeSample> currentTimecodeSample(TimecodeInputSource source) const;
    std::optional<TimecodeSample> eosNetTimecodeSample(TimecodeInputSource source,
                                                       int64_t transportCompensationFrames) const;

    QString eosNetTimeCode() const { return eosNetTimeCode_; }
    std::optional<QDateTime> eosNetTimeCodeLastReceived() const { return eosNetTimeCodeLastReceived_; }
    // Empties the shown timecode and its receive time.
    void clearEosNetTimeCode();

signals:
    void eosNetTimeCodeChanged();
    void eosNetTimeCodeLastReceivedChanged();

private:
    std::optional<MIDITimecodeFrameRate> receiverFrameRate(TimecodeInputSource source) const;

    Scheduler& scheduler_;
    const ViewModelLinks& links_;
    QPointer<TimecodeUDPManager> timecodeUDPManager_;
    QPointer<ETCResponseGWTimecodeManager> etcResponseGWManager_;
    QPointer<CoreMIDITimecodeManager> coreMIDIManager_;
    QPointer<ArtNetTimecodeManager> artNetManager_;
    TimecodeClock timecodeClock_;
    QString eosNetTimeCode_;
    std::optional<QDateTime> eosNetTimeCodeLastReceived_;
};

}  // namespace tolvek::viewmodel
