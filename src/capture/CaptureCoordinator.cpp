/*
 * Runs recordings over a capture session, a video frame path and a pair of movie writers. Control
 * calls post work to three serial queues: session for devices, video for frames, timeline events
 * and chapters, audio for sound. A start prepares the files, then switches writing on. A stop
 * waits, where frames can still come, for one at or past a cutoff or for a timeout; both queues
 * are then drained, the files finalized on the video queue and the end reported on the main
 * thread. Callbacks, audio targets and location data are shared under locks.
 */
#include "capture/CaptureCoordinator.h"

#include "capture/CameraDevices.h"
#include "capture/CaptureCoordinating.h"
#include "capture/MediaFolders.h"
#include "capture/PendingRecordings.h"
#include "capture/RecordingFileNames.h"
#include "diagnostics/UserDebugLog.h"
#include "media/CaptureDevices.h"
#include "platform/DefaultsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <cmath>

namespace tolvek::capture {

namespace {

// The identifier that marks movies written by this program: the main file's
// "encoded by" item, and the last 12 characters of every content identifier.
constexpr char kApplicationRecordingIdentifier[] = "6f1c2a9e-4b7d-4e3a-9c58-2d71b0e4a3f6";

// A UUID without braces has 36 characters: the first 24, hyphens included, come from the new UUID
// in capitals, and the fixed identifier supplies the last 12 unchanged. startRecording makes one
// value per recording and gives it to both files, so they can be matched.
QString newContentIdentifier() {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return uuid.left(24) + QString::fromLatin1(kApplicationRecordingIdentifier).right(12);
}

QList<QUrl> fileUrls(const QStringList& paths) {
    QList<QUrl> urls;
    for (const auto& path : paths) urls << QUrl::fromLocalFile(path);
    return urls;
}

// Fills only what the caller left empty, so one dependency can be replaced while the others keep
// their defaults.
CaptureEnvironment withProductionDefaults(CaptureEnvironment environment) {
    // The device id is set together with the factory: an id given without a factory is
    // overwritten, so that both name the same source.
    if (!environment.audioDevices) {
        environment.audioDevices = audioInputDeviceFactory(QString::fromLatin1(media::kSyntheticToneId));
        environment.audioDeviceID = QString::fromLatin1(media::kSyntheticToneId);
    }
    if (!environment.deviceProbe) environment.deviceProbe = media::systemCaptureDeviceProbe();
    if (!environment.audioDeviceForID)
        environment.audioDeviceForID = [](const QString& uid) { return audioInputDeviceFactory(uid); };
    if (!environment.recordingFolder)
        environment.recordingFolder = [](const QString& title, const QDateTime& date) -> Result<QString, QString> {
            const QString folder = mediaOutputDirectory(MediaKind::movie, title, date);
            // An empty path has to become a failure here. Passed on, it would make the file names
            // relative to the working directory.
            if (folder.isEmpty()) return Failure(QStringLiteral("No media folder (no home folder)"));
            return Result<QString, QString>::success(folder);
        };
    if (!environment.storePendingRecordingPaths)
        environment.storePendingRecordingPaths = [](const QStringList& paths) {
            setPendingRecordings(fileUrls(paths), DefaultsStore::standard());
        };
    if (!environment.removePendingRecordingPaths)
        environment.removePendingRecordingPaths = [](const QStringList& paths) {
            removePendingRecordings(fileUrls(paths), DefaultsStore::standard());
        };
    return environment;
}

}  // namespace

// The scheduler comes from the filled-in environment, with the system scheduler as the fallback.
// The body makes the queues first, because the session and the frame path are handed them, and the
// session before the frame path, which needs its photo output.
CaptureCoordinator::CaptureCoordinator(OverlaySnapshotStore& overlayStore, CaptureEnvironment environment,
                                       QObject* parent)
    : QObject(parent),
      overlayStore_(overlayStore),
      environment_(withProductionDefaults(std::move(environment))),
      scheduler_(environment_.scheduler ? *environment_.scheduler : Scheduler::system()),
      tracks_(QCoreApplication::applicationVersion()) {
    sessionQueue_ = std::make_unique<SerialQueue>(std::string(media::kApplicationReverseDnsPrefix) + ".sessionQueue");
    videoQueue_ =
        std::make_unique<SerialQueue>(std::string(media::kApplicationReverseDnsPrefix) + ".videoWritingQueue");
    audioQueue_ =
        std::make_unique<SerialQueue>(std::string(media::kApplicationReverseDnsPrefix) + ".audioWritingQueue");

    rtspStream_ = std::make_unique<RTSPStreamHookup>(
        scheduler_,
        [this](bool isStreaming, const std::optional<QString>& error) {
            if (auto report = callbacks().onRTSPStreamingStateChanged) report(isStreaming, error);
        },
        RTSPStreamHookup::DependencyFactory{});

    CaptureSessionEvents events;
    QPointer<CaptureCoordinator> self(this);
    events.onConfigured = [this](const Clock& clock) {
        // Only the clock's address crosses to the main thread, so the clock must still exist when
        // the report is delivered and for as long as the receiver uses it.
        const Clock* sessionClock = &clock;
        onMainThread([this, sessionClock] {
            // Lenses are chosen by the camera front end: none here.
            if (auto report = callbacks().onCameraLensesUpdated) report({}, std::nullopt);
            if (auto report = callbacks().onSessionReady) report(sessionClock);
        });
    };
    events.onRunning = [this] {
        onMainThread([this] {
            if (auto report = callbacks().onPrewarmComplete) report();
        });
    };
    events.onAudioBuffer = [this](const media::AudioBuffer& buffer) { handleAudio(buffer); };
    session_ = std::make_unique<CaptureSession>(scheduler_, scheduler_, this, *sessionQueue_, *audioQueue_,
                                                environment_.audioDevices, diagnostics_, std::move(events));
    sessionAudioDeviceID_ = environment_.audioDeviceID;
    framePath_ = std::make_unique<VideoFramePath>(*videoQueue_, overlayStore_, scheduler_, diagnostics_,
                                                  session_->photoOutput(), stopState_, externalSources_);
    stallWatch_ = std::make_unique<FrameStallWatch>(
        scheduler_, this, [this](bool stalled, double seconds) { reportVideoStall(stalled, seconds); });
}

CaptureCoordinator::~CaptureCoordinator() {
    // No audio may be posted once the queues are gone.
    session_->close();
    // The timeout's function uses this object, so it must not fire during or after destruction.
    stopTimeout_.cancel();
}

// Delivery is queued even when the caller is already on the coordinator's thread, so f never runs
// inside the call that posted it. The pointer is tested again at delivery: if the coordinator is
// gone by then, f is dropped, since what it captures may refer to it.
template <typename F>
void CaptureCoordinator::onMainThread(F&& f) {
    QPointer<CaptureCoordinator> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, f = std::forward<F>(f)]() mutable {
            if (self) f();
        },
        Qt::QueuedConnection);
}

