/*
 * Admits pictures from capture threads, bounds how many may wait, and on one serial queue writes
 * each picture to a clean file and, with the overlay blended in, to the main file. appendFrame()
 * does the admission and posts process(), which applies the timing checks, then calls
 * appendClean() before composeMainFrame(), because the NV12 picture the first returns is the base
 * the second builds on. beginRecording() has to publish the options before setWriting(true) lets
 * frames through as recorded ones. process() holds its own reference to those options, so
 * endRecording() cannot take the writers away in the middle of a frame. Fonts and most pools are
 * touched only from queued work; the pool used at admission has its own lock.
 */
#include "capture/VideoFramePath.h"

#include "capture/RecordingFormat.h"
#include "overlay/OverlayCompositor.h"
#include "overlay/OverlayFrameCache.h"
#include "overlay/OverlayFullFramePainter.h"
#include "overlay/OverlayLayoutMetrics.h"
#include "overlay/OverlayRegionPainters.h"

#include "media/PixelConversion.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

namespace tolvek::capture {

namespace {

// Free frames each of the path's pools keeps beyond those in use. The queues
// ahead of the encoders fill while a busy machine holds them back, and a
// pool that kept what it grew to would hold that backlog (3 MB a 1080p NV12
// frame, 12 MB at 4K) for the rest of the run.
constexpr int kSpareFrames = 2;

// The same picture, row by row, when size and format agree.
bool copyFrame(const media::VideoFrame& source, media::VideoFrame& destination) {
    // A mismatch is no error: false tells fillFrom() to try a conversion or a scaled drawing
    // instead.
    if (source.width() != destination.width() || source.height() != destination.height() ||
        source.format() != destination.format())
        return false;
    for (int p = 0; p < source.planeCount(); ++p) {
        // Planes after the first have half the rows, rounded up so that an odd last row keeps its
        // chroma: 1080 rows give 540, 1081 give 541.
        const int rows = p == 0 ? source.height() : (source.height() + 1) / 2;
        // The shorter stride bounds each row, so neither buffer is overrun: strides of 1920 and
        // 2048 copy 1920 bytes a row.
        const size_t bytes = static_cast<size_t>(std::min(source.stride(p), destination.stride(p)));
        // With equal strides the rows, padding included, lie at the same offsets in both planes,
        // so one block copy does for the whole plane.
        if (source.stride(p) == destination.stride(p)) {
            std::memcpy(destination.plane(p), source.plane(p), bytes * static_cast<size_t>(rows));
        } else {
            // Each side steps by its own stride; the cast widens the offset before the
            // multiplication.
            for (int y = 0; y < rows; ++y)
                std::memcpy(destination.plane(p) + static_cast<ptrdiff_t>(y) * destination.stride(p),
                            source.plane(p) + static_cast<ptrdiff_t>(y) * source.stride(p), bytes);
        }
    }
    return true;
}

// The source scaled to fit the destination, centred, with transparent black
// bars; a planar source is converted first.
void renderAspectFit(const media::VideoFrame& source, media::VideoFrame& destination) {
    media::VideoFrame bgra = source;
    if (source.format() != media::PixelFormat::bgra) {
        bgra = media::VideoFrame::allocate(source.width(), source.height(), media::PixelFormat::bgra);
        media::nv12ToBgra(source, bgra);
    }
    QImage target = destination.asImage();
    // Comes before the early return below, so an empty picture gives a wholly transparent frame
    // and not whatever the buffer held before.
    target.fill(Qt::transparent);
    const QImage picture = bgra.asImage();
    if (picture.width() < 1 || picture.height() < 1) return;
    // The smaller ratio makes the whole picture fit. 1440 × 1080 into 1920 × 1080 gives min(1.33,
    // 1.0) = 1.0, so it stays 1440 wide and starts at x = (1920 - 1440) / 2 = 240.
    const double s = std::min(static_cast<double>(target.width()) / picture.width(),
                              static_cast<double>(target.height()) / picture.height());
    const double w = picture.width() * s, h = picture.height() * s;
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Replaces the target's pixels, alpha included, instead of blending the picture with the
    // transparent fill.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF((target.width() - w) * 0.5, (target.height() - h) * 0.5, w, h), picture);
}

// The frame's picture in a frame of the destination's shape.
void fillFrom(const media::VideoFrame& source, media::VideoFrame& destination) {
    // Cheapest way first: a plain copy, then a conversion at the same size, and scaling through
    // QPainter only when neither applies.
    if (copyFrame(source, destination)) return;
    if (source.format() == media::PixelFormat::nv12 && destination.format() == media::PixelFormat::bgra &&
        source.width() == destination.width() && source.height() == destination.height()) {
        media::nv12ToBgra(source, destination);
        return;
    }
    renderAspectFit(source, destination);
}

// A show with every kind of item and the printable characters in its texts.
OverlaySnapshot warmUpSnapshot() {
    // Used only by prepareOverlay(), to be painted once and thrown away. The values matter for
    // what they make the renderer draw: each optional item is switched on and the texts between
    // them use the whole printable set.
    OverlaySnapshot s = OverlaySnapshot::placeholder();
    const QString printable = QStringLiteral(
        " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
        "abcdefghijklmnopqrstuvwxyz{|}~");
    // The set has 95 characters: 24 here, 24 in the venue name and the remaining 47 in the tag, so
    // these three texts together draw every one of them.
    s.showName = printable.left(24);
    s.venueName = printable.mid(24, 24);
    s.tagText = printable.mid(48);
    s.timestamp = QStringLiteral("2025-03-01 20:00:00");
    s.overlayBackgroundOpacity = 0.5;
    s.isConnectedToEos = true;
    for (int i = 0; i < 6; ++i) {
        const QString list = QString::number(i + 1);
        CueListCurrentCueState state = CueListCurrentCueState::empty(list);
        state.cueNumber = QString::number(10 + i);
        // Six slices of 16 walk through the same set again; the last starts at 80 and gets the 15
        // characters that are left.
        state.cueTextRemainder = printable.mid(i * 16, 16);
        state.percentComplete = 10.0 * i;
        s.currentCueStatesByList.insert(list, state);
    }
    s.selectedCueList = 0;
    s.selectedCueListSelection = {0};
    s.eosCommandLineShow = true;
    s.eosCommandLineText = printable;
    s.eosNetTimeCode = QStringLiteral("01:23:45:29");
    s.stopwatchVisible = true;
    s.stopwatchTime = 5025.5;
    s.eosCueElapsedEnabled = true;
    s.eosCueElapsedHasReference = true;
    s.eosCueElapsed = 67.8;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 5; ++i) {
        OverlayMarker marker;
        marker.text = QStringLiteral("M%1").arg(i + 1);
        // Alternates so that both marker types are painted: three osc and two touch.
        marker.type = i % 2 ? MarkerType::touch : MarkerType::osc;
        marker.createdAt = now;
        // Takes the colour values 0, 2, 4, 6 and 8, so each marker has a different one.
        marker.color = MarkerColor(static_cast<MarkerColor::Value>(i * 2));
        s.markers.append(marker);
    }
    s.tagColor = QColor(255, 204, 0);
    s.qlabDisplayMode = QLabDisplayMode::topHorizontal;
    for (int i = 0; i < 3; ++i) {
        QLabCueMarker marker;
        marker.cueNumber = QString::number(i + 1);
        // Slices from 0, 20 and 40, each 20 characters long.
        marker.label = printable.mid(20 * i, 20);
        marker.percentComplete = 0.3 * i;
        marker.remainingSeconds = 9.5 - i;
        marker.elapsedSeconds = 0.5 + i;
        // The first marker gets one symbol and the other two another, so both are drawn in the
        // warm-up.
        marker.symbolName = i == 0 ? QStringLiteral("timer") : QStringLiteral("film.circle");
        marker.backgroundColor = QColor(40, 40, 40);
        marker.fillColor = QColor(30, 120, 200);
        marker.outlineColor = QColor(200, 200, 200);
        marker.textColor = Qt::white;
        s.qlabCueMarkers.append(marker);
    }
    // A picture watermark (scaled to the frame with smoothing).
    QImage watermark(400, 100, QImage::Format_ARGB32_Premultiplied);
    watermark.fill(QColor(255, 255, 255, 120));
    s.watermarkImage = watermark;
    s.watermarkOpacity = 0.3;
    return s;
}

}  // namespace

