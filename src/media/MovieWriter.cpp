/*
 * Turns appended video, audio and metadata into a movie file on a thread of its own. Appends go to
 * an encoder, or straight into a bounded queue when none is needed; encoders deliver packets into
 * the same queue, and the I/O thread pops each job, shifts its times to the session start and
 * feeds the muxer. Inputs are added first, then come startWriting, startSession, the appends,
 * endSession, and finishWriting or cancelWriting. An input's index names its queue slot, its state
 * and its muxer track alike. The status, under the core's mutex, decides which calls still have an
 * effect.
 */
#include "MovieWriter.h"

#include "MovieMuxer.h"
#include "SharedAudioEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <malloc.h>
#include <pthread.h>

namespace tolvek::media {

namespace {

// Work handed to the I/O thread.
struct Job {
    enum class Kind : uint8_t { packet, samples, metadata, finish };
    Kind kind = Kind::packet;
    int input = -1;
    PacketRef packet;
    std::vector<uint8_t> bytes;
    MediaTime pts;
    uint32_t frames = 0;
    TimedMetadataGroup group;
    std::function<void()> completion;

    // The size the queue counts. It must be the same at push and at pop, or the total would drift.
    // A metadata group counts as 0 bytes, so only the job limit of its input bounds it.
    uint64_t byteCount() const { return packet ? packet->data.size() : bytes.size(); }
};

// A queue bounded per input (in jobs) and overall (in bytes). Encoder
// threads wait for room; direct appends are refused when there is none.
// Control jobs (finish) are never refused while the queue is open.
class JobQueue {
public:
    JobQueue(std::vector<int> capacities, uint64_t maxBytes)
        : capacities_(std::move(capacities)), counts_(capacities_.size(), 0), maxBytes_(maxBytes) {}

    // Used for encoded packets, since later ones may depend on a packet that was dropped. Returns
    // false only when the queue is closed, before or during the wait; the job is then lost.
    bool pushWaiting(Job job) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return closed_ || hasRoomLocked(job.input); });
        if (closed_) return false;
        pushLocked(std::move(job));
        return true;
    }

    bool tryPush(Job job) {
        std::lock_guard lock(mutex_);
        if (closed_ || !hasRoomLocked(job.input)) return false;
        pushLocked(std::move(job));
        return true;
    }

    // Skips both limits and the counts, so a finish job gets into a full queue and stays behind
    // the jobs already there.
    bool pushControl(Job job) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        jobs_.push_back(std::move(job));
        ready_.notify_one();
        return true;
    }

    bool hasRoom(int input) const {
        std::lock_guard lock(mutex_);
        return !closed_ && hasRoomLocked(input);
    }

    // Blocks until a job is there; nothing once the queue is closed.
    std::optional<Job> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
        if (closed_) return std::nullopt;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        if (job.input >= 0) {
            --counts_[job.input];
            bytes_ -= job.byteCount();
        }
        // Wakes all, because the waiters stand for different inputs: a single wake-up could reach
        // one whose own input is still full while the one that has room sleeps on.
        room_.notify_all();
        return job;
    }

    // Drops every job and wakes every waiter; later pushes fail.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        jobs_.clear();
        ready_.notify_all();
        room_.notify_all();
    }

private:
    bool hasRoomLocked(int input) const {
        // The byte limit is checked before the job is added, so the total may pass it by one job:
        // with 63 MiB queued a 5 MiB packet still gets in, and the next one waits. This also lets
        // a job larger than the limit through instead of blocking it forever.
        return input >= 0 && input < static_cast<int>(counts_.size()) && counts_[input] < capacities_[input] &&
               bytes_ < maxBytes_;
    }
    void pushLocked(Job job) {
        ++counts_[job.input];
        bytes_ += job.byteCount();
        jobs_.push_back(std::move(job));
        ready_.notify_one();
    }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<Job> jobs_;
    std::vector<int> capacities_;
    std::vector<int> counts_;
    uint64_t bytes_ = 0;
    const uint64_t maxBytes_;
    bool closed_ = false;
};

// Jobs per input. At 30 frames a second 90 video packets are 3 s; 256 AAC packets of 1024 frames
// at 48 kHz are about 5.5 s. The byte limit is shared by the inputs of one writer.
constexpr int kVideoPacketCapacity = 90;
constexpr int kAudioPacketCapacity = 256;
constexpr int kPcmBufferCapacity = 64;
constexpr int kMetadataGroupCapacity = 256;
constexpr uint64_t kQueueMaxBytes = 64ull << 20;
constexpr int32_t kMetadataTimescale = 1000;

