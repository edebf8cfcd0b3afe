#pragma once
// The QuickTime movie muxer: tracks of samples in, a movie file out.
//
// File layout while recording (fragmented mode, the default):
//   ftyp, [free reserve], moov (empty sample tables + mvex, file metadata),
//   then one fragment per interval: moof (one traf per track, one trun per
//   chunk) + mdat holding the chunks of all tracks interleaved in time.
// The header (ftyp and that moov) is written and synced by `start`, so the
// file exists with its header from the first moment. Should the track setup
// change before the first fragment (media offsets and formats known only
// from the first samples), the first moov is blanked into zero padding and
// a new one is written ahead of that fragment.
// Each fragment is synced to disk when written, so a file cut off at any
// point plays up to its last complete fragment. A fragment whose write
// fails is cut off the file again (the file is truncated to where it
// began), so a failed file ends with its last complete fragment.
//
// Fragment cuts: the first fragment ends at the primary track's first key
// frame at or after `firstFragmentSeconds`, later ones at the first key
// frame at or after each multiple of the interval. When a cut is due and the
// sample that arrives is not a key frame, `keyFrameWanted` asks the encoder
// for one (once per cut); a fragment is cut without a key frame only when
// the queued media outgrows the fragment by several seconds.
//
// At finish the file is completed in place: the last fragment is written, the
// chapter samples go into an mdat of their own, and a complete moov (sample
// tables pointing into the fragments' mdat payloads, co64 past 4 GiB, the
// chapter text track) is appended. Then the fragment structure is retired in
// steps that each leave a readable file:
//   1. the 16-byte 'free' atom written right after ftyp is widened (one
//      8-byte write) to cover the first moov and every fragment: readers now
//      see ftyp, free, mdat (chapters), moov, a non-fragmented movie;
//   2. every moof is renamed 'free' and the first moov becomes zero padding
//      (inside that atom), so a movie without samples holds headers only;
//   3. the 'free' atom is narrowed back to 16 bytes, leaving a standard
//      movie: ftyp, free..., mdat, free, mdat, ..., mdat, moov.
// Until step 1 the file reads as the fragmented movie (the second moov is
// ignored by readers as a duplicate).
//
// The sample tables of the final moov are gathered while recording, a few
// bytes per sample (SampleTableBuilder.h); given an index spill file, all but
// the blocks being filled wait in that file, so memory stays flat however
// long the recording runs. A cut-off file does not need them: its fragments
// hold their own tables. Should the spill file not read back at finish, the
// finish fails and the file keeps its complete fragments.
//
// Plain mode (no fragment interval): ftyp, one mdat with a 64-bit size that
// grows as chunks are written, moov at the end.
//
// Times: each sample carries its media decode time in the track's timescale
// (not negative). A track's movie time is its media time minus its media
// offset (the part an edit list skips: encoder delay, B-frame reordering).
// Samples of a track arrive in decode order. Timed-metadata samples keep
// their own durations: the muxer fills the time between them (and before
// the first) with empty samples.
//
// Not thread-safe: one thread (the writer's I/O thread) drives it.

#include "media/ByteSink.h"
#include "media/EncodedPacket.h"
#include "media/MovieAtoms.h"
#include "media/SampleTableBuilder.h"
#include "media/SpillFile.h"
#include "media/TrackFormats.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace tolvek::media {

struct MuxSample {
    std::shared_ptr<const EncodedPacket> packet;  // bytes of an encoded sample, shared, or
    std::vector<uint8_t> bytes;                   // bytes owned by the sample
    int64_t decodeTime = 0;                       // media time, track timescale
    int64_t compositionOffset = 0;                // presentation minus decode, not negative
    int64_t duration = 0;                         // track timescale; 0 when unknown
    bool sync = true;
    uint32_t frames = 1;  // audio frames of an LPCM sample

    std::span<const uint8_t> data() const {
        return packet ? std::span<const uint8_t>(packet->data) : std::span<const uint8_t>(bytes);
    }
};

struct MuxTrackConfig {
    atoms::TrackFormat format;
    uint32_t timescale = 1000;
    bool enabled = true;
};

struct MuxOptions {
    double fragmentIntervalSeconds = 10.0;    // 0 or less: plain mode
    // The end of the first fragment; 0 or less, or not below the interval:
    // the first fragment is as long as the others.
    double firstFragmentSeconds = 2.0;
    // Called on the muxer's thread when a cut is due and the primary track's
    // sample is not a key frame; once per cut.
    std::function<void()> keyFrameWanted;
    double chunkSeconds = 0.5;                // interleaving step
    uint64_t maxFragmentBytes = 96ull << 20;  // a fragment is cut early past this
    // Zero bytes reserved ahead of the media: a 'free' atom after ftyp, or in
    // plain mode the start of the mdat (sparse in a file).
    uint64_t reservedBytes = 0;
    // Crash-safety tests: finish stops after this many of its steps
    // (0: after the moov, 1-3: after the retirement steps above).
    int finishStepLimit = 3;
    // The movie's creation time in seconds since 1970-01-01 UTC; 0: when the
    // muxer is made (the recording's start).
    int64_t creationTimeUnixSeconds = 0;
    // Holds the sample tables' full blocks until finish (see above); null:
    // they stay in memory.
    std::shared_ptr<SpillFile> indexSpill;
};