// Returns a copy, so a callback runs after the lock is released and may itself call setCallbacks.
// Callers fetch a fresh copy for each report and test the function they need, because it may be
// empty.
CaptureCoordinatorCallbacks CaptureCoordinator::callbacks() const {
    std::lock_guard lock(callbacksLock_);
    return callbacks_;
}

void CaptureCoordinator::setCallbacks(CaptureCoordinatorCallbacks callbacks) {
    std::lock_guard lock(callbacksLock_);
    callbacks_ = std::move(callbacks);
}

void CaptureCoordinator::recordTimelineEvent(const RecordingTimelineMetadataEvent& event, MediaTime time,
                                             bool inTimeOrder) {
    // The tracks' begin and end are posted to this queue too, so an event lands between them in
    // posting order and needs no lock.
    videoQueue_->post([this, event, time, inTimeOrder] { tracks_.enqueueTimelineEvent(event, time, inTimeOrder); });
}

void CaptureCoordinator::configureSession() {
    // The three steps share one task, so no other session work can come between configuring and
    // starting, and the options are reported after both.
    sessionQueue_->post([this] {
        session_->configure();
        session_->start();
        refreshInputDeviceOptions();
    });
}

void CaptureCoordinator::refreshInputDevices() {
    sessionQueue_->post([this] { refreshInputDeviceOptions(); });
}