int64_t units(MediaTime time, int32_t timescale) { return time.convertScale(timescale).value(); }

bool encoderAvailable(VideoCodec codec) {
    return avcodec_find_encoder_by_name(codec == VideoCodec::hevc ? "libx265" : "libx264") != nullptr;
}

}  // namespace

const char* movieWriterStatusName(MovieWriterStatus status) {
    switch (status) {
        case MovieWriterStatus::unknown:
            return "unknown";
        case MovieWriterStatus::writing:
            return "writing";
        case MovieWriterStatus::completed:
            return "completed";
        case MovieWriterStatus::failed:
            return "failed";
        case MovieWriterStatus::cancelled:
            return "cancelled";
    }
    return "unknown";
}

// One input's state inside the writer. Appending threads and the writer's own both touch
// `finished` and the refusal count, so these are atomic; the fields below the mark belong to the
// I/O thread once writing has begun.
struct InputState {
    std::shared_ptr<MovieWriterInput> input;
    std::unique_ptr<VideoEncoder> videoEncoder;
    std::unique_ptr<AudioEncoder> audioEncoder;
    int sharedAudioSubscription = -1;  // the input's subscription to its shared encoder
    std::atomic<bool> finished{false};
    std::atomic<int64_t> earlyGroupsRefused{0};
    // I/O thread only:
    int32_t timescale = 1000;
    bool sawFirstSample = false;
    MetadataFormatDescription description;
};

// What the writer, its inputs and its threads share. `mutex` guards the status, the error, the
// session times and the chapters; the queue has a lock of its own; the muxer needs none, since
// startWriting uses it only before the I/O thread exists. Inputs reach the core through a weak
// pointer, because the core owns them and a strong one would form a cycle.
struct MovieWriterCore : std::enable_shared_from_this<MovieWriterCore> {
    explicit MovieWriterCore(QString p) : path(std::move(p)) {}
    ~MovieWriterCore() { teardown(); }

    QString path;
    mutable std::mutex mutex;
    MovieWriterStatus status = MovieWriterStatus::unknown;
    std::optional<QString> error;
    MediaTime fragmentInterval = MediaTime(10, 1);
    std::vector<MetadataItem> metadata;
    std::vector<TextSample> chapters;
    std::vector<std::unique_ptr<InputState>> inputs;  // fixed once writing starts
    MediaTime sessionStart;
    MediaTime sessionEnd;
    std::atomic<bool> sessionStarted{false};
    bool finishRequested = false;

    std::unique_ptr<JobQueue> queue;
    std::unique_ptr<MovieMuxer> muxer;  // I/O thread once writing
    int fragmentsWritten = 0;           // I/O thread
    std::thread ioThread;
    std::thread finisher;
    std::mutex teardownMutex;

    bool isWriting() const {
        std::lock_guard lock(mutex);
        return status == MovieWriterStatus::writing;
    }

    // Only a writer that is writing can fail: a cancelled one keeps its status, and the first
    // error is kept over later ones.
    void setFailed(const QString& text) {
        std::lock_guard lock(mutex);
        if (status != MovieWriterStatus::writing) return;
        status = MovieWriterStatus::failed;
        error = text;
        std::fprintf(stderr, "[MovieWriter] writing %s failed: %s\n", qPrintable(path), qPrintable(text));
    }

    void ioLoop() {
        pthread_setname_np(pthread_self(), "movie-io");
        // The loop ends with the finish job or when the queue closes. After a failure it keeps
        // popping and drops the jobs, so that encoder threads waiting for room move on.
        while (auto job = queue->pop()) {
            if (job->kind == Job::Kind::finish) {
                finishMovie(*job);
                return;
            }
            if (isWriting()) process(*job);
        }
    }

