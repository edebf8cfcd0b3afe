/*
 * Interleaves the encoded samples of several tracks into one QuickTime movie, written either as
 * one plain mdat or as a chain of fragments that finish() turns into an ordinary indexed movie.
 * After addTrack() and start(), append() queues samples per track; the primary track's samples
 * decide when writeFragment() drains the queues, groups the samples into chunks and writes them.
 * Each written sample also enters its track's table, from which finish() builds the final moov
 * over the same bytes. The methods share the sink's position, the offsets remembered for later
 * patching, and the first error, which stops further appends and finish().
 */
#include "MovieMuxer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvek::media {

using atoms::TrackKind;

namespace {

// Ticks per second of the movie header, the edit lengths and the chapter track, so all of those
// count milliseconds.
constexpr uint32_t kMovieTimescale = 1000;
// How far a track's queue may span beyond the current cut interval before append() forces a cut.
// With a 2 s interval, a queue spanning more than 7 s is written out.
constexpr double kForcedCutSlackSeconds = 5.0;
// A plain file has no fragments, but its queues are still flushed into the mdat, at the first sync
// sample of the primary track after this time.
constexpr double kPlainFlushSeconds = 2.0;

// Rounds to the nearest millisecond: 1001 units at timescale 30000 are 33.37 ms and give 33. The
// product is formed in double, so long tracks cannot overflow it.
int64_t toMovieUnits(int64_t value, uint32_t timescale) {
    return static_cast<int64_t>(std::llround(static_cast<double>(value) * kMovieTimescale / timescale));
}

// Run-length coding for the (count, value) tables: the values 5000, 5000, 3000 pushed one at a
// time become (2, 5000), (1, 3000). A count of 0 adds nothing.
template <typename T>
void pushRun(std::vector<std::pair<uint32_t, T>>& runs, uint32_t count, T value) {
    if (count == 0) return;
    if (!runs.empty() && runs.back().second == value)
        runs.back().first += count;
    else
        runs.emplace_back(count, value);
}

// A timed-metadata sample without items: one 8-byte 'free' atom. Not zero
// bytes, as readers of movie fragments refuse samples of no bytes.
MuxSample emptyMetadataSample() {
    MuxSample sample;
    // The first four bytes are the atom's big-endian size, which includes this header. Decode time
    // and duration are left for the caller to set.
    sample.bytes = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
    return sample;
}

}  // namespace

// The creation time is settled once here, from the options or, when they give 0 or less, from the
// system clock, so the moov of start() and that of finish() carry the same value.
MovieMuxer::MovieMuxer(std::unique_ptr<ByteSink> sink, MuxOptions options)
    : sink_(std::move(sink)),
      options_(options),
      creationTime_(atoms::quickTimeSeconds(
          options.creationTimeUnixSeconds > 0
              ? options.creationTimeUnixSeconds
              : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count())) {}

MovieMuxer::~MovieMuxer() = default;

// Returns the index that the other methods take; the track's ID in the file is that index plus 1.
// Refused with -1 once the movie has started, or for a timescale of 0, as times are divided by it.
int MovieMuxer::addTrack(const MuxTrackConfig& config) {
    if (started_ || config.timescale == 0) return -1;
    Track track;
    track.config = config;
    // Two bytes per channel, so stereo gives 4; a channel count of 0 is taken as 1. Formats other
    // than LPCM pass 0.
    const uint32_t lpcmBytesPerFrame =
        config.format.kind == TrackKind::lpcm ? static_cast<uint32_t>(std::max(1, config.format.channels) * 2) : 0;
    track.table = SampleTableBuilder(lpcmBytesPerFrame, options_.indexSpill.get());
    tracks_.push_back(std::move(track));
    return static_cast<int>(tracks_.size()) - 1;
}

// Items set after start() reach the file with the next moov written, at the latest the one from
// finish().
void MovieMuxer::setMetadata(std::vector<MetadataItem> items) { metadata_ = std::move(items); }

bool MovieMuxer::setTrackMediaOffset(int track, int64_t offset) {
    if (!canChangeTrackSetup() || track < 0 || track >= static_cast<int>(tracks_.size()) || offset < 0) return false;
    // The moov at the start holds the offset as an edit. If it is already written, a changed
    // offset marks it stale, and the next writeFragment() writes a new one; an equal offset costs
    // nothing.
    if (tracks_[track].mediaOffset != offset) initStale_ = initWritten_;
    tracks_[track].mediaOffset = offset;
    return true;
}

