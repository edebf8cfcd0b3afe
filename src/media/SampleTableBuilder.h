#pragma once
// The sample tables of one track, gathered while it records and handed to
// the final index at finish.
//
// A recording runs for hours, so the bookkeeping is kept to a few bytes per
// sample: sizes as variable-length changes from the sample before, durations, composition offsets
// and samples per chunk as runs (a value is stored only where it changes),
// chunk offsets as the distance from the previous chunk, sync samples as a
// list (as changes) only once a sample that is not one appears. Everything
// sits in fixed-size blocks, so growing never copies what is there.
//
// Given a spill file, a block that fills up is written there and only the
// one being filled stays in memory, so a recording's memory does not grow
// with its length; the blocks are read back when the tables are built at
// finish. A block the file refuses (the disk is full) stays in memory.
//
// Samples arrive in decode order, each chunk after its samples. A sample's
// duration is the distance to the next sample's decode time; the last one
// keeps its own. LPCM tracks count one sample per audio frame, as
// uncompressed sound is stored: their packets become runs of 1-unit frames.

#include "media/MovieAtoms.h"
#include "media/SpillFile.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tolvek::media {

// Bytes appended in blocks that never move; read back front to back.
// With a spill file, full blocks live there (see above).
class PackedBytes {
public:
    explicit PackedBytes(SpillFile* spill = nullptr) : spill_(spill) {}
    PackedBytes(const PackedBytes&) = delete;
    PackedBytes& operator=(const PackedBytes&) = delete;
    PackedBytes(PackedBytes&&) noexcept = default;
    PackedBytes& operator=(PackedBytes&&) noexcept = default;
    void putVarint(uint64_t value);
    void putSigned(int64_t value) {
        putVarint((static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
    }
    size_t size() const { return size_; }
    // Bytes held in memory, the blocks' spare room included.
    size_t capacityBytes() const;

    class Reader {
    public:
        explicit Reader(const PackedBytes& bytes) : bytes_(bytes) {}
        bool atEnd() const { return position_ >= bytes_.size_; }
        uint64_t varint();
        int64_t signedVarint() {
            const uint64_t v = varint();
            return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
        }

    private:
        uint8_t next();

        const PackedBytes& bytes_;
        size_t position_ = 0;
        const uint8_t* block_ = nullptr;  // the block `position_` lies in
        size_t blockIndex_ = SIZE_MAX;
        std::unique_ptr<uint8_t[]> readBack_;  // a spilled block, read back
    };

private:
    static constexpr size_t kBlockBytes = 4096;
    struct Block {
        std::unique_ptr<uint8_t[]> bytes;  // null once in the spill file
        uint64_t spillOffset = 0;
    };
    void put(uint8_t byte);
    void addBlock();

    SpillFile* spill_ = nullptr;
    std::vector<Block> blocks_;
    size_t size_ = 0;
};

// Runs of (count, value), packed: each closed run is its count and the
// change of its value from the run before.
class PackedRuns {
public:
    explicit PackedRuns(SpillFile* spill = nullptr) : bytes_(spill) {}
    void push(uint64_t count, int64_t value);
    bool empty() const { return runs_ == 0 && openCount_ == 0; }
    template <typename Fn>
    void forEach(Fn&& fn) const {
        PackedBytes::Reader reader(bytes_);
        int64_t value = 0;
        while (!reader.atEnd()) {
            const uint64_t count = reader.varint();
            value += reader.signedVarint();
            fn(count, value);
        }
        if (openCount_ > 0) fn(openCount_, openValue_);
    }
    size_t capacityBytes() const { return bytes_.capacityBytes(); }

private:
    PackedBytes bytes_;
    uint64_t runs_ = 0;
    uint64_t openCount_ = 0;
    int64_t openValue_ = 0;
    int64_t lastClosedValue_ = 0;
};

class SampleTableBuilder {
public:
    // `lpcmBytesPerFrame` > 0: an LPCM track of that constant sample size.
    // `spill`, when given, outlives the builder and holds its full blocks.
    explicit SampleTableBuilder(uint32_t lpcmBytesPerFrame = 0, SpillFile* spill = nullptr);

    // `frames`: audio frames of an LPCM packet (1 otherwise); `duration`
    // counts only for the last sample.
    void addSample(uint32_t size, uint32_t frames, int64_t decodeTime, int64_t duration, int32_t compositionOffset,
                   bool sync);
    // The chunk that holds the samples added since the previous chunk.
    void addChunk(uint64_t offset);

    // Packets (LPCM) or samples added.
    uint64_t storedSampleCount() const { return stored_; }
    int64_t firstDecodeTime() const { return firstDecodeTime_; }

    // The tables of everything added, and the media duration they cover.
    // Blocks that cannot be read back from the spill file read as zeros; the
    // file tells (`SpillFile::readFailed`).
    atoms::SampleTables tables(uint64_t* mediaDuration) const;

    // Bytes held in memory for the tables, spare room included.
    size_t capacityBytes() const;

private:
    void closePrevious(int64_t delta);

    uint32_t lpcmBytesPerFrame_;
    uint64_t stored_ = 0;
    int64_t firstDecodeTime_ = 0;
    // The last sample waits for the next one to know its duration.
    bool hasPrevious_ = false;
    int64_t previousDecodeTime_ = 0;
    int64_t previousDuration_ = 0;
    uint32_t previousFrames_ = 1;

    PackedBytes sizes_;  // change from the previous sample's size
    int64_t previousSize_ = 0;
    PackedRuns timeToSample_;
    PackedRuns compositionOffsets_;
    bool anyCompositionOffset_ = false;
    uint64_t syncCount_ = 0;   // leading samples, all sync
    bool allSync_ = true;      // until the first sample that is not
    PackedBytes syncSamples_;  // 1-based, as changes, once one is not
    uint64_t lastSyncSample_ = 0;
    uint64_t tableSamples_ = 0;   // samples in the tables (LPCM: frames)
    uint64_t mediaDuration_ = 0;  // of the closed samples

    uint32_t chunkSamples_ = 0;  // samples (LPCM: frames) since the last chunk
    uint64_t chunkCount_ = 0;
    uint64_t lastChunkOffset_ = 0;
    PackedBytes chunkOffsets_;
    PackedRuns samplesPerChunk_;  // (chunks, samples per chunk)
};

}  // namespace tolvek::media
