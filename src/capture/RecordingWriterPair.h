#pragma once
// The movie writers of one recording: the main (overlaid) file and the
// optional clean file, each with the inputs it accepted, the main file's LTC
// track, and the session state the frame and audio paths share (the source
// time each writer's session started at, the last frame written, the frame
// count, the start confirmation), guarded by one lock (the session-start
// lock).
//
// An input a writer refused is not kept, so nothing is ever appended to a
// track the file does not carry. A new pair is made for every recording, so
// no path or writer of an earlier recording can leak into the next one.
//
// Threads: create() on the main thread. Session starts, frame appends and the
// counters run on the video writing queue; audio appends on the audio writing
// queue; the getters on any thread.

#include "capture/CaptureDiagnostics.h"
#include "media/MovieWriter.h"
#include "media/SharedAudioEncoder.h"
#include "media/TrackFormats.h"
#include "platform/MediaTime.h"
#include "platform/Result.h"
#include "timecode/LTCTrackWriter.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvek::capture {

struct RecordingFileSetup {
    QString path;
    std::vector<media::MetadataItem> metadata;
    bool timelineMetadata = false;  // carry the timed-metadata track
};

struct RecordingWriterSetup {
    RecordingFileSetup main;
    std::optional<RecordingFileSetup> clean;
    media::VideoOutputSettings video;
    media::AudioOutputSettings audio;  // AAC; 2 channels when the LTC track is written
    bool ltcTrack = false;
    MediaTime fragmentInterval{6000, 600};  // 10 s
};

// One movie file and the inputs its writer accepted (null when refused).
class RecordingFileWriter {
public:
    const QString& path() const { return path_; }
    media::MovieWriter& writer() const { return *writer_; }
    const std::shared_ptr<media::MovieWriterInput>& videoInput() const { return video_; }
    const std::shared_ptr<media::MovieWriterInput>& audioInput() const { return audio_; }
    const std::shared_ptr<media::MovieWriterInput>& metadataInput() const { return metadata_; }
    bool isWriting() const { return writer_->status() == media::MovieWriterStatus::writing; }

private:
    friend class RecordingWriterPair;
    QString path_;
    std::unique_ptr<media::MovieWriter> writer_;
    std::shared_ptr<media::MovieWriterInput> video_, audio_, metadata_;
};

enum class SessionStartOutcome { started, alreadyStarted, writerNotWriting };

class RecordingWriterPair {
public:
    // The H.264 form of settings the writer cannot apply; nothing when it
    // cannot apply that either. Prints the fallback warning.
    static std::optional<media::VideoOutputSettings> resolveVideoOutputSettings(const media::MovieWriter& writer,
                                                                                media::VideoOutputSettings settings);

    // Creates both writers with their inputs and metadata and starts them
    // writing (the files are created now, so a folder that cannot take them
    // fails here). A clean writer that cannot be made or started leaves the
    // recording without a clean file. The error is the main file's.
    static Result<std::shared_ptr<RecordingWriterPair>, QString> create(const RecordingWriterSetup& setup);

    ~RecordingWriterPair();

    RecordingFileWriter& main() { return main_; }
    const RecordingFileWriter& main() const { return main_; }
    RecordingFileWriter* clean() { return clean_ ? &*clean_ : nullptr; }
    const RecordingFileWriter* clean() const { return clean_ ? &*clean_ : nullptr; }
    LTCTrackWriter* ltcTrackWriter() const { return ltc_.get(); }
    const media::VideoOutputSettings& videoSettings() const { return video_; }

    // Video queue. Opens the main session at pts (once); `sourceTime` is the
    // source-clock time of that frame, from which audio is placed.
    SessionStartOutcome startMainSessionIfNeeded(MediaTime pts, MediaTime sourceTime);
    // Video queue. The clean writer's session at its first frame; false when
    // there is no clean writer or it is not writing.
    bool startCleanSessionIfNeeded(MediaTime pts);
    // Video queue, after a successful main append.
    void noteMainFrameWritten(MediaTime pts);
    // True once: the first frame of the recording has been written.
    bool takeStartConfirmation();

    std::optional<MediaTime> sessionAtSourceTime() const;
    // The session-clock time of movie time 0 (the source time of the frame
    // that opened the main session); nothing before it.
    std::optional<MediaTime> movieStartClockTime() const;
    std::optional<MediaTime> cleanSessionAtSourceTime() const;
    std::optional<MediaTime> lastFrameTime() const;
    int64_t frameCount() const;
    // lastFrameTime − sessionAtSourceTime in seconds; nothing when either is
    // missing or the length is not above 0.
    std::optional<double> recordingDuration() const;

    // Audio queue. Places a buffer of the source clock on the recording
    // timeline (shifted by `delay`) and appends it to the recording's one
    // audio encoder, whose packets both files carry (the clean file from its
    // own session start on); buffers before the session start are not
    // written.
    void appendAudio(const media::AudioBuffer& buffer, MediaTime delay, CaptureDiagnostics& diagnostics);
    // Audio queue. Appends a buffer at a recording time already worked out
    // (audio of another clock, mapped onto the recording's timeline);
    // buffers before the session start are not written.
    void appendAudioAt(const media::AudioBuffer& buffer, MediaTime mapped, CaptureDiagnostics& diagnostics);
    // Whether the main file's audio input takes a buffer now (true when the
    // file has none: nothing would wait for it).
    bool isReadyForMoreAudio() const;

private:
    RecordingWriterPair() = default;
    static Result<RecordingFileWriter, QString> makeFile(const RecordingFileSetup& file,
                                                         const RecordingWriterSetup& setup,
                                                         const std::shared_ptr<media::SharedAudioEncoder>& audio);

    RecordingFileWriter main_;
    std::optional<RecordingFileWriter> clean_;
    std::unique_ptr<LTCTrackWriter> ltc_;
    // The audio of both files, encoded once (none when it cannot start).
    std::shared_ptr<media::SharedAudioEncoder> audioEncoder_;
    media::VideoOutputSettings video_;

    mutable std::mutex sessionStartLock_;
    std::optional<MediaTime> sessionAtSourceTime_;       // guarded
    std::optional<MediaTime> cleanSessionAtSourceTime_;  // guarded
    std::optional<MediaTime> timelineOriginSource_;      // guarded: source time of movie time 0
    std::optional<MediaTime> lastFrameTime_;             // guarded
    int64_t frameCount_ = 0;                             // guarded
    bool startConfirmed_ = false;                        // guarded
};

}  // namespace tolvek::capture