bool MovieMuxer::setTrackFormat(int track, const atoms::TrackFormat& format) {
    if (!canChangeTrackSetup() || track < 0 || track >= static_cast<int>(tracks_.size())) return false;
    tracks_[track].config.format = format;
    // Formats are not compared, so each call after the moov was written causes a rewrite before
    // the next fragment.
    initStale_ = initWritten_;
    return true;
}

int64_t MovieMuxer::trackMediaOffset(int track) const {
    return track >= 0 && track < static_cast<int>(tracks_.size()) ? tracks_[track].mediaOffset : 0;
}

// Returns false in every case, so callers can record an error and leave in one statement.
bool MovieMuxer::fail(const QString& text) {
    if (error_.isEmpty()) error_ = text;
    return false;
}

// Writes what precedes the samples; a repeated call writes nothing and only reports the state. The
// order in a fragmented file is ftyp, the 16-byte free atom, the reserved space, then the moov.
bool MovieMuxer::start() {
    if (started_) return ok();
    atoms::writeFtyp(*sink_);
    if (!plain()) {
        // The atom that retires the fragments at finish (64-bit size).
        skipBoxOffset_ = sink_->position();
        // A size field of 1 says that the real size is the 64-bit number after the type. The atom
        // is just this 16-byte header for now; finish() patches the number at offset 8 to stretch
        // it.
        sink_->u32(1);
        sink_->fourcc("free");
        sink_->u64(16);
    }
    if (plain()) {
        plainMdatOffset_ = sink_->position();
        // The mdat stays open while samples are added. Its 64-bit size field, 8 bytes in, is
        // filled by finish(), and the reserved bytes lie inside the atom.
        beginBox(*sink_, "mdat", BoxSize::large);
        if (options_.reservedBytes > 0) sink_->skip(options_.reservedBytes);
    } else if (options_.reservedBytes > 0) {
        atoms::writeFree(*sink_, options_.reservedBytes);
    }
    // started_ is set after this, so append() keeps refusing samples when the moov could not be
    // written.
    if (!plain() && !writeInitMoov()) return false;
    started_ = true;
    return sink_->sync() && ok();
}

// Movie time from which the next sync sample of the primary track causes a cut. The first fragment
// may use a shorter interval, as long as no moof has been written.
double MovieMuxer::nextCutSeconds() const {
    if (plain()) return fragmentStartSeconds_ + kPlainFlushSeconds;
    const double interval = options_.fragmentIntervalSeconds;
    const double first = options_.firstFragmentSeconds;
    if (moofOffsets_.empty() && first > 0 && first < interval) return fragmentStartSeconds_ + first;
    // On the interval's grid, so that late cuts do not push the later ones back.
    return (std::floor(fragmentStartSeconds_ / interval + 1e-9) + 1) * interval;
}

bool MovieMuxer::failedWriteFrom(uint64_t offset) {
    // What the failed write left is cut off; the first error stays.
    sink_->truncate(offset);
    if (ok()) return fail(QStringLiteral("a fragment could not be written"));
    return false;
}

// The media offset is the media time shown at movie time 0, so earlier samples get negative times.
// At timescale 48000 with offset 1024, decode time 49024 is 1.0 s.
double MovieMuxer::movieSeconds(const Track& t, int64_t decodeTime) const {
    return static_cast<double>(decodeTime - t.mediaOffset) / t.config.timescale;
}

// The first video track, else track 0. Fragments are cut at this track's samples only.
int MovieMuxer::primaryTrack() const {
    for (size_t i = 0; i < tracks_.size(); ++i)
        if (tracks_[i].config.format.kind == TrackKind::video) return static_cast<int>(i);
    return 0;
}

