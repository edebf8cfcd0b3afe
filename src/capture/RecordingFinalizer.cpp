/*
 * Closes a recording by counting shares of work: the set-up holds one, and a writer asked to
 * finish holds another until its completion has been handled. run() settles an empty or failed
 * recording at once, or starts finishWhenReady(), which closes the tracks in order and passes the
 * clean file to finishCleanWhenReady(). Completions meet in writerFinished(), and whichever
 * leave() brings the count to zero hands over the collected end. Because completions may arrive on
 * other threads, the count and the end are changed under the lock once a writer has been asked to
 * finish.
 */
#include "capture/RecordingFinalizer.h"

#include <QFile>

namespace tolvek::capture {

// Uses new because the constructor is private and out of make_shared's reach. The shared_ptr must
// own the object before run(), since the later steps call shared_from_this(). The queue is held as
// a plain pointer, so it must outlive the finalizer.
std::shared_ptr<RecordingFinalizer> RecordingFinalizer::create(
    SerialQueue& videoQueue, std::shared_ptr<RecordingWriterPair> writers, QDateTime startedAt, FinalizationHooks hooks,
    std::function<void(const FinishedRecordingFile&)> onFileFinished, std::function<void(RecordingEnd)> onEnd) {
    std::shared_ptr<RecordingFinalizer> finalizer(new RecordingFinalizer());
    finalizer->videoQueue_ = &videoQueue;
    finalizer->writers_ = std::move(writers);
    finalizer->startedAt_ = std::move(startedAt);
    finalizer->hooks_ = std::move(hooks);
    finalizer->onFileFinished_ = std::move(onFileFinished);
    finalizer->onEnd_ = std::move(onEnd);
    return finalizer;
}

void RecordingFinalizer::run() {
    RecordingWriterPair& writers = *writers_;
    RecordingFileWriter& main = writers.main();
    // The main file's frame count alone decides this; the clean file is then deleted along with
    // it.
    if (writers.frameCount() <= 0) {
        std::vector<QString> paths{main.path()};
        main.writer().cancelWriting();
        QFile::remove(main.path());
        if (RecordingFileWriter* clean = writers.clean()) {
            clean->writer().cancelWriting();
            QFile::remove(clean->path());
            paths.push_back(clean->path());
        }
        end_.kind = RecordingEnd::Kind::empty;
        end_.deletedPaths = std::move(paths);
        end_.error = main.writer().error();
        // Called directly and without the lock: no writer was asked to finish on this path, so no
        // completion can touch the end at the same time.
        onEnd_(std::move(end_));
        return;
    }
    if (!main.isWriting()) {
        const auto error = main.writer().error();
        printCaptureLine(QStringLiteral("[CaptureCoordinator][REC] Finalize aborted: writer status %1, error: %2, "
                                        "sessionStarted: %3")
                             .arg(writerStatusName(&main.writer()), error.value_or(QStringLiteral("nil")),
                                  writers.sessionAtSourceTime() ? QStringLiteral("true") : QStringLiteral("false")));
        end_.kind = RecordingEnd::Kind::aborted;
        // A recording that was never finished is never reported as a success.
        end_.error = error ? *error
                           : QStringLiteral("The recording could not be finished (the movie writer is %1)")
                                 .arg(writerStatusName(&main.writer()));
        RecordingFileWriter* clean = writers.clean();
        if (clean && clean->isWriting()) {
            {
                std::lock_guard lock(lock_);
                // Set before the clean writer is asked to finish. The leave() below takes the
                // count from 2 to 1, and the clean writer's completion takes it to 0, in whichever
                // order they come. The end therefore waits for the clean file but keeps the main
                // file's error.
                outstanding_ = 2;  // the set-up share and the clean writer
            }
            finishCleanWhenReady(0, writers.lastFrameTime());
            leave();
            return;
        }
        onEnd_(std::move(end_));
        return;
    }
    {
        std::lock_guard lock(lock_);
        // The set-up's own share, held through all the readiness retries, so that a writer
        // completing early cannot bring the count to zero while the other is still being set up.
        outstanding_ = 1;
    }
    finishWhenReady(0);
}

// Runs again from the start on every retry, so nothing may be closed before the last readiness
// check has passed.
void RecordingFinalizer::finishWhenReady(int attempt) {
    RecordingWriterPair& writers = *writers_;
    RecordingFileWriter& main = writers.main();
    RecordingFileWriter* clean = writers.clean();
    auto retry = [&] {
        auto self = shared_from_this();
        videoQueue_->postAfter(kReadinessStep, [self, attempt] { self->finishWhenReady(attempt + 1); });
    };
    // All three waits share one budget: attempts 0 to 99 may re-post themselves, and attempt 100
    // goes on whatever the inputs say. That bounds the wait to about 100 × 10 ms = 1 s, plus the
    // queue's own delays.
    const bool canWait = attempt < kReadinessTries;
    if (canWait && main.videoInput() && !main.videoInput()->isReadyForMoreMediaData()) return retry();
    // The metadata inputs are waited for only while entries are pending, because flushAll still
    // has to write those; with none pending their readiness does not matter.
    const bool eventsPending = hooks_.hasPendingTimelineEvents && hooks_.hasPendingTimelineEvents();
    if (canWait && eventsPending && main.metadataInput() && !main.metadataInput()->isReadyForMoreMediaData())
        return retry();
    if (canWait && eventsPending && clean && clean->metadataInput() &&
        !clean->metadataInput()->isReadyForMoreMediaData())
        return retry();

    if (main.videoInput()) main.videoInput()->markAsFinished();
    if (main.audioInput()) main.audioInput()->markAsFinished();
    if (LTCTrackWriter* ltc = writers.ltcTrackWriter()) ltc->finish();
    // The flush has to come before the session ends and before the metadata inputs are marked
    // finished, as it still writes entries to them. Without a last frame time both the flush and
    // the session end are skipped.
    const std::optional<MediaTime> lastFrame = writers.lastFrameTime();
    if (lastFrame) {
        if (hooks_.flushAll) hooks_.flushAll(*lastFrame);
        main.writer().endSession(*lastFrame);
    }
    if (main.metadataInput()) main.metadataInput()->markAsFinished();
    if (clean && clean->metadataInput()) clean->metadataInput()->markAsFinished();

    if (clean && clean->isWriting()) {
        {
            std::lock_guard lock(lock_);
            // Counted before the request, because the completion may run on another thread and
            // call leave() at once. With both files the count goes 1, 2, 3 here, then back to 0
            // through the leave() below and the two completions.
            ++outstanding_;
        }
        finishCleanWhenReady(0, lastFrame);
    }
    {
        std::lock_guard lock(lock_);
        ++outstanding_;
    }
    if (hooks_.beforeMainFinish) hooks_.beforeMainFinish(main.writer());
    auto self = shared_from_this();
    // The captured pointer keeps the finalizer, and through it the writers, alive until the
    // completion has run.
    main.writer().finishWriting([self] { self->writerFinished(self->writers_->main(), false); });
    leave();
}

// Needs an existing clean file, and its share must already be counted. The tries start again from
// 0, so the clean file gets its own wait of up to about 1 s. The session ends at the main file's
// last frame time.
void RecordingFinalizer::finishCleanWhenReady(int attempt, std::optional<MediaTime> lastFrame) {
    RecordingFileWriter& clean = *writers_->clean();
    if (attempt < kReadinessTries && clean.videoInput() && !clean.videoInput()->isReadyForMoreMediaData()) {
        auto self = shared_from_this();
        videoQueue_->postAfter(kReadinessStep,
                               [self, attempt, lastFrame] { self->finishCleanWhenReady(attempt + 1, lastFrame); });
        return;
    }
    if (clean.videoInput()) clean.videoInput()->markAsFinished();
    if (clean.audioInput()) clean.audioInput()->markAsFinished();
    // Needed for the aborted path, where finishWhenReady() has not run and nothing else closes
    // this input.
    if (clean.metadataInput()) clean.metadataInput()->markAsFinished();
    if (lastFrame) clean.writer().endSession(*lastFrame);
    auto self = shared_from_this();
    clean.writer().finishWriting([self] { self->writerFinished(*self->writers_->clean(), true); });
}

void RecordingFinalizer::writerFinished(RecordingFileWriter& file, bool isClean) {
    const auto status = file.writer().status();
    if (status == media::MovieWriterStatus::completed) {
        FinishedRecordingFile finished{file.path(), startedAt_, writers_->recordingDuration(), isClean};
        // Called without the lock held, so the callback cannot block the other writer's completion
        // on it.
        if (onFileFinished_) onFileFinished_(finished);
        std::lock_guard lock(lock_);
        end_.completedFiles.push_back(std::move(finished));
    } else {
        const auto error = file.writer().error();
        if (error)
            printCaptureLine(QStringLiteral("%1AssetWriter finish error: %2")
                                 .arg(isClean ? QStringLiteral("Clean ") : QString(), *error));
        // A clean file that fails is printed and missing from the completed files, but does not
        // set the end's error. A failed main file does, while the kind stays `finished`, so the
        // owner must look at the error as well as the kind.
        if (!isClean) {
            std::lock_guard lock(lock_);
            if (end_.kind == RecordingEnd::Kind::finished)
                end_.error = error ? *error
                                   : QStringLiteral("The recording could not be finished (the movie writer is %1)")
                                         .arg(writerStatusName(&file.writer()));
        }
    }
    leave();
}

// Gives back one share. The last caller moves the callback and the end out under the lock and
// calls after releasing it, so the owner's code never runs with the lock held.
void RecordingFinalizer::leave() {
    std::function<void(RecordingEnd)> onEnd;
    RecordingEnd end;
    {
        std::lock_guard lock(lock_);
        if (--outstanding_ > 0) return;
        onEnd = std::move(onEnd_);
        end = std::move(end_);
    }
    if (onEnd) onEnd(std::move(end));
}

}  // namespace tolvek::capture
