/*
 * Records synthetic movies through MovieWriter and inspects the results with ffprobe and ffmpeg.
 * recordMovie() sets up the inputs a plan asks for, starts the session, then feeds video, audio
 * and timed metadata in step, frame by frame, before it finishes the file or drops the writer
 * unfinished. The inspection helpers build command lines, run them through shell() and parse the
 * text that comes back; a failed command gives an empty result or -1 rather than an exception.
 */
#include "media/WriterTestSupport.h"

#include "media/TestPattern.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QThread>

#include <cmath>

namespace tolvek::test {

using namespace tolvek::media;

// Inside single quotes a shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
QString quoted(const QString& path) {
    QString p = path;
    p.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + p + QLatin1Char('\'');
}

// The two-minute limit keeps a hanging tool from blocking the test run.
int shell(const QString& command, QByteArray* out) { return runCommand(command, out, std::chrono::seconds(120)); }

// A 16-bit big-endian length, then the text. The length counts UTF-8 bytes, not characters: the
// title é gives 00 02 C3 A9.
std::vector<uint8_t> chapterBytes(const QString& title) {
    const QByteArray utf8 = title.toUtf8();
    std::vector<uint8_t> bytes;
    bytes.push_back(static_cast<uint8_t>(utf8.size() >> 8));
    bytes.push_back(static_cast<uint8_t>(utf8.size() & 0xFF));
    bytes.insert(bytes.end(), utf8.begin(), utf8.end());
    return bytes;
}

namespace {

// Appends until accepted, waiting briefly while the input is not ready.
template <typename F>
bool appendWhenReady(MovieWriterInput& input, F&& append) {
    // 20,000 tries with 200 µs between them give up after at least 4 s. An append that returns
    // false is tried again just like an input that is not ready, so `append` must be repeatable.
    for (int tries = 0; tries < 20000; ++tries) {
        if (input.isReadyForMoreMediaData() && append()) return true;
        QThread::usleep(200);
    }
    return false;
}

}  // namespace

RecordingResult recordMovie(const QString& path, const RecordingPlan& plan) {
    RecordingResult result;
    MovieWriter writer(path);
    // No fragment length is expressed as an invalid time, not as an interval of zero.
    writer.setMovieFragmentInterval(plan.fragmentSeconds > 0 ? MediaTime::fromSeconds(plan.fragmentSeconds, 600)
                                                             : MediaTime::invalid());
    writer.setMetadata(plan.fileMetadata);

    VideoOutputSettings videoSettings;
    videoSettings.codec = plan.codec;
    videoSettings.width = plan.width;
    videoSettings.height = plan.height;
    videoSettings.averageBitRate = 1'000'000;
    videoSettings.expectedSourceFrameRate = plan.frameRate;
    videoSettings.preset = "ultrafast";
    auto video = MovieWriterInput::makeVideo(videoSettings);
    video->setExpectsMediaDataInRealTime(true);
    writer.add(video);

    std::shared_ptr<MovieWriterInput> aac, lpcm, metadata;
    if (plan.aac) {
        AudioOutputSettings settings;
        settings.channels = plan.aacChannels;
        aac = MovieWriterInput::makeAudio(settings);
        writer.add(aac);
    }
    if (plan.lpcm) {
        AudioOutputSettings settings;
        settings.format = AudioFormat::linearPCM;
        settings.sampleRate = 48000;
        settings.channels = 1;
        lpcm = MovieWriterInput::makeAudio(settings);
        lpcm->setMarksOutputTrackAsEnabled(false);
        writer.add(lpcm);
    }
    if (plan.metadata) {
        metadata = MovieWriterInput::makeMetadata(makeTimelineMetadataFormatDescription());
        writer.add(metadata);
    }
    // Inputs have to be added before this point. On failure `started` keeps its default, which
    // WriterKillChild turns into its exit code.
    if (!writer.startWriting()) {
        result.status = writer.status();
        result.error = writer.error().value_or(QString());
        return result;
    }
    result.started = true;
    const MediaTime start = MediaTime::fromSeconds(plan.sessionStartSeconds, 600);
    writer.startSession(start);

    TestPatternSettings pattern;
    pattern.width = plan.width;
    pattern.height = plan.height;
    pattern.frameRate = plan.frameRate;
    TestPatternGenerator generator(pattern);
    ToneGenerator tone(440.0, 0.2, 48000);
    auto pool = VideoFramePool::create(plan.width, plan.height, PixelFormat::bgra, 8);

    const int frames = static_cast<int>(std::lround(plan.seconds * plan.frameRate));
    // Whole division: 1600 samples per frame at 30 fps. Audio and video stay in step for frame
    // rates that divide 48,000.
    const int samplesPerFrame = 48000 / plan.frameRate;
    size_t nextEntry = 0;
    int64_t audioFrames = 0;
    bool stopped = false;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < frames && !stopped; ++i) {
        if (plan.paceFactor > 0) {
            // The wall-clock second at which frame i may be sent: frame 300 at 30 fps with a pace
            // factor of 4 is due after 2.5 s. A factor of 0 sends frames as fast as the inputs
            // take them.
            const double due = static_cast<double>(i) / plan.frameRate / plan.paceFactor;
            while (wall.elapsed() / 1000.0 < due) QThread::usleep(500);
        }
        const MediaTime pts = start + MediaTime(i, plan.frameRate);
        VideoFrame frame = pool->acquire();
        generator.render(i, frame);
        if (appendWhenReady(*video, [&] { return video->appendVideoFrame(frame, pts); }))
            ++result.framesAppended;
        else
            ++result.framesRefused;

        // Audio up to the end of this frame.
        while (audioFrames < static_cast<int64_t>(i + 1) * samplesPerFrame) {
            // One buffer per video frame, as audioFrames grows by samplesPerFrame each time. Both
            // audio tracks get the same time stamps.
            AudioBuffer buffer;
            buffer.format = SampleFormat::float32;
            buffer.sampleRate = 48000;
            buffer.channels = 1;
            buffer.pts = start + MediaTime(audioFrames, 48000);
            buffer.bytes.resize(static_cast<size_t>(samplesPerFrame) * 4);
            tone.fill(reinterpret_cast<float*>(buffer.bytes.data()), samplesPerFrame);
            // Only video frames are counted in the result; an audio or metadata append that gives
            // up leaves no trace there.
            if (aac) appendWhenReady(*aac, [&] { return aac->appendAudio(buffer); });
            if (lpcm) {
                AudioBuffer pcm;
                pcm.format = SampleFormat::int16;
                pcm.sampleRate = 48000;
                pcm.channels = 1;
                pcm.pts = buffer.pts;
                pcm.bytes.resize(static_cast<size_t>(samplesPerFrame) * 2);
                auto* values = reinterpret_cast<int16_t*>(pcm.bytes.data());
                // A square wave that flips every 20 samples, so 1200 Hz at about 90% of full
                // scale. Using audioFrames + k keeps its phase running across buffers. It differs
                // from the 440 Hz tone in the AAC track, so the two can be told apart.
                for (int k = 0; k < samplesPerFrame; ++k) values[k] = ((audioFrames + k) / 20) % 2 ? 29491 : -29491;
                appendWhenReady(*lpcm, [&] { return lpcm->appendAudio(pcm); });
            }
            audioFrames += samplesPerFrame;
        }
        // Timed-metadata entries due by this frame.
        while (metadata && nextEntry < plan.entries.size() && plan.entries[nextEntry].seconds * plan.frameRate <= i) {
            // Only the next entry is looked at, so the plan must list entries by time. One at 5.0
            // s is due at frame 150 at 30 fps; one later than the last frame is not written.
            TimedMetadataGroup group;
            group.items.push_back({timelineMetadataIdentifier(), MetadataDataType::utf8, plan.entries[nextEntry].json});
            // The entry keeps its own time to the millisecond instead of being moved to the frame
            // that triggered it.
            group.start = start + MediaTime::fromSeconds(plan.entries[nextEntry].seconds, 1000);
            group.duration = MediaTime(1, 1000);
            appendWhenReady(*metadata, [&] { return metadata->appendMetadataGroup(group); });
            ++nextEntry;
        }
        // Called after each whole second of media, at 30 fps first after frame 29 with the value
        // 1. Returning false ends the recording as if it were cut off.
        if ((i + 1) % plan.frameRate == 0 && plan.onSecond && !plan.onSecond((i + 1) / plan.frameRate)) stopped = true;
    }
    if (stopped || !plan.finish) {
        result.status = writer.status();
        return result;  // the writer is dropped without finishing
    }