// Returns false only on errors; a sample that is dropped still counts as success, so one bad
// sample does not end the recording.
bool MovieMuxer::append(int index, MuxSample sample) {
    if (!started_ || !ok()) return false;
    if (index < 0 || index >= static_cast<int>(tracks_.size())) return fail(QStringLiteral("no such track"));
    Track& t = tracks_[index];
    const bool lpcm = t.config.format.kind == TrackKind::lpcm;
    // Overlapping LPCM is moved rather than dropped: after a buffer at 4800 with 1024 frames, one
    // at 5800 starts at 5824. Frames are added to decode times here, so an LPCM track's timescale
    // must be its sample rate.
    if (lpcm && t.lastDecodeTime >= 0 && sample.decodeTime < t.lastEnd) sample.decodeTime = t.lastEnd;
    // Decode times must strictly rise within a track. Negative, repeated or earlier times and
    // samples without bytes are counted in dropped_.
    if (sample.decodeTime < 0 || (t.lastDecodeTime >= 0 && sample.decodeTime <= t.lastDecodeTime) ||
        sample.data().empty()) {
        ++dropped_;
        return true;
    }
    // The fragment's sample entries hold this offset unsigned.
    if (sample.compositionOffset < 0) sample.compositionOffset = 0;
    if (t.config.format.kind == TrackKind::metadata) {
        // A timed-metadata sample lasts its own duration; the time up to the
        // next one is an empty sample (no items), so no entry is stretched
        // over the gap.
        const int64_t gapStart = t.lastDecodeTime >= 0 ? t.lastEnd : 0;
        if (sample.duration <= 0) sample.duration = 1;
        // If the last entry ended at 1000 and this one starts at 1500, an empty sample covers 1000
        // to 1500. Before the first entry the gap starts at 0. An entry that starts inside the
        // previous one gets no gap; the previous one is then shortened to the distance between
        // them.
        if (sample.decodeTime > gapStart) {
            MuxSample gap = emptyMetadataSample();
            gap.decodeTime = gapStart;
            gap.duration = sample.decodeTime - gapStart;
            if (!queueSample(index, std::move(gap))) return false;
        }
    }
    if (!queueSample(index, std::move(sample))) return false;

    // Bounds: a fragment is cut early when it grows past its byte limit or
    // when a track has queued far more than an interval (no key frame came).
    uint64_t pendingBytes = 0;
    bool tooLong = false;
    const double interval = nextCutSeconds() - fragmentStartSeconds_;
    for (const Track& other : tracks_) {
        pendingBytes += other.pendingBytes;
        if (!other.pending.empty() && movieSeconds(other, other.pending.back().decodeTime) -
                                              movieSeconds(other, other.pending.front().decodeTime) >
                                          interval + kForcedCutSlackSeconds)
            tooLong = true;
    }
    // An infinite cut time takes everything queued, so the next fragment may begin with a sample
    // that is not a sync sample.
    if (pendingBytes > options_.maxFragmentBytes || tooLong)
        return writeFragment(std::numeric_limits<double>::infinity(), false, 0);
    return ok();
}

// Expects a sample already checked by append() or built by this class, and advances the track's
// end time even for empty metadata samples.
bool MovieMuxer::queueSample(int index, MuxSample sample) {
    Track& t = tracks_[index];
    t.lastDecodeTime = sample.decodeTime;
    t.lastEnd = sample.decodeTime + (t.config.format.kind == TrackKind::lpcm ? static_cast<int64_t>(sample.frames)
                                                                             : std::max<int64_t>(sample.duration, 1));
    // The cut comes before the sample is queued, so the sample opens the next fragment. The
    // primary track's queue is then drained whole, and its last sample gets its length from
    // lastSampleDuration().
    if (!cutIfDue(index, sample)) return false;
    t.pendingBytes += sample.data().size();
    t.pending.push_back(std::move(sample));
    return true;
}

bool MovieMuxer::cutIfDue(int index, const MuxSample& sample) {
    if (index != primaryTrack()) return true;
    const double seconds = movieSeconds(tracks_[index], sample.decodeTime);
    if (seconds < nextCutSeconds()) return true;
    // Regular cuts wait for a sync sample, so that the new fragment can be decoded from its start.
    if (!sample.sync) {
        // A late key frame would hold the cut back for up to the encoder's
        // key frame interval: ask for one now.
        if (!keyFrameAsked_ && !plain() && options_.keyFrameWanted) {
            keyFrameAsked_ = true;
            options_.keyFrameWanted();
        }
        return true;
    }
    bool anyPending = false;
    for (const Track& t : tracks_) anyPending = anyPending || !t.pending.empty();
    // With nothing queued there is nothing to write, so only the start moves. A first sample at 60
    // s thus starts its fragment there instead of causing an empty one.
    if (!anyPending) {
        fragmentStartSeconds_ = seconds;
        keyFrameAsked_ = false;
        return true;
    }
    return writeFragment(seconds, false, 0);
}