// Called from tasks on the session queue, so that asking the system for devices does not hold up
// the main thread. The finished options are copied into the main-thread report.
void CaptureCoordinator::refreshInputDeviceOptions() {
    const media::CaptureDeviceList devices(environment_.deviceProbe);
    const auto cameras = discoverVideoDevices(devices);
    const auto microphones = discoverAudioDevices(devices);
    // The active video id is left empty, so a receiver learns of the cameras but not of a current
    // one; the audio id is the device in use.
    const CaptureInputOptions options =
        captureInputOptions(cameras, microphones, std::nullopt, currentAudioDeviceID());
    onMainThread([this, options] {
        if (auto report = callbacks().onCaptureInputOptionsUpdated)
            report(options.video, options.activeVideoID, options.audio, options.selectedAudioID);
    });
}

void CaptureCoordinator::startSession() {
    sessionQueue_->post([this] { session_->start(); });
}

void CaptureCoordinator::stopSession() {
    sessionQueue_->post([this] { session_->stop(); });
}

void CaptureCoordinator::setRecordingFormat(RecordingVideoCodecSetting codec, int64_t averageBitRate,
                                            RecordingVideoResolutionSetting resolution) {
    // The size is read back from the stored values, so the overlay is prepared for the same
    // dimensions a later start will use. Writers that already exist keep the settings they were
    // created with.
    recordingFormat_.set(codec, averageBitRate, resolution);
    const QSize size = recordingFormat_.values().videoSize();
    framePath_->prepareOverlay(size.width(), size.height());
}

void CaptureCoordinator::addChapterMarker(const QString& title, MediaTime triggerClockTime,
                                          ChapterMarkerPlacement placement, ChapterMarkerSource source) {
    auto marker = ChapterMarkers::request(title, triggerClockTime, placement, source);
    // A request that yields no marker ends here, and nothing is posted.
    if (!marker) return;
    videoQueue_->post(
        [this, marker = std::move(*marker)]() mutable { tracks_.enqueueChapterMarker(std::move(marker)); });
}

void CaptureCoordinator::setLocationMetadata(bool enabled, std::optional<std::pair<double, double>> location) {
    // Both fields change under one lock, so a start on another thread cannot pair a new switch
    // with an old location. The items are built when a recording starts; a later change does not
    // reach files already set up.
    std::lock_guard lock(locationMetadataLock_);
    addLocationDataToMedia_ = enabled;
    location_ = location;
}

void CaptureCoordinator::setVenue(const QString& name, const QString& town, const QString& country) {
    std::lock_guard lock(locationMetadataLock_);
    venueName_ = name;
    venueTown_ = town;
    venueCountry_ = country;
}

std::vector<media::MetadataItem> CaptureCoordinator::fileMetadataItems(const RecordingStartRequest& request,
                                                                       const QString& contentIdentifier,
                                                                       bool encodedBy) const {
    std::vector<media::MetadataItem> items;
    // A value from which no item can be made is left out without an error, so the callers below
    // need no checks of their own.
    auto add = [&items](const char* identifier, const QString& value) {
        if (auto item = media::makeMovieMetadataItem(identifier, value)) items.push_back(std::move(*item));
    };
    {
        std::lock_guard lock(locationMetadataLock_);
        if (addLocationDataToMedia_ && location_) {
            char text[48];
            // Signs and leading zeros are required by the format: latitude has two whole digits
            // and longitude three. 48.8584 and 2.2945 become "+48.8584+002.2945/".
            std::snprintf(text, sizeof text, "%+08.4f%+09.4f/", location_->first, location_->second);
            add(media::metadata_id::locationISO6709, QString::fromLatin1(text));
        }
        add(media::metadata_id::software, QStringLiteral("Tolvek"));
        add(media::metadata_id::locationName, venueName_);
    }
    // The show name "Night ## $$" with number 12 and file name "pilot" gives the title "Night #12
    // pilot".
    QString title = request.showName;
    title.replace(QStringLiteral("##"), QStringLiteral("#") + request.showNumber);
    title.replace(QStringLiteral("$$"), request.showFileName);
    add(media::metadata_id::title, title);
    // The album drops the number mark instead of filling it in, so all numbers of a show share one
    // album: "Night ##" becomes "Night". A "$$" in the name stays as it is.
    QString album = request.showName;
    album.remove(QStringLiteral("##"));
    add(media::metadata_id::album, album.trimmed());
    add(media::metadata_id::comment, request.tag);
    add(media::metadata_id::keywords, request.tag);
    add(media::metadata_id::contentIdentifier, contentIdentifier);
    if (encodedBy) add(media::metadata_id::encodedBy, QString::fromLatin1(kApplicationRecordingIdentifier));
    return items;
}