// The warm-up is posted from the body, when every member is already initialised, because the queue
// may start on it at once.
VideoFramePath::VideoFramePath(SerialQueue& videoQueue, const OverlaySnapshotStore& overlayStore, const Clock& clock,
                               CaptureDiagnostics& diagnostics, PhotoOutput& photoOutput, RecordingStopState& stopState,
                               ExternalVideoSourceGate& externalSources)
    : videoQueue_(videoQueue),
      overlayStore_(overlayStore),
      clock_(clock),
      diagnostics_(diagnostics),
      photoOutput_(photoOutput),
      stopState_(stopState),
      externalSources_(externalSources),
      frameCache_(std::make_unique<OverlayFrameCache>()),
      compositor_(OverlayCompositor::create()),
      fallbackResources_(std::make_unique<overlay::RenderResources>()) {
    prepareOverlay(1920, 1080);
}

void VideoFramePath::prepareOverlay(int width, int height) {
    // An empty size is ignored without posting anything.
    if (width < 1 || height < 1) return;
    videoQueue_.post([this, width, height] {
        // Once per size, and never in the middle of a recording's frames.
        if (warmedSize_ == QSize(width, height) || writing_.load()) return;
        warmedSize_ = QSize(width, height);
        // The same test as in composeMainFrame(), so a recording of this height finds its fonts
        // already built.
        if (fontHeight_ != height) {
            fonts_ = overlayFontCaches(height);
            fontHeight_ = height;
        }
        const OverlaySnapshot sample = warmUpSnapshot();
        frameCache_->render(width, height, sample, fontCache(OverlayFontScalePreset::standard),
                            OverlayFontScalePreset::standard, OverlayContent::standardOverlays, 1.0);
        // The sample picture must not stay in the cache as if it were a real overlay; the next
        // frame's renderIfChanged() has to start from its own snapshot.
        frameCache_->invalidate();
    });
}

