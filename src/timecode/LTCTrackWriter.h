#pragma once
// LTCTrackWriter: the LTC audio track of one recording. The video frame path
// hands it one event per written video frame (its presentation time and the
// timecode burnt into it); the writer turns them into one continuous 48 kHz
// SMPTE linear-timecode signal whose frames run at the timecode's own rate,
// laid on the movie timeline from the first event's presentation time, with
// silence where no live timecode is shown. Each event's samples are appended
// as one buffer once the events after it reach half a second further
// (kLookaheadSamples; at most kMaximumLookaheadEvents of them), so a buffer
// is written about half a second late.
//
// The LTC runs on by itself, one frame after another at the timecode's rate,
// however the video frames fall: an event whose timecode lies within one
// frame of the LTC frame at its time continues the stream (video frames
// sample the timecode at their own instants, and one may show it a frame
// late). So does an event further off when a later event of the lookahead
// shows the stream's frame at its own time again: on a busy machine the
// overlay's timecode falls behind for a few frames (its snapshots taken
// late, the timecode's packets late) and catches up, or runs ahead when the
// video queue takes a snapshot early, while the timecode itself ran on. It
// restarts (level reset, the frame in progress dropped) only at a
// discontinuity: another rate, a value that stays off the stream through the
// lookahead, or a live timecode after silence. While the timecode holds (the
// events of the lookahead all still show the last LTC frame when the
// following one is due), that frame is repeated instead of running ahead.
//
// Samples go to an LTCSampleSink: the movie writer's LPCM input (see
// LTCMovieTrack.h) or a test sink. A sink that is not ready, or refuses a
// buffer, loses those samples only: they are counted, the timeline position
// still advances, and the total is printed once at finish.
//
// Threads: all state lives on the writer's own serial queue.
// enqueueFrame() may be called from any thread and never blocks; finish()
// waits until every event enqueued before it has been processed. Events after
// finish() are ignored; events still queued when the writer is released are
// dropped.

#include "media/AudioBuffer.h"
#include "model/MIDITimecode.h"
#include "platform/MediaTime.h"
#include "timecode/TimecodeReceiverEnvironment.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace tolvek {

class SerialQueue;

// Where the LTC samples go. Called on the writer's queue only.
class LTCSampleSink {
public:
    virtual ~LTCSampleSink() = default;
    virtual bool isReadyForMoreMediaData() const = 0;
    // One buffer of signed 16-bit mono samples at 48 kHz; false when refused.
    virtual bool append(const media::AudioBuffer& buffer) = 0;
    virtual void markAsFinished() = 0;
};

// One video frame's timecode.
struct LTCFrameEvent {
    MediaTime pts;
    // Missing when no timecode is shown.
    std::optional<MIDITimecode> timecode;
    // The shown timecode is not live (the caller's judgement).
    bool stale = false;
};

class LTCTrackWriter {
public:
    static constexpr int kSampleRate = 48000;
    // The longest buffer appended at once: a longer stretch between two
    // events is appended in pieces of this size.
    static constexpr int64_t kMaximumBufferSamples = kSampleRate;
    // How far the events after the one being written must reach before it is
    // written: long enough to tell a timecode that holds or jumps from a few
    // frames that showed it late or early.
    static constexpr int64_t kLookaheadSamples = kSampleRate / 2;
    static constexpr size_t kMaximumLookaheadEvents = 64;

    // Lines go to `printLine` (standard output when empty).
    explicit LTCTrackWriter(std::shared_ptr<LTCSampleSink> sink, TimecodeLinePrinter printLine = {});
    ~LTCTrackWriter();
    LTCTrackWriter(const LTCTrackWriter&) = delete;
    LTCTrackWriter& operator=(const LTCTrackWriter&) = delete;

    // Queues one event and returns at once. Call once per written video
    // frame, in presentation order.
    void enqueueFrame(MediaTime pts, std::optional<MIDITimecode> timecode, bool stale);

    // Writes the last pending event (as long as the event before it),
    // prints "[LTCTrackWriter] Dropped <n> LTC samples (input not ready)" when
    // samples were lost, and marks the sink finished. Returns when done; not
    // to be called on the writer's queue.
    void finish();

    // Samples lost so far. Waits for the queue like finish().
    int64_t droppedSampleCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace tolvek