// The steps that can fail come before the writers, the pending list and the queues are touched, so
// a refused start leaves none of them changed. Another start is refused until completeRecording
// has reset the state.
bool CaptureCoordinator::startRecording(const RecordingStartRequest& request) {
    if (isRecording_) return false;
    // Before the writers are prepared: a picture taken while they are is
    // already one after the request.
    const MediaTime requestedAt = session_->clockTime();
    isRecording_ = true;
    isFinalizing_ = false;
    lastStartError_.clear();
    // Clears the recording flag again, since the next attempt would otherwise be refused, and
    // keeps the reason in lastStartError_. It returns false so that a failing step can return its
    // result directly.
    auto fail = [this](const QString& line, const QString& error) {
        printCaptureLine(line);
        lastStartError_ = error;
        isRecording_ = false;
        return false;
    };

    // An offset of 45 frames becomes 30 and one of -3 becomes 0. An audio delay that is negative
    // or not a number counts as no delay.
    const int64_t offsetFrames = std::clamp<int64_t>(request.dataTimeOffsetFrames, 0, 30);
    const MediaTime audioDelay = std::isfinite(request.audioDelaySeconds) && request.audioDelaySeconds >= 0
                                     ? MediaTime::fromSeconds(request.audioDelaySeconds, 600)
                                     : MediaTime::zero();
    const QDateTime startedAt = scheduler_.wallClockNow();
    const QString contentIdentifier = newContentIdentifier();

    if (!environment_.recordingFolder)
        return fail(QStringLiteral("Failed to create AVAssetWriter: no recording folder"),
                    QStringLiteral("No folder to record into"));
    const auto folder = environment_.recordingFolder(request.title, startedAt);
    if (!folder) return fail(QStringLiteral("Failed to create AVAssetWriter: %1").arg(folder.error()), folder.error());
    const QDir dir(*folder);
    const QString mainPath =
        dir.filePath(movieFileName(startedAt, request.title, request.showNumber, request.tag, false));
    const QString cleanPath =
        dir.filePath(movieFileName(startedAt, request.title, request.showNumber, request.tag, true));

    RecordingWriterSetup setup;
    const RecordingFormatValues format = recordingFormat_.values();
    setup.video.codec = format.encoderCodec();
    setup.video.averageBitRate = format.averageBitRate;
    const QSize size = format.videoSize();
    setup.video.width = size.width();
    setup.video.height = size.height();
    setup.video.expectedSourceFrameRate = 30;
    {
        // The probe lives only in this block, so it is gone before the files at the same path are
        // removed and the real writers are created.
        media::MovieWriter probe(mainPath);
        auto resolved = RecordingWriterPair::resolveVideoOutputSettings(probe, setup.video);
        if (!resolved)
            return fail(QStringLiteral("[CaptureCoordinator][Catalyst] Failed to resolve compatible video settings"),
                        QStringLiteral("No usable video encoder"));
        setup.video = *resolved;
    }
    setup.audio.channels = request.writeLTCTimecodeTrack ? 2 : 1;
    setup.ltcTrack = request.writeLTCTimecodeTrack;
    setup.main = {mainPath, fileMetadataItems(request, contentIdentifier, true), true};
    if (request.recordCleanVideo)
        setup.clean = RecordingFileSetup{cleanPath, fileMetadataItems(request, contentIdentifier, false),
                                         request.writeCleanVideoWithMetadata};
    // A leftover file of the same name is deleted only once the folder and the encoder settings
    // are known to be usable. A missing file is no error.
    QFile::remove(mainPath);
    if (request.recordCleanVideo) QFile::remove(cleanPath);

    auto created = RecordingWriterPair::create(setup);
    if (!created)
        return fail(QStringLiteral("Failed to create AVAssetWriter: %1").arg(created.error()),
                    QStringLiteral("The recording cannot be written to %1: %2").arg(mainPath, created.error()));
    std::shared_ptr<RecordingWriterPair> writers = std::move(created).value();

    currentRecordingStartedAt_ = startedAt;
    writers_ = writers;
    // A cutoff or finalization mark left over from an earlier stop must not act on this recording.
    stopState_.reset();
    // Only files that were really prepared are pending: a clean file of an
    // earlier recording is never listed (or deleted) again.
    QStringList pending{writers->main().path()};
    if (writers->clean()) pending << writers->clean()->path();
    if (environment_.storePendingRecordingPaths) environment_.storePendingRecordingPaths(pending);

    // Ahead of every frame of this recording on the video queue.
    videoQueue_->post([this, writers, clean = request.writeCleanVideoWithMetadata,
                       chapters = request.writeChapterMarkers] { tracks_.begin(writers, clean, chapters); });
    FrameRecordingOptions options;
    options.writers = writers;
    options.width = size.width();
    options.height = size.height();
    options.dataTimeOffsetFrames = static_cast<int>(offsetFrames);
    options.startRequestTime = requestedAt;
    options.hooks.beforeMainAppend = [this](MediaTime pts) { tracks_.beforeMainAppend(pts); };
    QPointer<CaptureCoordinator> self(this);
    options.hooks.onRecordingConfirmed = [this] {
        onMainThread([this] {
            if (auto report = callbacks().onRecordingConfirmed) report();
        });
    };
    // This hook and checkStopCutoffReached both end the wait of a stop; whichever comes first
    // starts the finalization.
    options.hooks.onCutoffPassed = [this] { beginStopFinalizationIfNeeded(); };
    options.hooks.onMainWriterFailed = [this](const QString& error) {
        // The failure is handed to the main thread because the handler reads and changes the
        // recording flags, which belong there.
        onMainThread([this, error] { handleMainWriterFailure(error); });
    };
    framePath_->beginRecording(std::move(options));
    {
        // Writers and delay change together under the lock, so audio code holding it never sees
        // one recording's writers with another's delay.
        std::lock_guard lock(audioLock_);
        audioWriters_ = writers;
        recordingAudioDelay_ = audioDelay;
    }
    // Writing goes on last: by now the tracks' begin is queued and the frame path and the audio
    // side know the writers, so the first accepted frame finds everything in place.
    framePath_->setWriting(true);
    stallWatch_->start();
    return true;
}