    void process(Job& job) {
        InputState& in = *inputs[job.input];
        MediaTime start;
        {
            std::lock_guard lock(mutex);
            start = sessionStart;
        }
        const int track = job.input;
        switch (job.kind) {
            case Job::Kind::packet: {
                const EncodedPacket& p = *job.packet;
                const int32_t ts = in.timescale;
                const int64_t s = units(start, ts);
                const int64_t pts = units(p.pts, ts);
                const int64_t dts = p.dts.isNumeric() ? units(p.dts, ts) : pts;
                // The first packet sets what the edit list skips. With a start of 48000 and a
                // first decode time of 46976 in a 48 kHz track, the offset is 1024 and the
                // packet's decode time becomes 46976 - 48000 + 1024 = 0. A first packet after the
                // start gives offset 0 and keeps its distance from the start.
                if (!in.sawFirstSample) {
                    in.sawFirstSample = true;
                    muxer->setTrackMediaOffset(track, std::max<int64_t>(0, s - dts));
                }
                MuxSample sample;
                sample.packet = job.packet;
                sample.decodeTime = dts - s + muxer->trackMediaOffset(track);
                sample.compositionOffset = pts - dts;
                sample.duration = p.duration.isNumeric() ? units(p.duration, ts) : 0;
                sample.sync = in.input->mediaType() == MediaType::video ? p.keyframe : true;
                muxer->append(track, std::move(sample));
                break;
            }
            case Job::Kind::samples: {
                const int32_t ts = in.timescale;
                int64_t position = units(job.pts, ts) - units(start, ts);
                const size_t bytesPerFrame = static_cast<size_t>(std::max(1, in.input->audioSettings().channels)) * 2;
                // Stereo example: 1024 frames that begin 480 before the start lose 480 * 4 = 1920
                // bytes, and the 544 left are written at position 0. A buffer that lies wholly
                // before the start is dropped.
                if (position < 0) {
                    // Frames before the session start are not part of the movie.
                    const int64_t trim = -position;
                    if (trim >= job.frames) return;
                    job.bytes.erase(job.bytes.begin(),
                                    job.bytes.begin() + static_cast<ptrdiff_t>(trim * bytesPerFrame));
                    job.frames -= static_cast<uint32_t>(trim);
                    position = 0;
                }
                MuxSample sample;
                sample.bytes = std::move(job.bytes);
                sample.decodeTime = position;
                sample.duration = job.frames;
                sample.frames = job.frames;
                muxer->append(track, std::move(sample));
                break;
            }
            case Job::Kind::metadata: {
                const int64_t time = units(job.group.start - start, kMetadataTimescale);
                if (!job.group.start.isNumeric() || time < 0) return;  // before the session: never hidden, left out
                // Without a format hint the first group defines the track's keys, each pair of
                // identifier and data type once. Later groups do not extend a list that has
                // entries, and once the first fragment is written the format is fixed.
                if (in.description.keyDescriptors.empty() && muxer->canChangeTrackSetup()) {
                    for (const MetadataItem& item : job.group.items) {
                        MetadataKeyDescriptor spec{item.identifier, item.dataType};
                        if (std::find(in.description.keyDescriptors.begin(), in.description.keyDescriptors.end(),
                                      spec) == in.description.keyDescriptors.end())
                            in.description.keyDescriptors.push_back(spec);
                    }
                    atoms::TrackFormat format;
                    format.kind = atoms::TrackKind::metadata;
                    format.codec = CodecKind::metadata;
                    format.metadata = in.description;
                    muxer->setTrackFormat(track, format);
                }
                MemorySink bytes;
                if (atoms::writeMetadataSample(bytes, in.description, job.group.items) == 0 || !bytes.ok()) return;
                MuxSample sample;
                sample.bytes = bytes.take();
                sample.decodeTime = time;
                // At least 1 ms, as the metadata timescale is 1000: a group without a duration, or
                // with one that converts to 0, still takes up time in the track.
                sample.duration = std::max<int64_t>(
                    1, job.group.duration.isNumeric() ? units(job.group.duration, kMetadataTimescale) : 1);
                muxer->append(track, std::move(sample));
                break;
            }
            case Job::Kind::finish:
                break;
        }
        // The results of `append` above are not looked at, because this check covers each branch
        // that reached it. The failed status then makes ioLoop drop the remaining jobs.
        if (!muxer->ok()) setFailed(muxer->errorText());
        if (muxer->fragmentCount() != fragmentsWritten) {
            fragmentsWritten = muxer->fragmentCount();
            // The fragment's samples (seconds of media, freed just now by
            // this thread and the encoders') leave free pages inside the
            // allocator's arenas, which it keeps resident unless asked; how
            // much it keeps varies with the order of the frees, so memory
            // would creep up fragment by fragment. Given back here, memory
            // stays at what is in use.
            ::malloc_trim(0);
        }
    }

    // Runs on the I/O thread as its last job. The muxer works without the mutex held, since
    // finishing can take long and `status` must stay answerable; the status is checked again
    // afterwards, as a cancel may have come in between and then stands. The completion runs here
    // too, whatever the outcome.
    void finishMovie(Job& job) {
        double endSeconds = 0;
        std::vector<TextSample> chapterSamples;
        {
            std::lock_guard lock(mutex);
            if (sessionEnd.isNumeric() && sessionStart.isNumeric()) endSeconds = (sessionEnd - sessionStart).seconds();
            chapterSamples = chapters;
        }
        if (isWriting() && muxer) {
            const bool ok = muxer->finish(endSeconds, chapterSamples);
            const QString text = muxer->errorText();
            muxer.reset();  // closes the file
            std::lock_guard lock(mutex);
            if (status == MovieWriterStatus::writing) {
                if (ok) {
                    status = MovieWriterStatus::completed;
                } else {
                    status = MovieWriterStatus::failed;
                    error = text;
                }
            }
        }
        if (job.completion) job.completion();
    }