void VideoFramePath::whenOverlayPrepared(std::function<void()> then) {
    // Behind the preparations on the same serial queue.
    videoQueue_.post(std::move(then));
}

// Defined here because the header only forward-declares the types held by the unique_ptr members,
// and deleting them needs the full types. Posted tasks hold a bare `this`, so the queue must be
// done with this object before it is destroyed.
VideoFramePath::~VideoFramePath() = default;

// An empty handler turns idle dispatch off at admission. process() copies the handler and calls it
// outside the lock, so the previous one may still be running, or run once more, just after this
// returns.
void VideoFramePath::setIdleFrameHandler(std::function<void(const media::VideoFrame&)> handler) {
    std::lock_guard lock(recordingLock_);
    idleHandler_ = std::move(handler);
}

// Copied under the lock and called outside it like the idle handler, so a replaced observer may
// still get the frame then in progress.
void VideoFramePath::setWrittenFrameObserver(std::function<void(const OverlaySnapshot*, MediaTime)> observer) {
    std::lock_guard lock(recordingLock_);
    writtenObserver_ = std::move(observer);
}

void VideoFramePath::beginRecording(FrameRecordingOptions options) {
    {
        // The two locks are taken one after the other and never nested, so they impose no lock
        // order on other code.
        std::lock_guard lock(timestampLock_);
        normalizer_.reset();
    }
    frameCache_->invalidate();
    // The first recording gets 1, which already differs from reportedGeneration_'s initial 0.
    // process() sees the change and allows one writer failure report for the new recording.
    options.generation = ++generation_;
    // Const from here on: the queue and isReadyForMoreFrames() read the options through their own
    // references without holding the lock.
    auto shared = std::make_shared<const FrameRecordingOptions>(std::move(options));
    std::lock_guard lock(recordingLock_);
    recording_ = std::move(shared);
    // Otherwise lastFrameClockTime() would go on giving the previous recording's last frame until
    // the new one has written its first.
    lastFrameClockTime_.reset();
}

void VideoFramePath::endRecording() {
    // Declared before the lock so that it is destroyed after the lock is released: letting go of
    // the last reference destroys the writers, and that work must not run under recordingLock_. If
    // process() still holds a reference, they live until it returns.
    std::shared_ptr<const FrameRecordingOptions> old;
    std::lock_guard lock(recordingLock_);
    old = std::move(recording_);
}

void VideoFramePath::setWriting(bool writing) {
    std::lock_guard lock(writingStateLock_);
    const bool old = writing_.exchange(writing);
    if (writing && !old) writingInjectProbeCount_ = 0;
    // Setting the state it already has prints nothing and leaves the count as it is.
    if (old == writing) return;
    auto text = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    printCaptureLine(QStringLiteral("[CaptureCoordinator][REC] isWritingVideo %1 -> %2").arg(text(old), text(writing)));
    if (!writing)
        printCaptureLine(QStringLiteral("[CaptureCoordinator][REC] frames injected during this recording: %1")
                             .arg(writingInjectProbeCount_.load()));
}

// Empty from beginRecording() until the first main append. endRecording() does not clear it, so
// the time can still be read after the writers are gone.
std::optional<MediaTime> VideoFramePath::lastFrameClockTime() const {
    std::lock_guard lock(recordingLock_);
    return lastFrameClockTime_;
}