void CaptureCoordinator::reportVideoStall(bool stalled, double seconds) {
    const QString line =
        stalled ? QStringLiteral("[CaptureCoordinator][REC] No video frame for %1 s: the video source has stalled")
                      .arg(seconds, 0, 'f', 1)
                : QStringLiteral("[CaptureCoordinator][REC] Video frames arrive again");
    printCaptureLine(line);
    TOLVEK_USER_DEBUG_LOG(line);
    if (auto report = callbacks().onVideoStallChanged) report(stalled);
}

void CaptureCoordinator::handleMainWriterFailure(const QString& error) {
    // The report was queued, so the recording may have been stopped or ended in the meantime; it
    // is then ignored.
    if (!isRecording_ || isFinalizing_) return;
    printCaptureLine(
        QStringLiteral("[CaptureCoordinator][REC] Main writer failed: %1; ending the recording").arg(error));
    // With the writer's status at failed, stopRecording skips the cutoff wait and goes straight to
    // finalization.
    stopRecording();
}

void CaptureCoordinator::stopRecording(std::function<void()> completion) {
    // With nothing to stop, or a stop already under way, the completion runs at once. In the
    // second case it does not wait for the files to be finished.
    if (!isRecording_ || isFinalizing_) {
        if (completion) completion();
        return;
    }
    isFinalizing_ = true;
    stallWatch_->stop();
    const bool external = externalSources_.activeToken().has_value();
    const int64_t frames = writers_ ? writers_->frameCount() : 0;
    // A failed main writer takes no more frames: nothing to wait for.
    const bool mainFailed = writers_ && writers_->main().writer().status() == media::MovieWriterStatus::failed;
    // These cases do not wait for a cutoff: an external source is active, no frame has been
    // written yet, or the main writer can take no more.
    if (external || frames <= 0 || mainFailed) {
        stopState_.request(std::move(completion), std::nullopt);
        beginStopFinalizationIfNeeded();
        return;
    }
    // The cutoff is the session clock's time at the request, so frames taken before it that are
    // still on their way can be recorded.
    stopState_.request(std::move(completion), session_->clockTime());
    // A frame past the cutoff may already have been handled before the request was stored, and no
    // later one might come; this check catches that case.
    videoQueue_->post([this] { checkStopCutoffReached(); });
    // If the source goes quiet, no frame reaches the cutoff, and the timeout ends the wait
    // instead. It goes through the video queue like the other check.
    stopTimeout_ = scheduler_.schedule(this, kStopTimeout,
                                       [this] { videoQueue_->post([this] { beginStopFinalizationIfNeeded(); }); });
}