    // The -1 makes a second call do nothing, which matters because a failed start and the teardown
    // both come here.
    static void unsubscribeSharedAudio(InputState& in) {
        if (in.sharedAudioSubscription < 0) return;
        in.input->sharedAudio_->unsubscribe(in.sharedAudioSubscription);
        in.sharedAudioSubscription = -1;
    }

    // Stops every thread; the file stays as written. Idempotent.
    void teardown() {
        // The order matters. Closing the queue first frees every thread that waits for room,
        // without which the finisher and the encoders could not end. The finisher is joined before
        // the encoders are cancelled, as it may be calling into them. The I/O thread goes last,
        // and then the muxer is released, which closes the file.
        std::lock_guard guard(teardownMutex);
        if (queue) queue->close();
        if (finisher.joinable()) {
            // A completion may destroy the writer on this very thread; a thread cannot join
            // itself, so it is detached.
            if (finisher.get_id() == std::this_thread::get_id())
                finisher.detach();
            else
                finisher.join();
        }
        for (auto& in : inputs) {
            if (in->videoEncoder) in->videoEncoder->cancel();
            if (in->audioEncoder) in->audioEncoder->cancel();
            unsubscribeSharedAudio(*in);
        }
        if (ioThread.joinable()) {
            if (ioThread.get_id() == std::this_thread::get_id())
                ioThread.detach();
            else
                ioThread.join();
        }
        if (ioThread.get_id() == std::thread::id()) muxer.reset();
    }
};

// ---- MovieWriterInput ----

std::shared_ptr<MovieWriterInput> MovieWriterInput::makeVideo(const VideoOutputSettings& settings) {
    std::shared_ptr<MovieWriterInput> input(new MovieWriterInput);
    input->mediaType_ = MediaType::video;
    input->video_ = settings;
    return input;
}

std::shared_ptr<MovieWriterInput> MovieWriterInput::makeAudio(const AudioOutputSettings& settings) {
    std::shared_ptr<MovieWriterInput> input(new MovieWriterInput);
    input->mediaType_ = MediaType::audio;
    input->audio_ = settings;
    return input;
}

std::shared_ptr<MovieWriterInput> MovieWriterInput::makeSharedAudio(std::shared_ptr<SharedAudioEncoder> encoder) {
    if (!encoder) return nullptr;
    std::shared_ptr<MovieWriterInput> input(new MovieWriterInput);
    input->mediaType_ = MediaType::audio;
    input->audio_ = encoder->settings();
    input->sharedAudio_ = std::move(encoder);
    return input;
}

std::shared_ptr<MovieWriterInput> MovieWriterInput::makeMetadata(std::optional<MetadataFormatDescription> formatHint) {
    std::shared_ptr<MovieWriterInput> input(new MovieWriterInput);
    input->mediaType_ = MediaType::metadata;
    input->metadataHint_ = std::move(formatHint);
    return input;
}

// Answers for the narrowest place ahead. An encoder has its own limit; linear PCM and metadata go
// straight to the queue; shared audio needs both, because its packets are queued for this file
// too.
bool MovieWriterInput::isReadyForMoreMediaData() const {
    auto core = core_.lock();
    if (!core || index_ < 0 || !core->isWriting()) return false;
    InputState& state = *core->inputs[index_];
    if (state.finished) return false;
    if (state.videoEncoder) return state.videoEncoder->isReadyForMoreMediaData();
    if (state.audioEncoder) return state.audioEncoder->isReadyForMoreMediaData();
    if (sharedAudio_) return sharedAudio_->isReadyForMoreMediaData() && core->queue->hasRoom(index_);
    return core->queue->hasRoom(index_);
}

bool MovieWriterInput::appendVideoFrame(const VideoFrame& frame, MediaTime presentationTime) {
    auto core = core_.lock();
    if (!core || index_ < 0 || !core->isWriting() || !core->sessionStarted) return false;
    InputState& state = *core->inputs[index_];
    if (state.finished || !state.videoEncoder || frame.isNull()) return false;
    VideoFrame timed = frame;
    timed.pts = presentationTime;
    return state.videoEncoder->append(timed);
}