bool VideoFramePath::isReadyForMoreFrames() const {
    // A hint and not a reservation: another thread may take the last place before the caller's
    // appendFrame(), which then drops the frame.
    if (queuedFrames_.load() >= kMaxQueuedFrames) return false;
    std::shared_ptr<const FrameRecordingOptions> recording;
    {
        std::lock_guard lock(recordingLock_);
        recording = recording_;
    }
    // Without writers nothing can hold a producer back, so only the queue's room counts.
    if (!recording || !recording->writers) return true;
    const auto& main = recording->writers->main();
    // An unready input counts only while its writer is writing. A writer that has not started or
    // has failed would otherwise keep a producer waiting for readiness that may not come.
    if (main.videoInput() && main.isWriting() && !main.videoInput()->isReadyForMoreMediaData()) return false;
    const RecordingFileWriter* clean = recording->writers->clean();
    if (clean && clean->videoInput() && clean->isWriting() && !clean->videoInput()->isReadyForMoreMediaData())
        return false;
    return true;
}

void VideoFramePath::appendFrame(const media::VideoFrame& frame, MediaTime sourceTime,
                                 std::optional<ExternalVideoSourceToken> token) {
    if (frame.isNull()) return;
    // Checked here to spare the queue, and again in process(), since the active source can change
    // while the frame waits.
    if (token && !externalSources_.isActive(*token)) return;
    // Ahead of the writing and queue checks, so photos get pictures even when nothing is recorded
    // or the queue is full.
    photoOutput_.offer(frame);
    // Read once and sent along with the frame; process() compares it with the state at its own
    // time to recognise frames admitted before the recording.
    const bool writing = writing_.load();
    if (writing) {
        // Counts before the queue check, so the number includes frames then dropped for a full
        // queue. fetch_add returns the old value, hence the + 1 to number from 1.
        const int64_t count = writingInjectProbeCount_.fetch_add(1) + 1;
        if (count <= 10)
            printCaptureLine(QStringLiteral("[CaptureCoordinator][REC] writing-frame #%1 ts=%2s")
                                 .arg(count)
                                 .arg(secondsText(sourceTime)));
    } else {
        std::lock_guard lock(recordingLock_);
        if (!idleHandler_) return;
    }
    // Adding first and testing the old value keeps two threads from both taking the last place.
    // With a limit of 4, a frame that finds 3 goes in as the fourth; one that finds 4 takes its
    // count back and is dropped.
    if (queuedFrames_.fetch_add(1) >= kMaxQueuedFrames) {
        queuedFrames_.fetch_sub(1);
        diagnostics_.framesDroppedQueueFull.fetch_add(1);
        return;
    }
    diagnostics_.framesAdmitted.fetch_add(1);
    media::VideoFrame mainCopy = writing ? copyForMainFile(frame) : media::VideoFrame();
    // Everything is captured by value, because the caller's reference need not outlive this call.
    videoQueue_.post([this, frame, sourceTime, token, writing, mainCopy] {
        process(frame, sourceTime, token, writing, mainCopy);
        // Given back only after processing, so the frame being worked on also counts towards the
        // limit of four.
        queuedFrames_.fetch_sub(1);
    });
}

// A null result is always acceptable: composeMainFrame() then makes its own copy. The size test
// adds the half-size chroma plane to the luma: a stride of 1920 and 1080 rows make 1920 × 1080 × 3
// / 2 = 3,110,400 bytes.
media::VideoFrame VideoFramePath::copyForMainFile(const media::VideoFrame& frame) {
    // Made here, on the thread that has just written the picture (most of it
    // still in this core's caches): on the video queue, a moment later and
    // on another core, the same copy reads the picture back from memory, at
    // a third of the speed. A picture too large to stay in the caches (4K)
    // is copied by the composite, around the caches, as before.
    if (frame.format() != media::PixelFormat::nv12 ||
        static_cast<int64_t>(frame.stride(0)) * frame.height() * 3 / 2 > OverlayCompositor::streamedPictureBytes)
        return {};
    {
        std::lock_guard lock(recordingLock_);
        // Only a picture of the recording's exact size can be blended into directly; others are
        // scaled first, which would waste the copy.
        if (!recording_ || recording_->width != frame.width() || recording_->height != frame.height()) return {};
    }
    // Without a snapshot composeMainFrame() passes the picture on as it is, so no copy is needed.
    if (!overlayStore_.latestSnapshot()) return {};
    // Frames may arrive on several threads, and this pool, unlike the others, is used on them.
    std::lock_guard lock(mainCopyLock_);
    if (!mainCopyPool_ || mainCopyPool_->width() != frame.width() || mainCopyPool_->height() != frame.height())
        mainCopyPool_ =
            media::VideoFramePool::create(frame.width(), frame.height(), media::PixelFormat::nv12, kSpareFrames);
    media::VideoFrame copy = mainCopyPool_->acquire();
    if (copy.isNull() || !copyFrame(frame, copy)) return {};
    return copy;
}

