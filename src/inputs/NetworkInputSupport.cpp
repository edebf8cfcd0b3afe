/*
 * Supplies the cancellation, threading and sink hand-off used by the network receivers. Capture
 * threads are kept in one locked list with their cancel functions, so that they can be reaped
 * later or stopped together at exit. A lease ties a receiver to a session on the sink: the main
 * thread puts a token in and takes it out, and the capture thread delivers through the lease.
 */
#include "inputs/NetworkInputSupport.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <cstring>
#include <limits>
#include <vector>

namespace tolvek::inputs {

void RunToken::cancel() {
    {
        std::lock_guard lock(lock_);
        // Setting the flag under the lock means a waiter cannot miss the notification between
        // testing the flag and going to sleep.
        cancelled_ = true;
    }
    changed_.notify_all();
}

bool RunToken::cancelled() const {
    std::lock_guard lock(lock_);
    return cancelled_;
}

void RunToken::waitFor(std::chrono::nanoseconds duration) {
    std::unique_lock lock(lock_);
    // The predicate returns at once if already cancelled and ignores spurious wake-ups.
    changed_.wait_for(lock, duration, [this] { return cancelled_; });
}

namespace {
std::mutex threadsLock;
struct CaptureThread {
    QThread* thread;
    std::function<void()> cancel;
};
std::vector<CaptureThread> threads;
}  // namespace

void startCaptureThread(const QString& name, std::function<void()> body, std::function<void()> cancel) {
    std::lock_guard lock(threadsLock);
    // Each start reaps the finished threads, so the list does not grow with every reconnection.
    // wait() lets a thread wind down fully before its object is deleted.
    std::erase_if(threads, [](const CaptureThread& entry) {
        if (!entry.thread->isFinished()) return false;
        entry.thread->wait();
        delete entry.thread;
        return true;
    });
    QThread* thread = QThread::create(std::move(body));
    thread->setObjectName(name);
    threads.push_back({thread, std::move(cancel)});
    thread->start();
}

void waitForCaptureThreads() {
    std::vector<CaptureThread> running;
    {
        std::lock_guard lock(threadsLock);
        // Taking the list out first means the lock is not held during the waits below.
        running.swap(threads);
    }
    // Cancelling all before waiting for any lets the threads wind down side by side: three
    // receivers take about one capture timeout, not three.
    for (const CaptureThread& entry : running)
        if (entry.cancel) entry.cancel();
    for (const CaptureThread& entry : running) {
        entry.thread->wait();
        delete entry.thread;
    }
}

void postToMainThread(std::function<void()> task) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // Queued even when called from the main thread, so the task never runs inside this call.
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

void releaseLease(ExternalVideoSourceLease& lease, const std::weak_ptr<ExternalVideoSink>& sink) {
    // Taking the token empties the lease even if the sink is gone, and makes a second release do
    // nothing.
    const std::optional<ExternalVideoSourceToken> held = lease.takeToken();
    if (!held) return;
    std::shared_ptr<ExternalVideoSink> target = sink.lock();
    if (!target) return;
    if (target->endExternalVideoSource(*held)) target->cancelExternalVideoSource();
}

bool takeTokenIfEmpty(ExternalVideoSourceLease& lease, ExternalVideoSink& sink, bool usingInternalMic) {
    if (lease.token()) return false;
    const ExternalVideoSourceToken token = sink.beginExternalVideoSource();
    // Done before setToken(), so the audio choice is already in place when the capture thread can
    // first find the token.
    sink.setUsesExternalAudio(!usingInternalMic);
    lease.setToken(token);
    return true;
}

void forwardVideo(const ExternalVideoSourceLease& lease, const std::weak_ptr<ExternalVideoSink>& sink,
                  const PreviewCallback& preview, const media::VideoFrame& frame, MediaTime time) {
    std::shared_ptr<ExternalVideoSink> target = sink.lock();
    if (!target) return;
    // The preview shows only what the sink was given, so it stops together with the lease.
    if (lease.deliverVideoFrame(*target, frame, time) && preview) preview(frame);
}

void forwardAudio(const ExternalVideoSourceLease& lease, const std::weak_ptr<ExternalVideoSink>& sink,
                  const media::AudioBuffer& audio) {
    std::shared_ptr<ExternalVideoSink> target = sink.lock();
    if (target) lease.deliverAudio(*target, audio);
}

bool makeInterleavedAudio(const float* interleaved, int sampleRate, int channels, int samplesPerChannel, MediaTime time,
                          media::AudioBuffer& out) {
    if (!interleaved || sampleRate < 1 || channels < 1 || samplesPerChannel < 1) return false;
    // Two channels of 1,024 samples make 8,192 bytes. Even two maximal int counts times 4 stay
    // below 2^64, so the product cannot wrap before the limit is tested.
    const uint64_t bytes = static_cast<uint64_t>(channels) * static_cast<uint64_t>(samplesPerChannel) * sizeof(float);
    if (bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    out.format = media::SampleFormat::float32;
    out.sampleRate = sampleRate;
    out.channels = channels;
    out.pts = time;
    out.bytes.resize(static_cast<size_t>(bytes));  // keeps its capacity between frames
    std::memcpy(out.bytes.data(), interleaved, static_cast<size_t>(bytes));
    return true;
}

}  // namespace tolvek::inputs