bool MovieWriterInput::appendAudio(const AudioBuffer& buffer) {
    auto core = core_.lock();
    if (!core || index_ < 0 || !core->isWriting() || !core->sessionStarted) return false;
    InputState& state = *core->inputs[index_];
    // Shared audio is refused here: its packets reach this writer through the subscription made in
    // startWriting.
    if (state.finished || mediaType_ != MediaType::audio || sharedAudio_) return false;
    if (state.audioEncoder) return state.audioEncoder->append(buffer);
    // Linear PCM, written as it is.
    if (buffer.channels != audio_.channels || buffer.sampleRate != static_cast<int>(audio_.sampleRate) ||
        !buffer.pts.isNumeric() || buffer.frameCount() <= 0)
        return false;
    Job job;
    job.kind = Job::Kind::samples;
    job.input = index_;
    job.pts = buffer.pts;
    job.frames = static_cast<uint32_t>(buffer.frameCount());
    const size_t values = static_cast<size_t>(job.frames) * buffer.channels;
    job.bytes.resize(values * 2);
    if (buffer.format == SampleFormat::int16) {
        std::memcpy(job.bytes.data(), buffer.bytes.data(), values * 2);
    } else {
        const float* in = buffer.floats();
        for (size_t i = 0; i < values; ++i) {
            // Clamping keeps the scaled value within 16 bits, and the bytes are stored low first.
            // A value of -1.0 becomes -32767, which is 0x8001, stored as 01 80; 2.0 is clamped to
            // 1.0 and becomes 32767, stored as FF 7F.
            const float clamped = std::clamp(in[i], -1.0f, 1.0f);
            const int16_t v = static_cast<int16_t>(std::lrint(clamped * 32767.0f));
            job.bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
            job.bytes[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
        }
    }
    return core->queue->tryPush(std::move(job));
}

bool MovieWriterInput::appendMetadataGroup(const TimedMetadataGroup& group) {
    auto core = core_.lock();
    if (!core || index_ < 0 || !core->isWriting() || !core->sessionStarted) return false;
    InputState& state = *core->inputs[index_];
    if (state.finished || mediaType_ != MediaType::metadata || group.items.empty() || !group.start.isNumeric())
        return false;
    {
        // A group dated before movie time 0 has no place in the movie: refused, not lost unseen.
        std::lock_guard lock(core->mutex);
        if (group.start < core->sessionStart) {
            ++state.earlyGroupsRefused;
            return false;
        }
    }
    Job job;
    job.kind = Job::Kind::metadata;
    job.input = index_;
    job.group = group;
    return core->queue->tryPush(std::move(job));
}

int64_t MovieWriterInput::earlyMetadataGroupsRefused() const {
    auto core = core_.lock();
    if (!core || index_ < 0) return 0;
    return core->inputs[index_]->earlyGroupsRefused;
}

// Only refuses further appends on this input; its encoder is flushed later, by finishWriting.
void MovieWriterInput::markAsFinished() {
    auto core = core_.lock();
    if (!core || index_ < 0) return;
    core->inputs[index_]->finished = true;
}

// ---- MovieWriter ----

MovieWriter::MovieWriter(QString path) : core_(std::make_shared<MovieWriterCore>(std::move(path))) {}

// Stops the threads without completing the movie, so the file stays with what the muxer had
// written. To get a finished movie, call finishWriting and wait for its completion first.
MovieWriter::~MovieWriter() { core_->teardown(); }

const QString& MovieWriter::outputPath() const { return core_->path; }

// Has an effect only before startWriting, where the muxer gets its options. An interval that is
// not numeric becomes 0 there and selects plain mode.
void MovieWriter::setMovieFragmentInterval(MediaTime interval) {
    std::lock_guard lock(core_->mutex);
    if (core_->status == MovieWriterStatus::unknown) core_->fragmentInterval = interval;
}

void MovieWriter::setMetadata(std::vector<MetadataItem> items) {
    std::lock_guard lock(core_->mutex);
    if (core_->status == MovieWriterStatus::unknown) core_->metadata = std::move(items);
}

// Both sides must be even, as 4:2:0 video halves them for chroma: 1920 by 1080 passes, 1919 by
// 1080 does not.
bool MovieWriter::canApply(const VideoOutputSettings& s) const {
    return s.width > 0 && s.height > 0 && s.width % 2 == 0 && s.height % 2 == 0 && s.width <= 8192 &&
           s.height <= 4320 && s.averageBitRate > 0 && s.expectedSourceFrameRate > 0 && encoderAvailable(s.codec);
}

// The rate test negates the whole range so that NaN is refused too. Linear PCM must be 16-bit,
// little-endian, interleaved integers, the layout appendAudio writes.
bool MovieWriter::canApply(const AudioOutputSettings& s) const {
    if (s.channels < 1 || s.channels > 2 || !(s.sampleRate >= 8000 && s.sampleRate <= 96000)) return false;
    if (s.format == AudioFormat::aac) return s.bitRate >= 8000 && s.bitRate <= 512000;
    return s.bitDepth == 16 && !s.isFloat && !s.isBigEndian && !s.isNonInterleaved;
}

// At most one input per media type, except that audio may have one encoded and one linear PCM
// input. An input that already has an index belongs to a writer and is refused.
bool MovieWriter::canAdd(const MovieWriterInput& input) const {
    std::lock_guard lock(core_->mutex);
    if (core_->status != MovieWriterStatus::unknown || input.index_ >= 0) return false;
    for (const auto& existing : core_->inputs) {
        const MovieWriterInput& other = *existing->input;
        if (other.mediaType() != input.mediaType()) continue;
        if (input.mediaType() != MediaType::audio || other.isLinearPCM() == input.isLinearPCM()) return false;
    }
    switch (input.mediaType()) {
        case MediaType::video:
            return canApply(input.videoSettings());
        case MediaType::audio:
            return canApply(input.audioSettings());
        case MediaType::metadata:
            return true;
    }
    return false;
}

bool MovieWriter::add(const std::shared_ptr<MovieWriterInput>& input) {
    if (!input || !canAdd(*input)) return false;
    std::lock_guard lock(core_->mutex);
    auto state = std::make_unique<InputState>();
    state->input = input;
    input->core_ = core_;
    input->index_ = static_cast<int>(core_->inputs.size());
    core_->inputs.push_back(std::move(state));
    return true;
}

// Builds the queue, sink, muxer and encoders, writes the header on the calling thread and only
// then starts the I/O thread, which drives the muxer from there on. The mutex is held throughout,
// so no input can be added meanwhile.
bool MovieWriter::startWriting() {
    MovieWriterCore& core = *core_;
    std::lock_guard lock(core.mutex);
    if (core.status != MovieWriterStatus::unknown) return false;
    // Undoes a partial start and always returns false. It sets the status itself: setFailed would
    // lock the held mutex again, and acts only while writing.
    auto failStart = [&](const QString& text) {
        for (auto& in : core.inputs) {
            in->videoEncoder.reset();
            in->audioEncoder.reset();
            MovieWriterCore::unsubscribeSharedAudio(*in);
        }
        core.muxer.reset();
        QFile::remove(core.path);
        core.status = MovieWriterStatus::failed;
        core.error = text;
        std::fprintf(stderr, "[MovieWriter] cannot start %s: %s\n", qPrintable(core.path), qPrintable(text));
        return false;
    };
    if (core.inputs.empty()) return failStart(QStringLiteral("the writer has no inputs"));

    std::vector<int> capacities;
    for (const auto& in : core.inputs) {
        const MovieWriterInput& input = *in->input;
        switch (input.mediaType()) {
            case MediaType::video:
                capacities.push_back(kVideoPacketCapacity);
                break;
            case MediaType::audio:
                capacities.push_back(input.isLinearPCM() ? kPcmBufferCapacity : kAudioPacketCapacity);
                break;
            case MediaType::metadata:
                capacities.push_back(kMetadataGroupCapacity);
                break;
        }
    }
    core.queue = std::make_unique<JobQueue>(std::move(capacities), kQueueMaxBytes);

    QFile::remove(core.path);
    QString sinkError;
    auto sink = FileSink::create(core.path, &sinkError);
    if (!sink) return failStart(sinkError);
    MuxOptions options;
    options.fragmentIntervalSeconds = core.fragmentInterval.isNumeric() ? core.fragmentInterval.seconds() : 0;
    // On the I/O thread, while the inputs (fixed once writing) and their encoders live.
    options.keyFrameWanted = [&core] {
        for (auto& in : core.inputs)
            if (in->videoEncoder) in->videoEncoder->requestKeyFrame();
    };
    // The index waits beside the movie, on the disk sized for it; where no
    // such file can be made it stays in memory.
    QString spillError;
    options.indexSpill = SpillFile::create(QFileInfo(core.path).absolutePath(), &spillError);
    if (!options.indexSpill)
        std::fprintf(stderr, "[MovieWriter] %s: the movie index stays in memory\n", qPrintable(spillError));
    core.muxer = std::make_unique<MovieMuxer>(std::move(sink), options);

    JobQueue* queue = core.queue.get();
    for (size_t i = 0; i < core.inputs.size(); ++i) {
        InputState& in = *core.inputs[i];
        const MovieWriterInput& input = *in.input;
        const int index = static_cast<int>(i);
        // Waits while the queue has no room for this input, which holds back the delivering thread
        // until the disk catches up. The packet is shared, not copied.
        auto onPacket = [queue, index](PacketRef packet) {
            Job job;
            job.kind = Job::Kind::packet;
            job.input = index;
            job.packet = std::move(packet);
            queue->pushWaiting(std::move(job));
        };
        MuxTrackConfig track;
        track.enabled = input.marksOutputTrackAsEnabled();
        QString error;
        if (input.mediaType() == MediaType::video) {
            const VideoOutputSettings& v = input.videoSettings();
            VideoEncoderSettings settings;
            settings.codec = v.codec;
            settings.purpose = VideoEncoderPurpose::recording;
            settings.width = v.width;
            settings.height = v.height;
            settings.averageBitRate = v.averageBitRate;
            settings.expectedFrameRate = v.expectedSourceFrameRate;
            settings.keyframeIntervalFrames = v.keyframeIntervalFrames;
            settings.preset = v.preset;
            in.videoEncoder = VideoEncoder::create(settings, onPacket, &error);
            if (!in.videoEncoder) return failStart(QStringLiteral("cannot create the video encoder: %1").arg(error));
            const StreamConfig& config = in.videoEncoder->streamConfig();
            track.format.kind = atoms::TrackKind::video;
            track.format.codec = config.codec;
            track.format.width = v.width;
            track.format.height = v.height;
            track.format.codecConfig = config.codecConfig;
            track.timescale = static_cast<uint32_t>(config.timescale > 0 ? config.timescale : settings.timescale);
        } else if (input.mediaType() == MediaType::audio && input.sharedAudio_) {
            const AudioOutputSettings& a = input.audioSettings();
            const std::shared_ptr<SharedAudioEncoder>& shared = input.sharedAudio_;
            const StreamConfig& config = shared->streamConfig();
            track.format.kind = atoms::TrackKind::audio;
            track.format.codec = CodecKind::aac;
            track.format.sampleRate = static_cast<int>(a.sampleRate);
            track.format.channels = a.channels;
            track.format.averageBitRate = static_cast<uint32_t>(a.bitRate);
            track.format.codecConfig = config.codecConfig;
            track.timescale = static_cast<uint32_t>(a.sampleRate);
            // From this writer's session start on, less the priming the edit
            // list hides: a file that starts later joins the stream there.
            const MediaTime priming(shared->primingFrames(), static_cast<int32_t>(track.timescale));
            MovieWriterCore* owner = &core;
            in.sharedAudioSubscription = shared->subscribe([owner, onPacket, priming](PacketRef packet) {
                // The session start is set once, before the flag (no lock:
                // the writer's own lock may be held while it unsubscribes).
                if (!owner->sessionStarted.load()) return;
                // With a priming of 1024 frames at 48 kHz and a session start of 48000, a packet
                // at 46976 is taken, as 46976 + 1024 reaches the start; one at 45952 is skipped.
                if (packet->pts + priming < owner->sessionStart) return;
                onPacket(std::move(packet));
            });
        } else if (input.mediaType() == MediaType::audio && !input.isLinearPCM()) {
            const AudioOutputSettings& a = input.audioSettings();
            AudioEncoderSettings settings;
            settings.sampleRate = static_cast<int>(a.sampleRate);
            settings.channels = a.channels;
            settings.bitRate = a.bitRate;
            in.audioEncoder = AudioEncoder::create(settings, onPacket, &error);
            if (!in.audioEncoder) return failStart(QStringLiteral("cannot create the audio encoder: %1").arg(error));
            const StreamConfig& config = in.audioEncoder->streamConfig();
            track.format.kind = atoms::TrackKind::audio;
            track.format.codec = CodecKind::aac;
            track.format.sampleRate = settings.sampleRate;
            track.format.channels = settings.channels;
            track.format.averageBitRate = static_cast<uint32_t>(a.bitRate);
            track.format.codecConfig = config.codecConfig;
            track.timescale = static_cast<uint32_t>(settings.sampleRate);
        } else if (input.mediaType() == MediaType::audio) {
            const AudioOutputSettings& a = input.audioSettings();
            track.format.kind = atoms::TrackKind::lpcm;
            track.format.codec = CodecKind::lpcmS16;
            track.format.sampleRate = static_cast<int>(a.sampleRate);
            track.format.channels = a.channels;
            track.timescale = static_cast<uint32_t>(a.sampleRate);
        } else {
            track.format.kind = atoms::TrackKind::metadata;
            track.format.codec = CodecKind::metadata;
            if (input.formatHint()) {
                track.format.metadata = *input.formatHint();
                in.description = *input.formatHint();
            }
            track.timescale = kMetadataTimescale;
        }
        // `process` converts times to this unit, so it must equal the timescale the muxer gets.
        in.timescale = static_cast<int32_t>(track.timescale);
        // Tracks are added in input order, because `process` uses the input's index as the track
        // number and the returned number is not looked at.
        core.muxer->addTrack(track);
    }
    core.muxer->setMetadata(core.metadata);
    if (!core.muxer->start()) return failStart(core.muxer->errorText());
    core.status = MovieWriterStatus::writing;
    // The thread holds the core by shared pointer, so it can leave its loop in order even when the
    // completion destroys the MovieWriter.
    core.ioThread = std::thread([self = core_] { self->ioLoop(); });
    return true;
}

// The first numeric time wins and cannot be moved. It is movie time 0 for every input, and appends
// are refused until it is set.
void MovieWriter::startSession(MediaTime sourceTime) {
    std::lock_guard lock(core_->mutex);
    if (core_->status != MovieWriterStatus::writing || core_->sessionStarted || !sourceTime.isNumeric()) return;
    core_->sessionStart = sourceTime;
    core_->sessionStarted = true;
}

// The last call before the finish job runs counts. Without one the muxer gets 0, an unknown end.
void MovieWriter::endSession(MediaTime sourceTime) {
    std::lock_guard lock(core_->mutex);
    if (core_->status == MovieWriterStatus::writing && sourceTime.isNumeric()) core_->sessionEnd = sourceTime;
}

// Taken in any status, but finishMovie copies the list when it starts, so samples set after that
// do not reach the file.
void MovieWriter::setChapterSamples(std::vector<TextSample> samples) {
    std::lock_guard lock(core_->mutex);
    core_->chapters = std::move(samples);
}

// While writing, this returns at once and the completion comes later, from another thread. When
// nothing is being written, or a finish was already requested, it runs right here instead, after
// the unlock so that it may call `status`.
void MovieWriter::finishWriting(std::function<void()> completion) {
    MovieWriterCore& core = *core_;
    {
        std::unique_lock lock(core.mutex);
        if (core.status != MovieWriterStatus::writing || core.finishRequested) {
            lock.unlock();
            if (completion) completion();
            return;
        }
        core.finishRequested = true;
    }
    for (auto& in : core.inputs) in->finished = true;
    // A thread of its own, because flushing an encoder can wait for room in the queue, and the
    // caller should not wait with it.
    core.finisher = std::thread([&core, completion = std::move(completion)]() mutable {
        pthread_setname_np(pthread_self(), "movie-finish");
        // Encoders deliver every packet before finish() returns, so the
        // finish job follows the last packet in the queue.
        for (auto& in : core.inputs) {
            if (in->videoEncoder) in->videoEncoder->finish();
            if (in->audioEncoder) in->audioEncoder->finish();
            if (in->sharedAudioSubscription >= 0) in->input->sharedAudio_->finish();
        }
        Job job;
        job.kind = Job::Kind::finish;
        job.completion = completion;
        // A closed queue refuses the job, and the completion is then called here. The job carries
        // a copy, so this one is still usable after the move.
        if (!core.queue->pushControl(std::move(job)) && completion) completion();
    });
}

void MovieWriter::cancelWriting() {
    {
        std::lock_guard lock(core_->mutex);
        // No thread runs and no output has been opened yet, so the status is enough; it also bars
        // a later startWriting.
        if (core_->status == MovieWriterStatus::unknown) {
            core_->status = MovieWriterStatus::cancelled;
            return;
        }
        if (core_->status != MovieWriterStatus::writing) return;
        // Set before the teardown, so the I/O thread drops what it still pops and a finish in
        // progress cannot report success.
        core_->status = MovieWriterStatus::cancelled;
    }
    // Outside the lock, because the I/O thread takes the mutex, and joining it with the lock held
    // might never end. The file is removed once the threads have stopped and the muxer has closed
    // it.
    core_->teardown();
    QFile::remove(core_->path);
}

MovieWriterStatus MovieWriter::status() const {
    std::lock_guard lock(core_->mutex);
    return core_->status;
}

std::optional<QString> MovieWriter::error() const {
    std::lock_guard lock(core_->mutex);
    return core_->error;
}

}  // namespace tolvek::media
