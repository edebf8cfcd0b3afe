#pragma once
// The movie writer: a QuickTime file from raw video frames, audio buffers,
// LPCM samples and timed-metadata groups.
//
// Use: create the writer, create inputs and add them (canAdd / canApply
// first), set the file metadata and chapters, `startWriting`, then
// `startSession(sourceTime)`, append media through the inputs while they are
// ready, `endSession(sourceTime)`, and `finishWriting` (or `cancelWriting`).
// Movie time 0 is the session's source time; media times equal movie times
// for every track (an edit list only skips encoder delay and frame reordering
// of video and AAC; timed-metadata samples and chapters are never hidden by
// one).
//
// Threads: every call may come from any thread. Appends never block: an
// input that is not ready refuses media (false). Encoding runs on the
// encoders' threads, file writing on the writer's own I/O thread, behind
// bounded queues. `finishWriting`'s completion runs on the I/O thread.
//
// File structure: see MovieMuxer.h (the header written when writing starts,
// a first fragment of about 2 s, then fragments on a 10-second grid while
// recording, completed in place into a standard movie at finish).

#include "media/AudioBuffer.h"
#include "media/Encoders.h"
#include "media/TrackFormats.h"
#include "media/VideoFrame.h"
#include "platform/MediaTime.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvek::media {

enum class MovieWriterStatus : int { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

// "unknown", "writing", "completed", "failed", "cancelled".
const char* movieWriterStatusName(MovieWriterStatus status);

enum class MediaType : uint8_t { video, audio, metadata };

struct VideoOutputSettings {
    VideoCodec codec = VideoCodec::h264;
    int width = 1920;
    int height = 1080;
    int64_t averageBitRate = 6'000'000;
    int expectedSourceFrameRate = 30;
    int keyframeIntervalFrames = 0;  // 0: the encoder's default (2 s)
    std::string preset;              // empty: the encoder's default
};

enum class AudioFormat : uint8_t { aac, linearPCM };

struct AudioOutputSettings {
    AudioFormat format = AudioFormat::aac;
    double sampleRate = 44100.0;
    int channels = 1;
    int64_t bitRate = 128000;  // AAC
    // Linear PCM layout; only 16-bit signed little-endian interleaved is written.
    int bitDepth = 16;
    bool isFloat = false;
    bool isBigEndian = false;
    bool isNonInterleaved = false;
};

class MovieWriter;
struct MovieWriterCore;
class SharedAudioEncoder;

class MovieWriterInput {
public:
    static std::shared_ptr<MovieWriterInput> makeVideo(const VideoOutputSettings& settings);
    static std::shared_ptr<MovieWriterInput> makeAudio(const AudioOutputSettings& settings);
    // An AAC input whose packets come from an encoder several writers share
    // (the same audio in several files, encoded once): audio is appended to
    // that encoder, not to the input (appendAudio refuses). The writer keeps
    // the packets from its session start on (less the encoder's priming,
    // which the edit list hides) and drains the encoder when it finishes.
    static std::shared_ptr<MovieWriterInput> makeSharedAudio(std::shared_ptr<SharedAudioEncoder> encoder);
    // A timed-metadata input. Without a format hint the keys are taken from
    // the first group appended.
    static std::shared_ptr<MovieWriterInput> makeMetadata(std::optional<MetadataFormatDescription> formatHint);

    MediaType mediaType() const { return mediaType_; }
    bool isLinearPCM() const { return mediaType_ == MediaType::audio && audio_.format == AudioFormat::linearPCM; }
    const VideoOutputSettings& videoSettings() const { return video_; }
    const AudioOutputSettings& audioSettings() const { return audio_; }
    const std::optional<MetadataFormatDescription>& formatHint() const { return metadataHint_; }

    // Before the input is added.
    void setExpectsMediaDataInRealTime(bool value) { realTime_ = value; }
    bool expectsMediaDataInRealTime() const { return realTime_; }
    void setMarksOutputTrackAsEnabled(bool value) { enabled_ = value; }
    bool marksOutputTrackAsEnabled() const { return enabled_; }

    // True while the writer writes, the session has started or not, the
    // input is not finished and its queue has room.
    bool isReadyForMoreMediaData() const;

    // Video: a frame of the output size (BGRA or NV12) at a source time.
    bool appendVideoFrame(const VideoFrame& frame, MediaTime presentationTime);
    // Audio: AAC inputs take float32 or int16 buffers of any rate; LPCM
    // inputs take int16 (float32 is converted) at the input's rate and
    // channel count, written as they are.
    bool appendAudio(const AudioBuffer& buffer);
    // Timed metadata: one group is one sample. A group that starts before
    // the session start is refused (false) and counted.
    bool appendMetadataGroup(const TimedMetadataGroup& group);
    int64_t earlyMetadataGroupsRefused() const;
    // No more media for this input.
    void markAsFinished();

private:
    friend class MovieWriter;
    friend struct MovieWriterCore;
    MovieWriterInput() = default;

    MediaType mediaType_ = MediaType::video;
    VideoOutputSettings video_;
    AudioOutputSettings audio_;
    std::optional<MetadataFormatDescription> metadataHint_;
    std::shared_ptr<SharedAudioEncoder> sharedAudio_;
    bool realTime_ = false;
    bool enabled_ = true;
    std::weak_ptr<MovieWriterCore> core_;
    int index_ = -1;
};

class MovieWriter {
public:
    // The file at `path` is created by `startWriting` (an existing file is replaced).
    explicit MovieWriter(QString path);
    ~MovieWriter();  // a writer still writing is stopped; its file stays as written so far
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    const QString& outputPath() const;

    // Before startWriting. A zero or invalid interval writes no fragments.
    void setMovieFragmentInterval(MediaTime interval);
    void setMetadata(std::vector<MetadataItem> items);

    bool canApply(const VideoOutputSettings& settings) const;
    bool canApply(const AudioOutputSettings& settings) const;
    // One video input, one AAC input, one LPCM input, one metadata input,
    // added before writing starts, with settings that can be applied.
    bool canAdd(const MovieWriterInput& input) const;
    // False (and nothing added) when canAdd is false.
    bool add(const std::shared_ptr<MovieWriterInput>& input);

    // Creates the file and the encoders. False with status failed and an
    // error when that fails; false without change when not in status unknown.
    bool startWriting();
    // Movie time 0. Once, after startWriting.
    void startSession(MediaTime sourceTime);
    // The end of the movie; optional.
    void endSession(MediaTime sourceTime);
    // Chapter text samples (movie time), written into the file at finish;
    // replaces earlier ones. Before finishWriting.
    void setChapterSamples(std::vector<TextSample> samples);
    // Drains the inputs and completes the file; returns at once. The
    // completion runs once, on the writer's I/O thread, when the status is
    // final (completed or failed); at once on this thread when not writing.
    void finishWriting(std::function<void()> completion);
    // Stops writing and deletes the file. Status cancelled.
    void cancelWriting();

    MovieWriterStatus status() const;
    // The error of a failed writer.
    std::optional<QString> error() const;

private:
    std::shared_ptr<MovieWriterCore> core_;
};

}  // namespace tolvek::media