void CaptureCoordinator::checkStopCutoffReached() {
    const auto cutoff = stopState_.cutoff();
    const auto last = framePath_->lastFrameClockTime();
    // With a cutoff at 10.00 s, a last frame at 9.98 s keeps waiting, while one at exactly 10.00 s
    // is enough. Without a cutoff or a frame nothing happens.
    if (cutoff && last && *last >= *cutoff) beginStopFinalizationIfNeeded();
}

void CaptureCoordinator::beginStopFinalizationIfNeeded() {
    // The cutoff hook, the posted check, the timeout and a direct stop can all arrive here; only
    // the first goes on.
    if (!stopState_.beginFinalizationOnce()) return;
    // Finalization waits until the audio queue has drained and the video
    // queue has passed every frame posted before writing was switched off.
    auto remaining = std::make_shared<std::atomic<int>>(2);
    auto arrive = [this, remaining] {
        // fetch_sub returns the value before the subtraction: the first queue to arrive sees 2 and
        // does nothing, the second sees 1 and posts the finalization.
        if (remaining->fetch_sub(1) == 1) videoQueue_->post([this] { finalizeRecording(); });
    };
    audioQueue_->post([this, arrive] {
        // Held audio has to be handed over before this queue reports in, or the files could be
        // finished without it.
        flushHeldSessionAudio();
        arrive();
    });
    videoQueue_->post([this, arrive] {
        framePath_->setWriting(false);
        arrive();
    });
}