// Length of a sample with no known successor, by the first rule that applies: LPCM frames, the
// movie's given end for the last video frame, the sample's own duration, the last measured
// distance, and finally a thirtieth of a second.
int64_t MovieMuxer::lastSampleDuration(const Track& t, const MuxSample& s, bool final, double endSeconds) const {
    if (t.config.format.kind == TrackKind::lpcm) return s.frames;
    if (final && endSeconds > 0 && t.config.format.kind == TrackKind::video) {
        // The last frame is held until the given end. At timescale 600 without offsets, an end of
        // 10 s and a frame at 5940 give 6000 - 5940 = 60. An end not after the frame falls through
        // to the next rules.
        const int64_t endUnits = std::llround(endSeconds * t.config.timescale) + t.mediaOffset;
        const int64_t presentation = s.decodeTime + s.compositionOffset;
        if (endUnits > presentation) return endUnits - presentation;
    }
    if (s.duration > 0) return s.duration;
    if (t.lastDelta > 0) return t.lastDelta;
    return std::max<int64_t>(1, t.config.timescale / 30);
}

// Takes the samples before cutSeconds off every queue and writes them as one fragment, or straight
// into the open mdat of a plain file. With `final` set, the cut time is ignored and all samples
// are taken.
bool MovieMuxer::writeFragment(double cutSeconds, bool final, double endSeconds) {
    const size_t trackCount = tracks_.size();
    std::vector<std::vector<MuxSample>> taken(trackCount);
    bool any = false;
    for (size_t i = 0; i < trackCount; ++i) {
        Track& t = tracks_[i];
        while (!t.pending.empty() && (final || movieSeconds(t, t.pending.front().decodeTime) < cutSeconds)) {
            t.pendingBytes -= t.pending.front().data().size();
            taken[i].push_back(std::move(t.pending.front()));
            t.pending.pop_front();
        }
        any = any || !taken[i].empty();
    }
    if (!any) {
        if (std::isfinite(cutSeconds)) fragmentStartSeconds_ = cutSeconds;
        keyFrameAsked_ = false;
        return ok();
    }
    // Everything from here on, including a rewritten moov, is cut off again if the sink fails.
    const uint64_t fragmentStart = sink_->position();
    if (!plain() && (!initWritten_ || initStale_) && !writeInitMoov()) return failedWriteFrom(fragmentStart);

    // Sample durations: up to the next sample of the track where it is known.
    std::vector<std::vector<int64_t>> durations(trackCount);
    for (size_t i = 0; i < trackCount; ++i) {
        Track& t = tracks_[i];
        auto& list = taken[i];
        // Decode times 0, 20, 45 with a sample at 60 still queued give 20, 25 and 15.
        for (size_t j = 0; j < list.size(); ++j) {
            int64_t d;
            if (j + 1 < list.size())
                d = list[j + 1].decodeTime - list[j].decodeTime;
            else if (!t.pending.empty())
                d = t.pending.front().decodeTime - list[j].decodeTime;
            else
                d = lastSampleDuration(t, list[j], final, endSeconds);
            d = std::max<int64_t>(d, 1);
            // Only measured distances update lastDelta, so an estimated length never becomes the
            // basis of later estimates.
            if (j + 1 < list.size() || !t.pending.empty()) {
                if (t.config.format.kind != TrackKind::lpcm) t.lastDelta = d;
            }
            durations[i].push_back(d);
        }
    }

    // Chunks: each track's samples grouped in windows of `chunkSeconds`,
    // laid out window by window, tracks in order within a window.
    std::vector<Chunk> chunks;
    // The earliest taken sample may lie before the fragment's start, for instance when another
    // track delivered late. Taking the minimum keeps such samples in windows of their own time.
    double windowBase = fragmentStartSeconds_;
    for (size_t i = 0; i < trackCount; ++i)
        if (!taken[i].empty()) windowBase = std::min(windowBase, movieSeconds(tracks_[i], taken[i].front().decodeTime));
    for (size_t i = 0; i < trackCount; ++i) {
        auto& list = taken[i];
        for (size_t j = 0; j < list.size(); ++j) {
            const double seconds = movieSeconds(tracks_[i], list[j].decodeTime);
            // With windows of 0.5 s and a base of 4.0, a sample at 5.2 falls in window 2.
            const long window =
                std::max(0L, static_cast<long>(std::floor((seconds - windowBase) / options_.chunkSeconds)));
            // Decode times rise within a track, so its windows do too, and each window yields one
            // chunk per track.
            if (chunks.empty() || chunks.back().track != static_cast<int>(i) || chunks.back().window != window)
                chunks.push_back(Chunk{static_cast<int>(i), window, {}, {}});
            chunks.back().samples.push_back(std::move(list[j]));
            chunks.back().durations.push_back(durations[i][j]);
        }
    }
    // Two tracks with two windows each come out as window 0 of both, then window 1 of both. A
    // track's own chunks stay in time order, which the runs and sample tables below rely on.
    std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) {
        return a.window != b.window ? a.window < b.window : a.track < b.track;
    });
    std::vector<uint64_t> chunkPositions(chunks.size());
    uint64_t payload = 0;
    for (size_t c = 0; c < chunks.size(); ++c) {
        // Offsets from the start of the payload: chunks of 300, 100 and 250 bytes lie at 0, 300
        // and 400.
        chunkPositions[c] = payload;
        for (const MuxSample& s : chunks[c].samples) payload += s.data().size();
    }

    uint64_t dataStart = sink_->position();
    if (!plain()) {
        std::vector<atoms::TrackFragment> fragments;
        // The chunk of each run, in the order in which writeMoof() returns the data-offset fields.
        // Tracks without chunks add neither a fragment nor an entry, so both lists stay aligned.
        std::vector<size_t> runChunks;
        for (size_t i = 0; i < trackCount; ++i) {
            const Track& t = tracks_[i];
            atoms::TrackFragment fragment;
            fragment.trackId = static_cast<uint32_t>(i + 1);
            const bool video = t.config.format.kind == TrackKind::video;
            // Outside video every sample is a sync sample, so one default replaces the flags per
            // sample.
            if (!video) fragment.defaultSampleFlags = atoms::kSyncSampleFlags;
            bool first = true;
            for (size_t c = 0; c < chunks.size(); ++c) {
                if (chunks[c].track != static_cast<int>(i)) continue;
                // This is media time with the offset still in it; the edit in the moov takes it
                // out for playback.
                if (first) fragment.baseMediaDecodeTime = static_cast<uint64_t>(chunks[c].samples.front().decodeTime);
                first = false;
                atoms::TrackRun run;
                run.perSampleFlags = video;
                for (size_t k = 0; k < chunks[c].samples.size(); ++k) {
                    const MuxSample& s = chunks[c].samples[k];
                    atoms::TrunEntry entry;
                    entry.duration = static_cast<uint32_t>(chunks[c].durations[k]);
                    entry.size = static_cast<uint32_t>(s.data().size());
                    entry.flags = s.sync ? atoms::kSyncSampleFlags : atoms::kNonSyncSampleFlags;
                    entry.compositionOffset = static_cast<uint32_t>(s.compositionOffset);
                    run.compositionOffsets = run.compositionOffsets || s.compositionOffset != 0;
                    run.samples.push_back(entry);
                }
                fragment.runs.push_back(std::move(run));
                runChunks.push_back(c);
            }
            if (!first) fragments.push_back(std::move(fragment));
        }
        // Built in memory first, because the data offsets inside the moof depend on its final
        // size.
        MemorySink moof;
        uint64_t moofSize = 0;
        const std::vector<uint64_t> fields = atoms::writeMoof(moof, ++sequence_, fragments, &moofSize);
        if (!moof.ok()) return fail(QStringLiteral("cannot write a fragment header: %1").arg(moof.errorText()));
        // Must follow the same rule as writeMdatHeader(), or each data offset would be 8 bytes
        // off.
        const uint64_t headerSize = payload + 8 <= std::numeric_limits<uint32_t>::max() ? 8 : 16;
        for (size_t k = 0; k < fields.size(); ++k)
            moof.patchU32(fields[k], static_cast<uint32_t>(moofSize + headerSize + chunkPositions[runChunks[k]]));
        // Kept so that finish() can later turn this moof into a free atom.
        moofOffsets_.push_back(sink_->position());
        sink_->write(moof.data());
        atoms::writeMdatHeader(*sink_, payload);
        dataStart = sink_->position();
    }

    // Writes in the order used for chunkPositions. The tables are filled for fragmented files too,
    // as the final moov indexes these bytes where they lie.
    for (size_t c = 0; c < chunks.size(); ++c) {
        Track& t = tracks_[chunks[c].track];
        for (size_t k = 0; k < chunks[c].samples.size(); ++k) {
            const MuxSample& s = chunks[c].samples[k];
            sink_->write(s.data());
            t.table.addSample(static_cast<uint32_t>(s.data().size()), s.frames, s.decodeTime, chunks[c].durations[k],
                              static_cast<int32_t>(s.compositionOffset), s.sync);
        }
        t.table.addChunk(dataStart + chunkPositions[c]);
    }
    if (!final) {
        if (std::isfinite(cutSeconds)) {
            fragmentStartSeconds_ = cutSeconds;
        } else {
            // A forced cut has no cut time, so the next fragment counts from the latest sample
            // written, whichever track it belongs to.
            double latest = fragmentStartSeconds_;
            for (size_t c = 0; c < chunks.size(); ++c)
                latest = std::max(latest, movieSeconds(tracks_[chunks[c].track], chunks[c].samples.back().decodeTime));
            fragmentStartSeconds_ = latest;
        }
        keyFrameAsked_ = false;
    }
    if (!sink_->sync() || !ok()) return failedWriteFrom(fragmentStart);
    return true;
}