    // Every input is closed before the session ends and the writer finishes.
    video->markAsFinished();
    if (aac) aac->markAsFinished();
    if (lpcm) lpcm->markAsFinished();
    if (metadata) metadata->markAsFinished();
    // The session ends at the last frame's time stamp, not one frame duration after it.
    writer.endSession(start + MediaTime(frames - 1, plan.frameRate));
    std::vector<TextSample> chapters;
    const auto description = makeChapterTextFormatDescription();
    for (const ChapterSpec& c : plan.chapters) {
        auto sample =
            makeTextSampleBuffer(chapterBytes(c.title), *description, MediaTime::fromSeconds(c.startSeconds, 1000),
                                 MediaTime::fromSeconds(c.endSeconds, 1000));
        // A chapter for which no sample could be made is left out without an error.
        if (sample) chapters.push_back(std::move(*sample));
    }
    writer.setChapterSamples(std::move(chapters));
    // Atomic because the completion callback may run on another thread while this one polls.
    std::atomic<bool> done{false};
    writer.finishWriting([&] { done = true; });
    // Waits at least a minute before giving up; the status read next then shows how far the writer
    // got.
    for (int i = 0; i < 60000 && !done; ++i) QThread::msleep(1);
    result.status = writer.status();
    result.error = writer.error().value_or(QString());
    return result;
}

