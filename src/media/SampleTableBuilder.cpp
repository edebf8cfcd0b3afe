/*
 * Keeps one track's sample tables as packed byte streams while samples arrive, then expands them
 * into plain tables. Each sample is held open until the next one arrives, because only then is its
 * duration known; addChunk then assigns the samples gathered so far to a chunk. Numbers are stored
 * as changes from the one before, either directly or as runs, so a stream can only be decoded
 * front to back from a running total of zero. tables() does that decoding and adds the still open
 * last sample without altering the builder.
 */
#include "SampleTableBuilder.h"

#include <algorithm>

namespace tolvek::media {

// A spilled block keeps its entry, with null bytes and its file offset, so a reader still finds it
// by index. Only the last block is ever offered to the file; one that was refused stays in memory
// for good.
void PackedBytes::addBlock() {
    std::unique_ptr<uint8_t[]> fresh;
    if (spill_ && !blocks_.empty()) {
        // The full block goes to the spill file; its memory takes the next bytes.
        Block& full = blocks_.back();
        if (const auto offset = spill_->append({full.bytes.get(), kBlockBytes})) {
            full.spillOffset = *offset;
            fresh = std::move(full.bytes);
        }
    }
    if (!fresh) fresh = std::make_unique<uint8_t[]>(kBlockBytes);
    blocks_.push_back(Block{std::move(fresh), 0});
}

void PackedBytes::put(uint8_t byte) {
    // Also true at size 0 with no blocks, so an unused stream allocates nothing.
    if (size_ == blocks_.size() * kBlockBytes) addBlock();
    blocks_.back().bytes[size_ % kBlockBytes] = byte;
    ++size_;
}

// Seven bits a byte, lowest first, the high bit set while more follow: 300 becomes 0xAC 0x02. Zero
// still takes one byte.
void PackedBytes::putVarint(uint64_t value) {
    while (value >= 0x80) {
        put(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    put(static_cast<uint8_t>(value));
}

size_t PackedBytes::capacityBytes() const {
    size_t held = 0;
    for (const Block& block : blocks_)
        if (block.bytes) held += kBlockBytes;
    return held + blocks_.capacity() * sizeof(Block);
}

// The block is looked up only when the position crosses into another one; the SIZE_MAX start
// forces the first lookup. Do not append while a reader is in use: spilling hands the block's
// memory to new bytes under block_.
uint8_t PackedBytes::Reader::next() {
    const size_t index = position_ / kBlockBytes;
    if (index != blockIndex_) {
        const Block& block = bytes_.blocks_[index];
        if (block.bytes) {
            block_ = block.bytes.get();
        } else {
            if (!readBack_) readBack_ = std::make_unique<uint8_t[]>(kBlockBytes);
            bytes_.spill_->read(block.spillOffset, {readBack_.get(), kBlockBytes});
            block_ = readBack_.get();
        }
        blockIndex_ = index;
    }
    return block_[position_++ % kBlockBytes];
}

uint64_t PackedBytes::Reader::varint() {
    uint64_t value = 0;
    // Ten bytes at most: nine carry 63 bits and the tenth the last one.
    for (int shift = 0; position_ < bytes_.size_ && shift < 64; shift += 7) {
        const uint8_t byte = next();
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) break;
    }
    return value;
}

// The newest run stays outside the bytes until a different value closes it. Pushing 10, 10, 12 one
// at a time writes count 2 and change +10, and leaves 1 × 12 open for forEach to report last.
void PackedRuns::push(uint64_t count, int64_t value) {
    if (count == 0) return;
    if (openCount_ > 0 && value == openValue_) {
        openCount_ += count;
        return;
    }
    if (openCount_ > 0) {
        bytes_.putVarint(openCount_);
        bytes_.putSigned(openValue_ - lastClosedValue_);
        lastClosedValue_ = openValue_;
        ++runs_;
    }
    openCount_ = count;
    openValue_ = value;
}

SampleTableBuilder::SampleTableBuilder(uint32_t lpcmBytesPerFrame, SpillFile* spill)
    : lpcmBytesPerFrame_(lpcmBytesPerFrame),
      sizes_(spill),
      timeToSample_(spill),
      compositionOffsets_(spill),
      syncSamples_(spill),
      chunkOffsets_(spill),
      samplesPerChunk_(spill) {}

void SampleTableBuilder::addSample(uint32_t size, uint32_t frames, int64_t decodeTime, int64_t duration,
                                   int32_t compositionOffset, bool sync) {
    if (hasPrevious_) {
        // Must run before the fields below are overwritten, since it reads the previous packet's
        // frame count.
        closePrevious(decodeTime - previousDecodeTime_);
    } else {
        firstDecodeTime_ = decodeTime;
    }
    hasPrevious_ = true;
    previousDecodeTime_ = decodeTime;
    previousDuration_ = duration;
    // At least 1, so that frames - 1 in closePrevious cannot wrap.
    previousFrames_ = std::max<uint32_t>(frames, 1);
    ++stored_;

    if (lpcmBytesPerFrame_ > 0) {
        chunkSamples_ += previousFrames_;
        return;
    }
    ++chunkSamples_;
    // Sizes of neighbouring samples are close: the change takes a byte or two.
    sizes_.putSigned(static_cast<int64_t>(size) - previousSize_);
    previousSize_ = size;
    compositionOffsets_.push(1, compositionOffset);
    anyCompositionOffset_ = anyCompositionOffset_ || compositionOffset != 0;
    if (allSync_ && sync) {
        ++syncCount_;
    } else {
        // The first non-sync sample turns the bare count into a list. For sync, sync, non-sync,
        // sync the stream gets 1, 1 and then 4 - 2 = 2.
        if (allSync_) {
            allSync_ = false;
            for (uint64_t k = 1; k <= syncCount_; ++k) syncSamples_.putVarint(1);
            lastSyncSample_ = syncCount_;
        }
        if (sync) {
            syncSamples_.putVarint(stored_ - lastSyncSample_);
            lastSyncSample_ = stored_;
        }
    }
}

void SampleTableBuilder::closePrevious(int64_t delta) {
    if (lpcmBytesPerFrame_ > 0) {
        // The packet's frames are 1 unit each; the last takes the rest of
        // the distance to the next packet.
        const uint32_t frames = previousFrames_;
        // A packet of 1024 frames with the next one 1030 units on gives 1023 × 1 and 1 × 7. If the
        // next starts early, at 1000, the last frame still gets 1 and the packet covers 1024.
        const uint32_t lastDelta = static_cast<uint32_t>(std::max<int64_t>(1, delta - (frames - 1)));
        timeToSample_.push(frames - 1, 1);
        timeToSample_.push(1, lastDelta);
        tableSamples_ += frames;
        mediaDuration_ += frames - 1 + lastDelta;
        return;
    }
    // Equal or backward decode times count as 1, so the media duration can exceed the span of the
    // decode times.
    const uint32_t d = static_cast<uint32_t>(std::max<int64_t>(1, delta));
    timeToSample_.push(1, d);
    ++tableSamples_;
    mediaDuration_ += d;
}

void SampleTableBuilder::addChunk(uint64_t offset) {
    // An offset below the previous one wraps here, and the unsigned sum in tables() wraps back to
    // it.
    chunkOffsets_.putVarint(offset - lastChunkOffset_);
    lastChunkOffset_ = offset;
    samplesPerChunk_.push(1, chunkSamples_);
    chunkSamples_ = 0;
    ++chunkCount_;
}

atoms::SampleTables SampleTableBuilder::tables(uint64_t* mediaDuration) const {
    // The last sample closed with its own length (an LPCM packet: its frames).
    SampleTableBuilder last = SampleTableBuilder(lpcmBytesPerFrame_);
    // A scratch builder closes the last sample, so this one stays as it was and can take more
    // samples afterwards.
    last.hasPrevious_ = hasPrevious_;
    last.previousFrames_ = previousFrames_;
    atoms::SampleTables tables;
    uint64_t duration = mediaDuration_;
    uint64_t sampleCount = tableSamples_;
    std::vector<std::pair<uint64_t, int64_t>> tailRuns;
    if (hasPrevious_) {
        last.closePrevious(lpcmBytesPerFrame_ > 0 ? static_cast<int64_t>(previousFrames_) : previousDuration_);
        duration += last.mediaDuration_;
        sampleCount += last.tableSamples_;
        last.timeToSample_.forEach([&](uint64_t count, int64_t value) { tailRuns.emplace_back(count, value); });
    }
    // Joins the tail to the last stored run when the values match: 3 × 10 followed by 1 × 10
    // becomes 4 × 10.
    auto pushRun = [&](uint64_t count, int64_t value) {
        if (count == 0) return;
        if (!tables.timeToSample.empty() && tables.timeToSample.back().second == static_cast<uint32_t>(value))
            tables.timeToSample.back().first += static_cast<uint32_t>(count);
        else
            tables.timeToSample.emplace_back(static_cast<uint32_t>(count), static_cast<uint32_t>(value));
    };
    timeToSample_.forEach(pushRun);
    for (const auto& [count, value] : tailRuns) pushRun(count, value);

    if (lpcmBytesPerFrame_ > 0) {
        tables.constantSampleSize = lpcmBytesPerFrame_;
    } else {
        tables.sampleSizes.reserve(stored_);
        PackedBytes::Reader reader(sizes_);
        int64_t size = 0;
        while (!reader.atEnd()) {
            size += reader.signedVarint();
            tables.sampleSizes.push_back(static_cast<uint32_t>(size));
        }
        if (anyCompositionOffset_)
            compositionOffsets_.forEach([&](uint64_t count, int64_t value) {
                tables.compositionOffsets.emplace_back(static_cast<uint32_t>(count), static_cast<int32_t>(value));
            });
        // Left unset when every sample is sync; a track without any sync sample gets an empty list
        // instead.
        if (!allSync_) {
            std::vector<uint32_t> samples;
            PackedBytes::Reader sync(syncSamples_);
            uint64_t sample = 0;
            while (!sync.atEnd()) {
                sample += sync.varint();
                samples.push_back(static_cast<uint32_t>(sample));
            }
            tables.syncSamples = std::move(samples);
        }
    }
    tables.sampleCount = sampleCount;

    // One entry per run, naming its first chunk, counted from 1: chunks of 5, 5 and 3 samples give
    // {1, 5} and {3, 3}. Samples added since the last addChunk are in no entry, though sampleCount
    // includes them.
    uint32_t chunk = 1;
    samplesPerChunk_.forEach([&](uint64_t count, int64_t perChunk) {
        tables.sampleToChunk.push_back({chunk, static_cast<uint32_t>(perChunk)});
        chunk += static_cast<uint32_t>(count);
    });
    tables.chunkOffsets.reserve(chunkCount_);
    PackedBytes::Reader offsets(chunkOffsets_);
    uint64_t offset = 0;
    while (!offsets.atEnd()) {
        offset += offsets.varint();
        tables.chunkOffsets.push_back(offset);
    }
    if (mediaDuration) *mediaDuration = duration;
    return tables;
}

size_t SampleTableBuilder::capacityBytes() const {
    return sizeof(*this) + sizes_.capacityBytes() + timeToSample_.capacityBytes() +
           compositionOffsets_.capacityBytes() + syncSamples_.capacityBytes() + chunkOffsets_.capacityBytes() +
           samplesPerChunk_.capacityBytes();
}

}  // namespace tolvek::media
