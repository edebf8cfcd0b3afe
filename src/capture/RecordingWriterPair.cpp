/*
 * Builds the main movie file and an optional clean one, and keeps the timeline both share. The
 * first main frame starts the session and fixes the offset between the source clock and movie
 * time; audio is then mapped through that offset, retimed and encoded once for both files. Session
 * starts, last frame time and frame count sit behind one lock, since the video and audio paths and
 * the finalizer all use them. Video must work for a file to be made, while audio, timed metadata
 * and the clean file may drop out without failing the recording.
 */
#include "capture/RecordingWriterPair.h"

#include "timecode/LTCMovieTrack.h"

#include <QFile>

#include <cmath>

namespace tolvek::capture {

// A writer for the file with its video, audio and (optionally) timed-metadata
// inputs. Refused inputs are left out.
Result<RecordingFileWriter, QString> RecordingWriterPair::makeFile(
    const RecordingFileSetup& file, const RecordingWriterSetup& setup,
    const std::shared_ptr<media::SharedAudioEncoder>& sharedAudio) {
    // The parts are gathered in locals and moved in at the end, so an early failure return
    // releases the writer and whatever inputs were made.
    RecordingFileWriter out;
    out.path_ = file.path;
    QString error;
    auto writer = media::makeAssetWriter(file.path, media::MovieFileType::quickTimeMovie, &error);
    if (!writer) return Failure(error.isEmpty() ? QStringLiteral("the movie file cannot be created") : error);
    writer->setMovieFragmentInterval(setup.fragmentInterval);
    writer->setMetadata(file.metadata);
    auto video = media::MovieWriterInput::makeVideo(setup.video);
    video->setExpectsMediaDataInRealTime(true);
    if (!writer->add(video)) return Failure(QStringLiteral("Cannot add video input to asset writer"));
    // Both files' inputs draw on the same encoder; without one, the file is made with no audio
    // input.
    auto audio = sharedAudio ? media::MovieWriterInput::makeSharedAudio(sharedAudio) : nullptr;
    if (audio) {
        audio->setExpectsMediaDataInRealTime(true);
        if (!writer->add(audio)) audio.reset();
    }
    std::shared_ptr<media::MovieWriterInput> metadata;
    if (file.timelineMetadata) {
        metadata = media::MovieWriterInput::makeMetadata(media::makeTimelineMetadataFormatDescription());
        metadata->setExpectsMediaDataInRealTime(true);
        if (!writer->add(metadata)) {
            printCaptureLine(QStringLiteral("[CaptureCoordinator][Catalyst] Cannot add timeline metadata input"));
            metadata.reset();
        }
    }
    out.writer_ = std::move(writer);
    out.video_ = std::move(video);
    out.audio_ = std::move(audio);
    out.metadata_ = std::move(metadata);
    return std::move(out);
}

// Changes nothing but the codec, so size and bit rate stay as requested. Empty when the writer
// refuses H.264 with these settings too; the caller then has no usable video settings.
std::optional<media::VideoOutputSettings> RecordingWriterPair::resolveVideoOutputSettings(
    const media::MovieWriter& writer, media::VideoOutputSettings settings) {
    if (writer.canApply(settings)) return settings;
    settings.codec = media::VideoCodec::h264;
    if (!writer.canApply(settings)) return std::nullopt;
    printCaptureLine(QStringLiteral(
        "[CaptureCoordinator][Catalyst] Warning: requested video settings are unsupported; falling back to H.264."));
    return settings;
}

Result<std::shared_ptr<RecordingWriterPair>, QString> RecordingWriterPair::create(const RecordingWriterSetup& setup) {
    std::shared_ptr<RecordingWriterPair> pair(new RecordingWriterPair());
    pair->video_ = setup.video;

    QString audioError;
    pair->audioEncoder_ = media::SharedAudioEncoder::create(setup.audio, &audioError);
    // A missing encoder is printed and the recording goes on without sound.
    if (!pair->audioEncoder_)
        printCaptureLine(QStringLiteral("[CaptureCoordinator][Catalyst] Cannot add audio input: %1")
                             .arg(audioError.isEmpty() ? QStringLiteral("unsupported audio settings") : audioError));
    auto made = makeFile(setup.main, setup, pair->audioEncoder_);
    if (!made) return Failure(made.error());
    pair->main_ = std::move(made).value();
    // Set up before the main writer starts writing.
    if (setup.ltcTrack) pair->ltc_ = makeLTCTrackWriter(pair->main_.writer());
    if (!pair->main_.writer().startWriting()) {
        const auto error = pair->main_.writer().error();
        return Failure(error ? *error : QStringLiteral("the movie file cannot be written"));
    }

    // Trouble with the clean file is printed and leaves clean_ empty, whereas any failure of the
    // main file above fails the whole creation. Users of the pair must therefore check for the
    // clean file even when it was asked for.
    if (setup.clean) {
        auto clean = makeFile(*setup.clean, setup, pair->audioEncoder_);
        if (!clean) {
            printCaptureLine(QStringLiteral("Failed to create clean AVAssetWriter: %1").arg(clean.error()));
        } else if (!clean->writer().startWriting()) {
            const auto error = clean->writer().error();
            printCaptureLine(QStringLiteral("Failed to create clean AVAssetWriter: %1")
                                 .arg(error ? *error : QStringLiteral("cannot start writing")));
        } else {
            pair->clean_ = std::move(clean).value();
        }
    }
    return pair;
}

RecordingWriterPair::~RecordingWriterPair() = default;

// Safe to call for every frame, as only the first successful call has an effect. It stores the
// offset between the clocks: with pts 2 s and a source time of 102 s the origin is 100 s, and
// audio stamped 102.5 s later maps to 2.5 s.
SessionStartOutcome RecordingWriterPair::startMainSessionIfNeeded(MediaTime pts, MediaTime sourceTime) {
    std::lock_guard lock(sessionStartLock_);
    if (sessionAtSourceTime_) return SessionStartOutcome::alreadyStarted;
    if (main_.writer().status() == media::MovieWriterStatus::unknown) main_.writer().startWriting();
    if (!main_.isWriting()) return SessionStartOutcome::writerNotWriting;
    main_.writer().startSession(pts);
    // Set together with the origin under the lock, so the audio path sees both or neither.
    sessionAtSourceTime_ = pts;
    timelineOriginSource_ = sourceTime - pts;
    return SessionStartOutcome::started;
}

// True means that the clean session is running, whether started now or earlier; false that there
// is no clean file or it is not writing. Its start is kept separately because it may come later
// than the main one.
bool RecordingWriterPair::startCleanSessionIfNeeded(MediaTime pts) {
    std::lock_guard lock(sessionStartLock_);
    if (cleanSessionAtSourceTime_) return true;
    if (!clean_ || !clean_->isWriting()) return false;
    clean_->writer().startSession(pts);
    cleanSessionAtSourceTime_ = pts;
    return true;
}

// Call once for each frame that reached the main file: the finalizer ends the sessions at this
// time and treats a count of zero as an empty recording.
void RecordingWriterPair::noteMainFrameWritten(MediaTime pts) {
    std::lock_guard lock(sessionStartLock_);
    lastFrameTime_ = pts;
    ++frameCount_;
}

// True for the first caller alone, so the start is confirmed once however many frames ask.
bool RecordingWriterPair::takeStartConfirmation() {
    std::lock_guard lock(sessionStartLock_);
    if (startConfirmed_) return false;
    startConfirmed_ = true;
    return true;
}

std::optional<MediaTime> RecordingWriterPair::movieStartClockTime() const {
    std::lock_guard lock(sessionStartLock_);
    if (!sessionAtSourceTime_ || !timelineOriginSource_) return std::nullopt;
    // Adding the start back to the offset gives the source time of the first frame: 100 s + 2 s =
    // 102 s in the example above.
    return *timelineOriginSource_ + *sessionAtSourceTime_;
}

std::optional<MediaTime> RecordingWriterPair::sessionAtSourceTime() const {
    std::lock_guard lock(sessionStartLock_);
    return sessionAtSourceTime_;
}

std::optional<MediaTime> RecordingWriterPair::cleanSessionAtSourceTime() const {
    std::lock_guard lock(sessionStartLock_);
    return cleanSessionAtSourceTime_;
}

std::optional<MediaTime> RecordingWriterPair::lastFrameTime() const {
    std::lock_guard lock(sessionStartLock_);
    return lastFrameTime_;
}

int64_t RecordingWriterPair::frameCount() const {
    std::lock_guard lock(sessionStartLock_);
    return frameCount_;
}

// Measured from the session start to the start of the last frame, so that frame's own length is
// not included: 30 frames at 30 per second give 29/30 s. A single frame gives 0, which is reported
// as no duration.
std::optional<double> RecordingWriterPair::recordingDuration() const {
    std::lock_guard lock(sessionStartLock_);
    if (!sessionAtSourceTime_ || !lastFrameTime_) return std::nullopt;
    const double seconds = (*lastFrameTime_ - *sessionAtSourceTime_).seconds();
    if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
    return seconds;
}

// Audio that arrives before the first main frame is dropped, since there is no offset to map it
// with yet.
void RecordingWriterPair::appendAudio(const media::AudioBuffer& buffer, MediaTime delay,
                                      CaptureDiagnostics& diagnostics) {
    MediaTime origin;
    {
        std::lock_guard lock(sessionStartLock_);
        if (!sessionAtSourceTime_ || !timelineOriginSource_) return;
        // Copied out so that the lock is released before appendAudioAt(), which takes the same
        // non-recursive lock.
        origin = *timelineOriginSource_;
    }
    MediaTime mapped = (buffer.pts - origin).convertScale(buffer.sampleRate);
    // A positive delay moves the sound later: 102.5 s with origin 100 s and a delay of 0.1 s lands
    // at 2.6 s. A delay that is not numeric counts as none.
    if (delay.isNumeric()) mapped = mapped + delay.convertScale(buffer.sampleRate);
    appendAudioAt(buffer, mapped, diagnostics);
}

bool RecordingWriterPair::isReadyForMoreAudio() const {
    // A main file without an audio input counts as ready, so a caller waiting for readiness is not
    // held up for ever.
    return !main_.audioInput() || main_.audioInput()->isReadyForMoreMediaData();
}

void RecordingWriterPair::appendAudioAt(const media::AudioBuffer& buffer, MediaTime mapped,
                                        CaptureDiagnostics& diagnostics) {
    MediaTime sessionStart;
    {
        std::lock_guard lock(sessionStartLock_);
        if (!sessionAtSourceTime_) return;
        sessionStart = *sessionAtSourceTime_;
    }
    mapped = mapped.convertScale(buffer.sampleRate);
    auto retimed = retimedAudioBuffer(buffer, mapped);
    if (!retimed) {
        diagnostics.audioBuffersRetimeFailed.fetch_add(1);
        printCaptureLine(audioAppendLine(AudioAppendProblem::retimeFailed, QStringLiteral("primary"), &main_.writer(),
                                         buffer.pts, mapped, buffer));
        return;
    }
    // Judged by the buffer's first sample: with a session start of 2 s, a buffer at 1.99 s is
    // dropped whole even if its end reaches past 2 s. Such buffers are not counted in the
    // diagnostics.
    if (mapped < sessionStart) return;
    // One append for both files: each writer takes the packets from its own
    // session start on (the clean file's may come later).
    const auto& input = main_.audioInput() ? main_.audioInput() : (clean_ ? clean_->audioInput() : nullptr);
    // The main file's input stands for both files in the readiness check and the printed lines;
    // the clean one is used only when the main file has none. That is also why clean_ can be
    // dereferenced below.
    if (!input || !audioEncoder_) return;
    const QString context = input == main_.audioInput() ? QStringLiteral("primary") : QStringLiteral("clean");
    RecordingFileWriter& file = input == main_.audioInput() ? main_ : *clean_;
    // A full input costs this buffer: it is counted and dropped rather than waited for, so the
    // audio path never blocks here.
    if (!input->isReadyForMoreMediaData()) {
        diagnostics.audioBuffersDroppedNotReady.fetch_add(1);
        printCaptureLine(
            audioAppendLine(AudioAppendProblem::inputNotReady, context, &file.writer(), buffer.pts, mapped, buffer));
        return;
    }
    if (!audioEncoder_->append(*retimed)) {
        diagnostics.audioBuffersAppendFailed.fetch_add(1);
        printCaptureLine(
            audioAppendLine(AudioAppendProblem::appendFailed, context, &file.writer(), buffer.pts, mapped, buffer));
        return;
    }
    // Counts a buffer once when the shared encoder takes it, not once per file.
    diagnostics.audioBuffersWritten.fetch_add(1);
}

}  // namespace tolvek::capture