// `extra` goes into the command unquoted so that it can hold several options; only the path is
// quoted. Passing both to one arg() call keeps a %1 inside either from being replaced.
QJsonObject ffprobe(const QString& path, const QString& extra) {
    QByteArray out;
    const int code =
        shell(QStringLiteral("ffprobe -v error -print_format json -show_format -show_streams -show_chapters %1 %2")
                  .arg(extra, quoted(path)),
              &out);
    if (code != 0) return {};
    return QJsonDocument::fromJson(out).object();
}

// Hashes of the compressed packets in the order ffprobe prints them, so two files can be compared
// without decoding. An empty list means either a failed command or no audio packets.
QStringList audioPacketHashes(const QString& path) {
    QByteArray out;
    if (shell(QStringLiteral("ffprobe -v error -select_streams a -show_entries packet=data_hash -show_data_hash MD5 "
                             "-of csv=p=0 %1")
                  .arg(quoted(path)),
              &out) != 0)
        return {};
    // ffprobe may break a packet's line (side data): the hashes alone.
    static const QRegularExpression hash(QStringLiteral("MD5:[0-9a-f]{32}"));
    QStringList hashes;
    for (auto it = hash.globalMatch(QString::fromUtf8(out)); it.hasNext();) hashes << it.next().captured();
    return hashes;
}

double decodeSeconds(const QString& path, QByteArray* log) {
    QByteArray out;
    // The null output decodes everything and writes nothing. Video is required, while the question
    // mark makes audio optional. Progress goes to stderr, hence the redirection into the captured
    // output.
    const int code = shell(
        QStringLiteral("ffmpeg -nostdin -hide_banner -i %1 -map 0:v -map 0:a? -f null - 2>&1").arg(quoted(path)), &out);
    // Handed over before the exit code is checked, so the caller can show it when decoding failed.
    if (log) *log = out;
    if (code != 0) return -1;
    static const QRegularExpression time(QStringLiteral("time=(\\d+):(\\d+):(\\d+(?:\\.\\d+)?)"));
    double seconds = -1;
    auto it = time.globalMatch(QString::fromUtf8(out));
    while (it.hasNext()) {
        const auto m = it.next();
        // Each progress line overwrites the one before, so the final time stays: 00:01:05.50 gives
        // 65.5. Without any match the result remains -1.
        seconds = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
    }
    return seconds;
}

}  // namespace tolvek::test