class MovieMuxer {
public:
    MovieMuxer(std::unique_ptr<ByteSink> sink, MuxOptions options);
    ~MovieMuxer();

    // Before `start`.
    int addTrack(const MuxTrackConfig& config);
    void setMetadata(std::vector<MetadataItem> items);

    // Until the first fragment is written: false afterwards.
    bool canChangeTrackSetup() const { return moofOffsets_.empty(); }
    bool setTrackMediaOffset(int track, int64_t offset);
    bool setTrackFormat(int track, const atoms::TrackFormat& format);
    int64_t trackMediaOffset(int track) const;

    // Writes and syncs the header: ftyp, the reserve and the first moov.
    // False on a sink error.
    bool start();
    // Queues a sample; writes a fragment when one is due. A sample whose
    // decode time does not increase is dropped (counted). False only on a
    // sink error.
    bool append(int track, MuxSample sample);
    // Completes the movie (see above). `endSeconds` (movie time, 0 or less
    // when unknown) gives the last video sample its length and the movie at
    // least that duration. Chapters are text samples on movie time; they are
    // written only when a video track exists. False on a sink error.
    bool finish(double endSeconds, const std::vector<TextSample>& chapters);

    int64_t droppedSampleCount() const { return dropped_; }
    int fragmentCount() const { return static_cast<int>(moofOffsets_.size()); }
    bool ok() const { return error_.isEmpty() && sink_->ok(); }
    QString errorText() const { return error_.isEmpty() ? sink_->errorText() : error_; }
    ByteSink& sink() { return *sink_; }

private:
    struct Track {
        MuxTrackConfig config;
        int64_t mediaOffset = 0;
        std::deque<MuxSample> pending;
        uint64_t pendingBytes = 0;
        SampleTableBuilder table;  // what the final index needs, compact
        int64_t lastDecodeTime = -1;
        int64_t lastEnd = 0;
        int64_t lastDelta = 0;
    };
    struct Chunk {
        int track = 0;
        long window = 0;
        std::vector<MuxSample> samples;
        std::vector<int64_t> durations;
    };

    bool plain() const { return options_.fragmentIntervalSeconds <= 0; }
    double movieSeconds(const Track& t, int64_t decodeTime) const;
    int primaryTrack() const;
    // Queues a checked sample for the next fragment (cutting one first when due).
    bool queueSample(int track, MuxSample sample);
    bool cutIfDue(int track, const MuxSample& sample);
    // The movie time at which the current fragment is due to end.
    double nextCutSeconds() const;
    // Cuts the file back to `offset` after a failed write; false.
    bool failedWriteFrom(uint64_t offset);
    bool writeFragment(double cutSeconds, bool final, double endSeconds);
    bool writeInitMoov();
    // Turns the first moov into zero padding ('free' of zeros).
    void blankInitMoov();
    // The track's id, enabled flag, format and media timescale; no samples, no edits.
    atoms::TrackBox trackBoxHeader(int index) const;
    atoms::TrackBox trackBoxForInit(int index) const;
    atoms::TrackBox finishedTrackBox(int index, double endSeconds) const;
    int64_t lastSampleDuration(const Track& t, const MuxSample& s, bool final, double endSeconds) const;
    bool fail(const QString& text);

    std::unique_ptr<ByteSink> sink_;
    MuxOptions options_;
    std::vector<Track> tracks_;
    std::vector<MetadataItem> metadata_;
    bool started_ = false;
    bool initWritten_ = false;
    bool initStale_ = false;  // the setup changed since the first moov was written
    uint64_t initMoovOffset_ = 0;
    uint64_t initMoovSize_ = 0;
    uint64_t plainMdatOffset_ = 0;
    uint64_t skipBoxOffset_ = 0;
    std::vector<uint64_t> moofOffsets_;
    double fragmentStartSeconds_ = 0;
    bool keyFrameAsked_ = false;  // for the cut now due
    uint32_t sequence_ = 0;
    int64_t dropped_ = 0;
    QString error_;
    // The movie's creation time (QuickTime seconds).
    uint64_t creationTime_ = 0;
};

}  // namespace tolvek::media