// The reference may point into fonts_, so it must not be kept past the next change of height,
// which replaces that table.
const FontCache& VideoFramePath::fontCache(OverlayFontScalePreset preset) {
    // Every preset is there; the standard fonts, then 48 pixels, are the fall-backs.
    if (auto it = fonts_.constFind(preset); it != fonts_.constEnd()) return *it;
    if (auto it = fonts_.constFind(OverlayFontScalePreset::standard); it != fonts_.constEnd()) return *it;
    // Built on first use and kept for the life of the program, so that returning a reference to it
    // is valid.
    static const FontCache fallback(48);
    return fallback;
}

// Runs a frame through its checks in a fixed order: source, start of recording, stop cut-off,
// writer state, input readiness. The first that fails ends it. Only a frame that passes them all
// costs a conversion or an overlay.
void VideoFramePath::process(const media::VideoFrame& frame, MediaTime sourceTime,
                             std::optional<ExternalVideoSourceToken> token, bool admittedWhileWriting,
                             const media::VideoFrame& mainCopy) {
    if (token && !externalSources_.isActive(*token)) return;
    const bool writing = writing_.load();
    if (writing && !admittedWhileWriting) {
        // Queued before the recording's start request.
        diagnostics_.framesDroppedBeforeStart.fetch_add(1);
        return;
    }
    // Read once, so the fallback frame time and the normalizer work from the same instant.
    const double hostSeconds = clock_.monotonicSeconds();
    // The frame's time on the session clock: the start request and the stop
    // cut-off are compared on it.
    const MediaTime clockTime =
        sourceTime.isNumeric() ? sourceTime : MediaTime::fromSeconds(hostSeconds, 1'000'000'000);

    // Taken together under the lock and used after it: hooks and handlers run unlocked and may
    // call back into this class, which would deadlock on the non-recursive mutex.
    std::shared_ptr<const FrameRecordingOptions> recording;
    std::function<void(const media::VideoFrame&)> idle;
    {
        std::lock_guard lock(recordingLock_);
        recording = recording_;
        idle = idleHandler_;
    }
    if (!writing) {
        // Also reached by a frame admitted while writing if writing was switched off as it waited.
        if (idle) idle(frame);
        return;
    }
    if (recording && recording->startRequestTime && clockTime < *recording->startRequestTime) {
        // Captured before the start request, handed in after it; it leaves
        // the recording's timeline (placed from its first frame) untouched.
        diagnostics_.framesDroppedBeforeStart.fetch_add(1);
        return;
    }
    MediaTime pts;
    {
        std::lock_guard lock(timestampLock_);
        // Placed after the start checks and before the cut-off: frames refused above never reach
        // the normalizer, while those dropped from here on have already passed through it.
        pts = normalizer_.normalizedTimestamp(sourceTime, hostSeconds);
    }
    // A frame exactly at the cut-off is still written; only a later one is dropped. With a cut-off
    // of 10.00 s, 10.00 goes in and 10.04 does not.
    if (const auto cutoff = stopState_.cutoff(); cutoff && clockTime > *cutoff) {
        diagnostics_.framesDroppedAfterCutoff.fetch_add(1);
        // Called for each late frame, not just the first, so the hook has to tolerate repeats.
        if (recording && recording->hooks.onCutoffPassed) recording->hooks.onCutoffPassed();
        printCaptureLine(
            QStringLiteral("[CaptureCoordinator][REC] Drop: shouldRecordThisFrame=false (isRecording=true)"));
        return;
    }
    if (!recording || !recording->writers) {
        diagnostics_.framesDroppedOther.fetch_add(1);
        printCaptureLine(QStringLiteral("[CaptureCoordinator][REC] Drop: assetWriter is nil"));
        return;
    }
    // The report flag is reset here, by the first frame of a new generation to get this far,
    // because it is a plain bool used only on this queue; beginRecording() runs on another thread.
    if (reportedGeneration_ != recording->generation) {
        reportedGeneration_ = recording->generation;
        reportedWriterFailure_ = false;
    }
    RecordingWriterPair& writers = *recording->writers;
    RecordingFileWriter& main = writers.main();
    // Prefers the writer's own error text and uses the given one only when there is none. The flag
    // is set before the hook runs, so later failures in the same recording stay silent.
    auto reportFailure = [&](const QString& fallback) {
        if (reportedWriterFailure_) return;
        reportedWriterFailure_ = true;
        if (recording->hooks.onMainWriterFailed)
            recording->hooks.onMainWriterFailed(main.writer().error().value_or(fallback));
    };

    const SessionStartOutcome start = writers.startMainSessionIfNeeded(pts, clockTime);
    if (start == SessionStartOutcome::writerNotWriting) {
        diagnostics_.framesDroppedOther.fetch_add(1);
        printCaptureLine(QStringLiteral("[CaptureCoordinator][REC] Drop: writer status %1, error: %2")
                             .arg(static_cast<int>(main.writer().status()))
                             .arg(main.writer().error().value_or(QStringLiteral("nil"))));
        // A writer in some other state than writing only costs the frame; a failed one is reported
        // as well.
        if (main.writer().status() == media::MovieWriterStatus::failed)
            reportFailure(QStringLiteral("The movie writer failed"));
        return;
    }
    // With the frame's capture-clock time, which places the movie's timeline
    // on the host clock.
    if (start == SessionStartOutcome::started)
        printCaptureLine(QStringLiteral("[CaptureCoordinator][REC] Session started at %1s (capture clock %2s)")
                             .arg(secondsText(pts), secondsText(clockTime)));
    // The frame is dropped instead of waited for: blocking here would stall every task behind it
    // on the queue.
    if (!main.videoInput() || !main.videoInput()->isReadyForMoreMediaData()) {
        diagnostics_.framesDroppedNotReady.fetch_add(1);
        printCaptureLine(QStringLiteral("[CaptureCoordinator][REC] Drop: videoInput %1")
                             .arg(main.videoInput() ? QStringLiteral("not ready") : QStringLiteral("nil")));
        if (main.writer().status() == media::MovieWriterStatus::failed)
            reportFailure(QStringLiteral("The movie writer failed"));
        return;
    }

    // An NV12 camera picture of the recording's size goes on as it is; one
    // of another size is turned into BGRA once, for the scaling paths.
    media::VideoFrame picture = frame;
    if (frame.format() == media::PixelFormat::nv12 &&
        (frame.width() != recording->width || frame.height() != recording->height)) {
        if (!scaledSourcePool_ || scaledSourcePool_->width() != frame.width() ||
            scaledSourcePool_->height() != frame.height())
            scaledSourcePool_ =
                media::VideoFramePool::create(frame.width(), frame.height(), media::PixelFormat::bgra, 4);
        picture = scaledSourcePool_->acquire();
        // A failed conversion loses the frame for both files, since both are made from this
        // picture.
        if (picture.isNull() || !media::nv12ToBgra(frame, picture)) {
            diagnostics_.framesDroppedOther.fetch_add(1);
            return;
        }
        // The pooled frame received pixels only, so the camera frame's times are carried over by
        // hand.
        picture.pts = frame.pts;
        picture.duration = frame.duration;
    }

    // The clean file comes first and its outcome never stops the main file: a null result just
    // means the main file makes its own conversion.
    const media::VideoFrame frameNv12 = appendClean(writers, picture, pts);
    if (recording->hooks.beforeMainAppend) recording->hooks.beforeMainAppend(pts);

    // The offset counts thirtieths of a second whatever the video's frame rate: 15 gives 15/30,
    // half a second. Below 1 the latest snapshot is used.
    const SharedOverlaySnapshot snapshot =
        recording->dataTimeOffsetFrames >= 1
            ? overlayStore_.snapshotOffsetFromLatest(MediaTime(recording->dataTimeOffsetFrames, 30))
            : overlayStore_.latestSnapshot();
    media::VideoFrame output = composeMainFrame(*recording, picture, frameNv12, snapshot, mainCopy);
    if (output.isNull()) {
        diagnostics_.framesDroppedOther.fetch_add(1);
        printCaptureLine(QStringLiteral(
            "[CaptureCoordinator][Catalyst] Warning: failed to allocate recording pixel buffer; dropping frame."));
        return;
    }
    output.pts = pts;
    if (!main.videoInput()->appendVideoFrame(output, pts)) {
        diagnostics_.framesAppendFailed.fetch_add(1);
        printCaptureLine(videoAppendFailureLine(QStringLiteral("primary"), &main.writer(), pts, output));
        if (main.writer().status() == media::MovieWriterStatus::failed)
            reportFailure(QStringLiteral("The movie writer failed"));
        return;
    }
    diagnostics_.framesWritten.fetch_add(1);
    // Reached only after a successful append, so dropped frames cannot confirm the recording.
    if (writers.takeStartConfirmation() && recording->hooks.onRecordingConfirmed)
        recording->hooks.onRecordingConfirmed();
    // Enqueued only for written frames and with the same pts, so that the timecode follows the
    // picture. Without a snapshot the event carries no timecode and is marked stale.
    if (LTCTrackWriter* ltc = writers.ltcTrackWriter()) {
        if (snapshot)
            ltc->enqueueFrame(pts, snapshot->resolvedTimecode, snapshot->eosNetTimeCodeStale);
        else
            ltc->enqueueFrame(pts, std::nullopt, true);
    }
    writers.noteMainFrameWritten(pts);
    std::function<void(const OverlaySnapshot*, MediaTime)> observer;
    {
        // The observer is copied out and called unlocked, so it may itself call
        // lastFrameClockTime().
        std::lock_guard lock(recordingLock_);
        lastFrameClockTime_ = clockTime;
        observer = writtenObserver_;
    }
    if (observer) observer(snapshot.get(), pts);
}

// Picks one of three sources by format and size: the camera's NV12 frame itself, a BGRA frame
// converted at the same size, or a picture scaled into a BGRA buffer. Only the first two yield an
// NV12 frame the main file can reuse.
media::VideoFrame VideoFramePath::appendClean(RecordingWriterPair& writers, const media::VideoFrame& frame,
                                              MediaTime pts) {
    RecordingFileWriter* clean = writers.clean();
    if (!clean || !clean->videoInput()) return {};
    if (!writers.startCleanSessionIfNeeded(pts)) return {};
    // Only the clean file misses this frame, which has a counter of its own; the main file goes
    // on.
    if (!clean->videoInput()->isReadyForMoreMediaData()) {
        diagnostics_.cleanFramesDroppedNotReady.fetch_add(1);
        return {};
    }
    const auto& settings = writers.videoSettings();
    media::VideoFrame picture = frame;
    media::VideoFrame converted;
    if (frame.format() == media::PixelFormat::nv12 && frame.width() == settings.width &&
        frame.height() == settings.height) {
        // Already the encoder's picture: this file takes the camera's frame.
        converted = frame;
        // Sets the time on this function's own frame object; the caller's const frame keeps its
        // time.
        converted.pts = pts;
        picture = converted;
    } else if (frame.format() == media::PixelFormat::bgra && frame.width() == settings.width &&
               frame.height() == settings.height) {
        // Converted here once, for this file and for the main file's uncovered tiles.
        if (!cleanNv12Pool_ || cleanNv12Pool_->width() != settings.width || cleanNv12Pool_->height() != settings.height)
            cleanNv12Pool_ =
                media::VideoFramePool::create(settings.width, settings.height, media::PixelFormat::nv12, kSpareFrames);
        converted = cleanNv12Pool_->acquire();
        if (!converted.isNull() && media::convertBgraToNv12(frame, converted)) {
            converted.pts = pts;
            picture = converted;
        } else {
            // The append below then takes the unconverted BGRA frame, still held in `picture`, and
            // the main file gets null rather than a half-made conversion.
            converted = {};
        }
    } else if (frame.width() != settings.width || frame.height() != settings.height) {
        if (!cleanPool_ || cleanPool_->width() != settings.width || cleanPool_->height() != settings.height)
            cleanPool_ =
                media::VideoFramePool::create(settings.width, settings.height, media::PixelFormat::bgra, kSpareFrames);
        picture = cleanPool_->acquire();
        if (picture.isNull()) {
            printCaptureLine(
                QStringLiteral("[CaptureCoordinator][Catalyst] Warning: failed to allocate clean writer pixel buffer; "
                               "dropping frame."));
            return {};
        }
        // Gives a picture of another shape transparent bars, and `converted` stays null so the
        // main file scales for itself.
        fillFrom(frame, picture);
        picture.pts = pts;
    }
    if (!clean->videoInput()->appendVideoFrame(picture, pts)) {
        diagnostics_.cleanFramesAppendFailed.fetch_add(1);
        printCaptureLine(videoAppendFailureLine(QStringLiteral("clean"), &clean->writer(), pts, picture));
        // The conversion is good even though this file refused it, so the main file can still use
        // it.
        return converted;
    }
    diagnostics_.cleanFramesWritten.fetch_add(1);
    return converted;
}

// Tries the cheapest way first and falls through when one cannot be used: the picture itself
// without a snapshot, NV12 blending of the covered tiles, the compositor's BGRA path, then the
// full-frame painter. A null frame means that no buffer was to be had.
media::VideoFrame VideoFramePath::composeMainFrame(const FrameRecordingOptions& options, const media::VideoFrame& frame,
                                                   const media::VideoFrame& frameNv12,
                                                   const SharedOverlaySnapshot& snapshot,
                                                   const media::VideoFrame& mainCopy) {
    const int width = options.width, height = options.height;
    if (!outputPool_ || outputPool_->width() != width || outputPool_->height() != height) {
        outputPool_ = media::VideoFramePool::create(width, height, media::PixelFormat::bgra, kSpareFrames);
        compositor_->flushCache();
    }
    // Must precede the fontCache() call below, so that the overlay is not painted with fonts of
    // another height.
    if (fontHeight_ != height) {
        fonts_ = overlayFontCaches(height);
        fontHeight_ = height;
    }
    if (!snapshot) {
        // No overlay: the picture itself (or its conversion for the clean
        // file) when it already has the recording's size.
        if (!frameNv12.isNull() && frameNv12.width() == width && frameNv12.height() == height) return frameNv12;
        if (frame.width() == width && frame.height() == height) return frame;
        media::VideoFrame output = outputPool_->acquire();
        if (!output.isNull()) fillFrom(frame, output);
        return output;
    }
    const OverlayFontScalePreset preset = snapshot->overlayFontScalePreset;
    // coverage_ is kept between frames and refreshed only when the overlay was painted anew; it
    // must describe the cached overlay, as it tells the blending below which tiles to touch.
    if (frameCache_->renderIfChanged(width, height, snapshot, fontCache(preset), preset,
                                     OverlayContent::standardOverlays, 1.0))
        frameCache_->coverage(coverage_);
    if (frame.format() == media::PixelFormat::nv12 && frame.width() == width && frame.height() == height) {
        // The picture is NV12 already: the covered tiles are blended into a
        // copy of it (made at admission, or here); the rest is the picture's
        // own bytes.
        const std::shared_ptr<const OverlayYuvLayer> layer = frameCache_->yuvLayer();
        // Checked again although admission compared sizes: the options in force may have changed
        // while the frame waited.
        const bool copied = !mainCopy.isNull() && mainCopy.format() == media::PixelFormat::nv12 &&
                            mainCopy.width() == width && mainCopy.height() == height;
        if (!copied && (!outputNv12Pool_ || outputNv12Pool_->width() != width || outputNv12Pool_->height() != height))
            outputNv12Pool_ = media::VideoFramePool::create(width, height, media::PixelFormat::nv12, kSpareFrames);
        // With an admission copy the blending works in place, so the output is also passed as the
        // NV12 source. Without one the camera frame is the source and the pooled buffer receives
        // the result.
        media::VideoFrame output = copied ? mainCopy : outputNv12Pool_->acquire();
        if (!output.isNull() && layer &&
            compositor_->compositeToNv12({}, *layer, coverage_, copied ? &output : &frame, output))
            return output;
    }
    if (frame.format() == media::PixelFormat::bgra && frame.width() == width && frame.height() == height) {
        const std::shared_ptr<const OverlayYuvLayer> layer = frameCache_->yuvLayer();
        if (!outputNv12Pool_ || outputNv12Pool_->width() != width || outputNv12Pool_->height() != height)
            outputNv12Pool_ = media::VideoFramePool::create(width, height, media::PixelFormat::nv12, kSpareFrames);
        // The tiles outside the overlay come from the clean file's conversion when there is one,
        // otherwise from the BGRA picture.
        media::VideoFrame output = outputNv12Pool_->acquire();
        if (!output.isNull() && layer &&
            compositor_->compositeToNv12(BgraPixels::of(frame), *layer, coverage_,
                                         frameNv12.isNull() ? nullptr : &frameNv12, output))
            return output;
    }
    media::VideoFrame output = outputPool_->acquire();
    if (output.isNull()) return output;
    {
        // Reached by pictures of another size and by those for which the blending above did not
        // succeed.
        const QImage overlayImage = frameCache_->overlayImage();
        if (!overlayImage.isNull() && frame.format() == media::PixelFormat::bgra &&
            compositor_->composite(frame, overlayImage, output))
            return output;
    }
    // The full-frame painter over a copy of the picture.
    diagnostics_.overlayFallbackFrames.fetch_add(1);
    fillFrom(frame, output);
    QImage target = output.asImage();
    {
        // The inner scope ends this painter before drawOverlay() works on the same image, since Qt
        // allows one active painter per paint device. The watermark goes first and so lies beneath
        // the overlay.
        QPainter painter(&target);
        drawWatermarkImage(painter, *snapshot, target.size());
    }
    const auto metrics = makeOverlayLayoutMetrics(width, height, *snapshot, preset, 1.0);
    // Text made up only of spaces counts as none, so no connection line is drawn for it.
    const bool showConnection = !snapshot->connectionText.trimmed().isEmpty();
    drawOverlay(target, *snapshot, metrics, makeOverlayRows(*snapshot), overlayListSpacing(*snapshot),
                fontCache(preset), showConnection ? ConnectionTextUse::allowed : ConnectionTextUse::never, 3.0,
                QDateTime::currentDateTimeUtc(), fallbackResources_.get());
    return output;
}

}  // namespace tolvek::capture