atoms::TrackBox MovieMuxer::trackBoxHeader(int index) const {
    const Track& t = tracks_[index];
    atoms::TrackBox box;
    // Must match the track ID used in the fragments.
    box.header.trackId = static_cast<uint32_t>(index + 1);
    box.header.enabled = t.config.enabled;
    box.format = t.config.format;
    box.mediaTimescale = t.config.timescale;
    return box;
}

atoms::TrackBox MovieMuxer::trackBoxForInit(int index) const {
    const Track& t = tracks_[index];
    atoms::TrackBox box = trackBoxHeader(index);
    // The track's length is not known yet, so the edit has duration 0; it makes playback start at
    // the media offset.
    if (t.mediaOffset > 0) box.edits.push_back({0, t.mediaOffset});
    return box;
}

bool MovieMuxer::writeInitMoov() {
    atoms::MovieBox movie;
    movie.header.timescale = kMovieTimescale;
    movie.header.creationTime = creationTime_;
    movie.header.nextTrackId = static_cast<uint32_t>(tracks_.size() + 1);
    for (size_t i = 0; i < tracks_.size(); ++i) movie.tracks.push_back(trackBoxForInit(static_cast<int>(i)));
    movie.fragmented = true;
    movie.metadata = metadata_;
    MemorySink moov;
    // Built in memory, so an error here leaves the sink untouched.
    atoms::writeMoov(moov, movie);
    if (!moov.ok()) return fail(QStringLiteral("cannot write the movie header: %1").arg(moov.errorText()));
    // The moov written at the start no longer matches: it becomes zero
    // padding (a file cut off now holds headers only), the new one follows.
    if (initWritten_) blankInitMoov();
    initMoovOffset_ = sink_->position();
    initMoovSize_ = moov.data().size();
    sink_->write(moov.data());
    initWritten_ = true;
    initStale_ = false;
    return ok();
}

