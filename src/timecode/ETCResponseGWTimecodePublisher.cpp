/*
 * Sends each decoded timecode to the log, the shared latest sample and the status sink. The log
 * and the sink each compare against their own last text in the run state, because a text can be
 * new to one and not to the other.
 */
#include "timecode/ETCResponseGWTimecodePublisher.h"

#include "platform/Scheduler.h"
#include "timecode/ETCResponseGWLog.h"
#include "timecode/ETCResponseGWRun.h"

namespace tolvek {

ETCResponseGWTimecodePublisher::ETCResponseGWTimecodePublisher(ETCResponseGWRuntimeState& state,
                                                               const ETCResponseGWLog& log, const Clock& clock,
                                                               ETCResponseGWLatestSample& latestSample,
                                                               StatusTimecodeSink statusSink)
    : state_(state), log_(log), clock_(clock), latestSample_(latestSample), statusSink_(std::move(statusSink)) {}

void ETCResponseGWTimecodePublisher::publishTimecode(const MIDITimecode& timecode) {
    const QString text = timecode.stringValue();
    if (state_.lastPublishedTimecode != text) {
        log_.verbose(QStringLiteral("timecode decoded ") + text);
        state_.lastPublishedTimecode = text;
    }
    const QDateTime date = clock_.wallClockNow();
    TimecodeSample sample;
    sample.timecode = timecode;
    sample.wallTimestamp = date;
    sample.monotonicReceipt = clock_.monotonicSeconds();
    // An MTC quarter-frame value is spread over eight messages that span two frames, while a
    // full-frame message carries it whole.
    sample.transportCompensationFrames = state_.gatewayType == ETCResponseGatewayType::midi ? 2 : 0;
    sample.source = TimecodeInputSource::etcResponseGW;
    latestSample_.set(ETCResponseGWTimecodeSample{sample, text, date});

    const double now = clock_.monotonicSeconds();
    // The same text 0.02 s after the last handover is dropped, and after 0.04 s it is sent. A
    // changed text passes regardless of the time.
    if (state_.lastStatusPublishedTimecode == text && now - state_.lastStatusPublishAt < 1.0 / 30.0) return;
    state_.lastStatusPublishedTimecode = text;
    state_.lastStatusPublishAt = now;
    if (statusSink_) statusSink_(text, date);
}

}  // namespace tolvek