// Runs on the video queue after both queues have arrived. It connects the track flushes and the
// chapters to the finalizer, which reports each file and then the end.
void CaptureCoordinator::finalizeRecording() {
    std::shared_ptr<RecordingWriterPair> writers;
    QDateTime startedAt;
    FinalizationHooks hooks;
    // The main-thread fields are stable here: they change only at a start,
    // which is refused until this recording has ended.
    writers = writers_;
    startedAt = currentRecordingStartedAt_.isValid() ? currentRecordingStartedAt_ : scheduler_.wallClockNow();
    hooks.hasPendingTimelineEvents = [this] { return tracks_.hasPendingTimelineEvents(); };
    hooks.flushAll = [this](MediaTime lastFrameTime) { tracks_.flushAtStop(lastFrameTime); };
    hooks.beforeMainFinish = [this](media::MovieWriter& main) { tracks_.applyChapters(main); };
    // Without writers the end is still reported, as aborted; otherwise the flags would stay set
    // and every later start would be refused.
    if (!writers) {
        onMainThread([this] {
            completeRecording(
                RecordingEnd{RecordingEnd::Kind::aborted, {}, {}, QStringLiteral("The recording has no writer")});
        });
        return;
    }
    // The callback is copied once, so all files of this recording go to the same receiver even if
    // setCallbacks is called meanwhile.
    auto onFileReady = callbacks().onRecordingOutputReady;
    QPointer<CaptureCoordinator> self(this);
    auto finalizer = RecordingFinalizer::create(
        *videoQueue_, writers, startedAt, hooks,
        [onFileReady](const FinishedRecordingFile& file) {
            if (onFileReady)
                onFileReady(
                    CaptureRecordingOutput{QUrl::fromLocalFile(file.path), file.recordingStartedAt, file.duration});
        },
        [self](RecordingEnd end) {
            if (!self) return;
            // The end moves to the main thread, where the recording flags are reset, and the
            // pointer is tested again when it is delivered.
            QMetaObject::invokeMethod(
                self.data(),
                [self, end = std::move(end)]() mutable {
                    if (self) self->completeRecording(std::move(end));
                },
                Qt::QueuedConnection);
        });
    finalizer->run();
}

void CaptureCoordinator::completeRecording(RecordingEnd end) {
    // Finished and deleted files both leave the pending list. A path in neither group stays
    // listed.
    QStringList unlisted;
    for (const auto& file : end.completedFiles) unlisted << file.path;
    for (const auto& path : end.deletedPaths) unlisted << path;
    if (environment_.removePendingRecordingPaths && !unlisted.isEmpty())
        environment_.removePendingRecordingPaths(unlisted);
    std::optional<CaptureError> error;
    if (end.error)
        error = CaptureError{end.kind == RecordingEnd::Kind::aborted ? CaptureErrorKind::finalizeAborted
                                                                     : CaptureErrorKind::writerFailed,
                             *end.error};
    // The completion is taken out before resetRecordingState, which resets the stop state that
    // holds it.
    auto completion = stopState_.takeCompletion();
    // The flags are still set during this report, so a start made directly from it is refused. The
    // completion runs after the reset and may start the next recording.
    if (auto report = callbacks().onRecordingFinished) report(error);
    resetRecordingState();
    if (completion) completion();
}

void CaptureCoordinator::resetRecordingState() {
    stopTimeout_.cancel();
    stallWatch_->stop();
    framePath_->endRecording();
    // Posted rather than called, so it follows the track work already queued; the begin of a next
    // recording is posted later and therefore runs after it.
    videoQueue_->post([this] { tracks_.end(); });
    {
        std::lock_guard lock(audioLock_);
        audioWriters_.reset();
        recordingAudioDelay_ = MediaTime::zero();
    }
    writers_.reset();
    currentRecordingStartedAt_ = QDateTime();
    stopState_.reset();
    isRecording_ = false;
    isFinalizing_ = false;
}

void CaptureCoordinator::appendExternalVideoFrame(const media::VideoFrame& frame, MediaTime time,
                                                  std::optional<ExternalVideoSourceToken> token) {
    // Frames of a source that is not (or no longer) the active one do not count.
    if (!frame.isNull() && (!token || externalSources_.isActive(*token))) stallWatch_->noteFrame();
    framePath_->appendFrame(frame, time, token);
}

void CaptureCoordinator::handleAudio(const media::AudioBuffer& buffer) {
    // The session microphone is not heard while the sound comes from outside.
    if (isUsingExternalAudio()) return;
    // The listener gets each session buffer whether or not a recording is running, and gets it
    // before the recording side does.
    if (auto report = callbacks().onAudioSampleBuffer) report(buffer);
    appendRecordedAudio(buffer, false);
}

}  // namespace tolvek::capture