// Overwrites the moov with a free atom of exactly its size, so nothing after it moves. A size of
// 1000 is written as the bytes 0, 0, 3, 232.
void MovieMuxer::blankInitMoov() {
    std::vector<uint8_t> blank(initMoovSize_, 0);
    const uint32_t size = static_cast<uint32_t>(initMoovSize_);
    const uint8_t header[8] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size),
                               'f', 'r', 'e', 'e'};
    std::copy(std::begin(header), std::end(header), blank.begin());
    sink_->patch(initMoovOffset_, blank);
}

atoms::TrackBox MovieMuxer::finishedTrackBox(int index, double endSeconds) const {
    (void)endSeconds;
    const Track& t = tracks_[index];
    atoms::TrackBox box = trackBoxHeader(index);
    uint64_t mediaDuration = 0;
    box.tables = t.table.tables(&mediaDuration);
    const uint64_t n = t.table.storedSampleCount();
    box.mediaDuration = mediaDuration;

    // Movie time = media time - K, where K is the media offset less the
    // media time of the first sample (now at 0).
    int64_t movieDuration = toMovieUnits(static_cast<int64_t>(mediaDuration), t.config.timescale);
    if (n > 0) {
        // An offset of 1024 with a first sample at 0 gives K = 1024: the edit skips that much
        // media. At timescale 48000, a first sample at 24000 without offset gives K = -24000: an
        // empty edit of 500 ms, then the whole media. K = 0 needs no edits.
        const int64_t k = t.mediaOffset - t.table.firstDecodeTime();
        if (k > 0 && static_cast<int64_t>(mediaDuration) > k) {
            box.edits.push_back(
                {static_cast<uint64_t>(toMovieUnits(static_cast<int64_t>(mediaDuration) - k, t.config.timescale)), k});
            movieDuration = static_cast<int64_t>(box.edits.back().segmentDuration);
        } else if (k < 0) {
            const int64_t delay = toMovieUnits(-k, t.config.timescale);
            // A delay that rounds to 0 ms gets no edit list.
            if (delay > 0) {
                box.edits.push_back({static_cast<uint64_t>(delay), -1});
                box.edits.push_back({static_cast<uint64_t>(movieDuration), 0});
                movieDuration += delay;
            }
        }
    }
    box.header.duration = static_cast<uint64_t>(movieDuration);
    return box;
}

