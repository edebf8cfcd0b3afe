#pragma once
// Finishes the files of one recording after a stop, on the video writing
// queue: the readiness waits (at most 100 tries 10 ms apart, re-posted, never
// sleeping), the inputs marked finished, the LTC track finished, the last
// chapters and timed-metadata entries flushed, the sessions ended at the last
// frame time, and both writers finished. Then one RecordingEnd is handed to
// the owner.
//
// Ends: `empty` (no frame was written: both writers cancelled and their files
// deleted), `aborted` (the main writer is not writing: the clean writer, when
// still writing, is finished all the same, and the end always carries an
// error), `finished` (both writers asked to finish; each file that completed
// is reported).
//
// Threads: run() on the video writing queue. `onFileFinished` runs on a
// writer's I/O thread, once per completed file; `onEnd` once, on the thread
// of the last writer to finish (or the video queue), and must hop to the
// owner's thread itself. The finalizer keeps itself and the writers alive
// until then.

#include "capture/RecordingWriterPair.h"
#include "platform/SerialQueue.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvek::capture {

struct FinishedRecordingFile {
    QString path;
    QDateTime recordingStartedAt;
    std::optional<double> duration;
    bool isClean = false;
};

struct RecordingEnd {
    enum class Kind { empty, aborted, finished };
    Kind kind = Kind::finished;
    std::vector<FinishedRecordingFile> completedFiles;  // in completion order
    std::vector<QString> deletedPaths;                  // the empty end's files
    std::optional<QString> error;                       // the main file's
};

// What the other tracks of the recording do at the end.
struct FinalizationHooks {
    // Whether timed-metadata entries still wait to be written.
    std::function<bool()> hasPendingTimelineEvents;
    // Every chapter and timed-metadata entry still pending, written against
    // the last frame time, just before the main session is ended.
    std::function<void(MediaTime lastFrameTime)> flushAll;
    // Just before the main writer is asked to finish (chapters are set here).
    std::function<void(media::MovieWriter& main)> beforeMainFinish;
};

class RecordingFinalizer : public std::enable_shared_from_this<RecordingFinalizer> {
public:
    static constexpr int kReadinessTries = 100;
    static constexpr std::chrono::milliseconds kReadinessStep{10};

    static std::shared_ptr<RecordingFinalizer> create(SerialQueue& videoQueue,
                                                      std::shared_ptr<RecordingWriterPair> writers, QDateTime startedAt,
                                                      FinalizationHooks hooks,
                                                      std::function<void(const FinishedRecordingFile&)> onFileFinished,
                                                      std::function<void(RecordingEnd)> onEnd);

    // Video queue.
    void run();

private:
    RecordingFinalizer() = default;
    void finishWhenReady(int attempt);
    void finishCleanWhenReady(int attempt, std::optional<MediaTime> lastFrame);
    void writerFinished(RecordingFileWriter& file, bool isClean);
    void leave();

    SerialQueue* videoQueue_ = nullptr;
    std::shared_ptr<RecordingWriterPair> writers_;
    QDateTime startedAt_;
    FinalizationHooks hooks_;
    std::function<void(const FinishedRecordingFile&)> onFileFinished_;
    std::function<void(RecordingEnd)> onEnd_;

    std::mutex lock_;
    RecordingEnd end_;     // guarded by lock_
    int outstanding_ = 0;  // guarded by lock_: writers still finishing, plus one for the set-up
};

}  // namespace tolvek::capture