bool MovieMuxer::finish(double endSeconds, const std::vector<TextSample>& chapters) {
    if (!started_) return fail(QStringLiteral("the movie was not started"));
    if (!ok()) return false;
    // Timed metadata holds an empty sample from its last entry to the end of
    // the movie, so that entry keeps its own length in every reader.
    double movieEnd = endSeconds;
    // Without a given end, the movie ends where the longest track other than metadata ends.
    if (movieEnd <= 0)
        for (const Track& t : tracks_)
            if (t.config.format.kind != TrackKind::metadata && t.lastDecodeTime >= 0)
                movieEnd = std::max(movieEnd, movieSeconds(t, t.lastEnd));
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const Track& t = tracks_[i];
        if (t.config.format.kind != TrackKind::metadata || t.lastDecodeTime < 0) continue;
        // Back to media time, the reverse of movieSeconds(), so the offset is added.
        const int64_t end = std::llround(movieEnd * t.config.timescale) + t.mediaOffset;
        if (end <= t.lastEnd) continue;
        MuxSample tail = emptyMetadataSample();
        tail.decodeTime = t.lastEnd;
        tail.duration = end - t.lastEnd;
        if (!queueSample(static_cast<int>(i), std::move(tail))) return false;
    }
    if (!writeFragment(std::numeric_limits<double>::infinity(), true, endSeconds)) return false;

    // Unlike primaryTrack(), gives -1 without video, since chapters are attached to a video track.
    const int video = [&] {
        for (size_t i = 0; i < tracks_.size(); ++i)
            if (tracks_[i].config.format.kind == TrackKind::video) return static_cast<int>(i);
        return -1;
    }();

    // Chapter samples, in time order, on a millisecond timeline.
    struct ChapterEntry {
        // Points into the caller's `chapters`, which outlives this call.
        const TextSample* sample;
        int64_t startMs;
        int64_t durationMs;
    };
    std::vector<ChapterEntry> entries;
    if (video >= 0) {
        for (const TextSample& s : chapters) {
            if (!s.presentationTime.isNumeric() || !s.duration.isNumeric() || s.data.empty()) continue;
            const int64_t start = std::max<int64_t>(0, s.presentationTime.convertScale(kMovieTimescale).value());
            const int64_t duration = s.duration.convertScale(kMovieTimescale).value();
            if (duration > 0) entries.push_back({&s, start, duration});
        }
        // The chapter loop below needs rising start times; chapters with equal starts keep the
        // caller's order.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const ChapterEntry& a, const ChapterEntry& b) { return a.startMs < b.startMs; });
    }
    uint64_t chapterOffset = 0;
    // End of the last fragment: where a failed finish truncates to, and how far the free atom is
    // stretched.
    const uint64_t fragmentsEnd = sink_->position();
    uint64_t chapterBytes = 0;
    for (const ChapterEntry& e : entries) chapterBytes += e.sample->data.size();
    // Fragmented files always get this mdat (possibly empty): it is the one
    // mdat readers see while the fragments are being retired.
    if (!plain()) atoms::writeMdatHeader(*sink_, chapterBytes);
    chapterOffset = sink_->position();
    for (const ChapterEntry& e : entries) sink_->write(e.sample->data);
    // The mdat is complete, chapter data included, so its 64-bit size can be filled in before the
    // moov follows it.
    if (plain()) sink_->patchU64(plainMdatOffset_ + 8, sink_->position() - plainMdatOffset_);

    atoms::MovieBox movie;
    movie.header.timescale = kMovieTimescale;
    movie.header.creationTime = creationTime_;
    movie.metadata = metadata_;
    uint64_t movieDuration = endSeconds > 0 ? static_cast<uint64_t>(std::llround(endSeconds * kMovieTimescale)) : 0;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        movie.tracks.push_back(finishedTrackBox(static_cast<int>(i), endSeconds));
        movieDuration = std::max(movieDuration, movie.tracks.back().header.duration);
    }
    if (!entries.empty()) {
        atoms::TrackBox text;
        text.header.trackId = static_cast<uint32_t>(tracks_.size() + 1);
        // Disabled, so players do not show the chapter text as a track of its own; the video track
        // refers to it instead.
        text.header.enabled = false;
        text.format.kind = TrackKind::text;
        text.format.codec = CodecKind::text;
        text.format.text = entries.front().sample->format;
        text.mediaTimescale = kMovieTimescale;
        // Chapter samples follow each other on the media timeline: a gap
        // between two chapters belongs to the earlier one (a chapter lasts
        // until the next), and the time before the first is one empty edit.
        // The last sample's media runs on past its edit by that edit's
        // length, so the media lasts as long as the edit list: readers that
        // end the last chapter at the end of the media, not of its edit, end
        // it at the right time too. Each sample has a chunk of its own, as
        // samples skipped for overlapping still occupy bytes between the
        // kept ones.
        int64_t lead = 0;
        int64_t cursor = 0;
        std::vector<int64_t> durations;
        uint64_t offset = chapterOffset;
        // Chapters of 1000 to 3000, 2500 to 4500 and 6000 to 7000 ms: the second starts at 3000
        // and lasts 1500, then grows by the gap to 3000. The last lasts 1000 plus the lead of
        // 1000. The durations 2000, 3000 and 2000 add up to 7000, as do the edits of 1000 and
        // 6000.
        for (const ChapterEntry& e : entries) {
            const int64_t start = std::max(e.startMs, cursor);
            const int64_t end = e.startMs + e.durationMs;
            // A chapter that ends inside an earlier one is left out.
            if (end > start) {
                if (durations.empty())
                    lead = start;
                else
                    durations.back() += start - cursor;
                durations.push_back(end - start);
                text.tables.sampleSizes.push_back(static_cast<uint32_t>(e.sample->data.size()));
                text.tables.chunkOffsets.push_back(offset);
                ++text.tables.sampleCount;
                cursor = end;
            }
            offset += e.sample->data.size();
        }
        const size_t kept = durations.size();
        if (kept > 0) {
            durations.back() += lead;
            if (lead > 0) text.edits.push_back({static_cast<uint64_t>(lead), -1});
            text.edits.push_back({static_cast<uint64_t>(cursor - lead), 0});
        }
        for (int64_t d : durations) pushRun(text.tables.timeToSample, 1u, static_cast<uint32_t>(d));
        if (kept > 0) {
            // One entry covers all chunks, since it holds until another entry follows.
            text.tables.sampleToChunk.push_back({1, 1});
            text.mediaDuration = static_cast<uint64_t>(cursor);
            text.header.duration = static_cast<uint64_t>(cursor);
            // Chapters go to the first video track, and its index is valid here because the boxes
            // were added in track order.
            movie.tracks[video].chapterTrackIds.push_back(text.header.trackId);
            movie.tracks.push_back(std::move(text));
        }
    }
    movie.header.duration = movieDuration;
    movie.header.nextTrackId = static_cast<uint32_t>(movie.tracks.size() + 1);
    // Checked after the tables were gathered above and before any of the moov is written.
    if (options_.indexSpill && options_.indexSpill->readFailed()) {
        // Tables with holes must not be written: the file stays its fragments.
        fail(options_.indexSpill->errorText());
        if (!plain()) sink_->truncate(fragmentsEnd);
        return false;
    }
    MemorySink moov;
    atoms::writeMoov(moov, movie);
    if (!moov.ok()) return fail(QStringLiteral("cannot write the movie index: %1").arg(moov.errorText()));
    sink_->write(moov.data());
    // A movie index that cannot be written leaves the file as it was before
    // finish: its complete fragments.
    if (!sink_->sync()) return plain() ? false : failedWriteFrom(fragmentsEnd);

    // The movie is complete from here on; retire the fragment structure
    // (see the header for why in these steps).
    if (!plain()) {
        static const uint8_t freeType[4] = {'f', 'r', 'e', 'e'};
        // The limit ends finish() after fewer steps and leaves the file in the state between two
        // of them.
        if (options_.finishStepLimit < 1) return ok();
        // The free atom now spans the old moov and all fragments. With the atom at 32 and the
        // fragments ending at 100000, its size becomes 99968, and readers go straight on to the
        // chapter mdat and the new moov.
        sink_->patchU64(skipBoxOffset_ + 8, fragmentsEnd - skipBoxOffset_);
        if (!sink_->sync() || options_.finishStepLimit < 2) return ok();
        if (initWritten_) blankInitMoov();
        // Only the type, 4 bytes in, changes; the sizes stay, so the chain of atoms remains
        // intact. The stretched free atom hides these patches while they are incomplete.
        for (uint64_t offset : moofOffsets_) sink_->patch(offset + 4, freeType);
        if (!sink_->sync() || options_.finishStepLimit < 3) return ok();
        // Back to its bare header, which makes the mdat atoms visible again. The sync before this
        // must have stored the retired headers, or readers could meet the old moov and fragments
        // beside the new index.
        sink_->patchU64(skipBoxOffset_ + 8, 16);
        sink_->sync();
    }
    return ok();
}

}  // namespace tolvek::media
