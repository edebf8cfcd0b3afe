#pragma once
// QuickTime movie atoms, one function per atom, over a ByteSink.
//
// Every writer appends its atom at the sink's position, back-patches the
// atom's size and returns it. The structures below hold exactly what the
// atoms carry; the muxer fills them. Pure byte production: no file system,
// no clock.

#include "media/ByteSink.h"
#include "media/EncodedPacket.h"
#include "media/TrackFormats.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvek::media::atoms {

enum class TrackKind : uint8_t { video, audio, lpcm, metadata, text };

// What the sample description of a track needs.
struct TrackFormat {
    TrackKind kind = TrackKind::video;
    CodecKind codec = CodecKind::h264;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    uint32_t averageBitRate = 0;
    std::vector<uint8_t> codecConfig;    // avcC / hvcC payload, AudioSpecificConfig
    MetadataFormatDescription metadata;  // keys of a 'mebx' track
    TextFormatDescription text;          // description of a 'text' track
};

struct MovieHeader {
    uint32_t timescale = 1000;
    uint64_t duration = 0;
    uint32_t nextTrackId = 1;
    // Creation and modification time of the movie and of each of its tracks
    // and media: seconds since 1904-01-01 00:00 UTC (0: unknown).
    uint64_t creationTime = 0;
};

// Seconds since 1904-01-01 00:00 UTC of a time in seconds since 1970.
constexpr uint64_t quickTimeSeconds(int64_t unixSeconds) {
    constexpr int64_t kFrom1904To1970 = 2082844800;
    return unixSeconds + kFrom1904To1970 < 0 ? 0 : static_cast<uint64_t>(unixSeconds + kFrom1904To1970);
}

struct TrackHeader {
    uint32_t trackId = 1;
    uint64_t duration = 0;  // movie timescale
    bool enabled = true;
};

struct EditEntry {
    uint64_t segmentDuration = 0;  // movie timescale
    int64_t mediaTime = 0;         // media timescale; -1 for an empty edit
};

struct StscEntry {
    uint32_t firstChunk = 1;
    uint32_t samplesPerChunk = 0;
};

// The sample tables of a finished track.
struct SampleTables {
    std::vector<std::pair<uint32_t, uint32_t>> timeToSample;       // (count, delta)
    std::vector<std::pair<uint32_t, int32_t>> compositionOffsets;  // (count, offset); empty: none
    std::optional<std::vector<uint32_t>> syncSamples;              // 1-based; nullopt: every sample
    std::vector<StscEntry> sampleToChunk;
    uint32_t constantSampleSize = 0;  // 0: `sampleSizes` holds them
    std::vector<uint32_t> sampleSizes;
    uint64_t sampleCount = 0;
    std::vector<uint64_t> chunkOffsets;
};

struct TrackBox {
    TrackHeader header;
    TrackFormat format;
    uint32_t mediaTimescale = 1000;
    uint64_t mediaDuration = 0;
    std::vector<EditEntry> edits;
    std::vector<uint32_t> chapterTrackIds;  // 'tref' 'chap'
    SampleTables tables;
};

struct MovieBox {
    MovieHeader header;
    std::vector<TrackBox> tracks;
    bool fragmented = false;  // adds 'mvex' with one 'trex' per track
    std::vector<MetadataItem> metadata;
};

// Movie fragments.
struct TrunEntry {
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
    uint32_t compositionOffset = 0;
};

struct TrackRun {
    std::vector<TrunEntry> samples;
    bool perSampleFlags = false;
    bool compositionOffsets = false;
};

struct TrackFragment {
    uint32_t trackId = 1;
    uint64_t baseMediaDecodeTime = 0;
    std::optional<uint32_t> defaultSampleFlags;
    std::vector<TrackRun> runs;
};

inline constexpr uint32_t kSyncSampleFlags = 0x02000000;     // depends on no other sample
inline constexpr uint32_t kNonSyncSampleFlags = 0x01010000;  // depends on others, not a sync sample

uint64_t writeFtyp(ByteSink& sink);
uint64_t writeFree(ByteSink& sink, uint64_t totalBytes);  // a 'free' atom of that total size (at least 8)
// The header of an 'mdat' holding `payloadBytes`; 16 bytes with a 64-bit
// size when the atom would not fit 32 bits, else 8. Returns the header size.
uint64_t writeMdatHeader(ByteSink& sink, uint64_t payloadBytes);

uint64_t writeMoov(ByteSink& sink, const MovieBox& movie);
uint64_t writeMvhd(ByteSink& sink, const MovieHeader& header);
// Tracks and media carry the movie's creation time.
uint64_t writeTrak(ByteSink& sink, const TrackBox& track, const MovieHeader& movie);
uint64_t writeTkhd(ByteSink& sink, const TrackBox& track, uint64_t creationTime = 0);
uint64_t writeTref(ByteSink& sink, const std::vector<uint32_t>& chapterTrackIds);
uint64_t writeEdts(ByteSink& sink, const std::vector<EditEntry>& edits);
uint64_t writeMdia(ByteSink& sink, const TrackBox& track, uint64_t creationTime = 0);
uint64_t writeMdhd(ByteSink& sink, uint32_t timescale, uint64_t duration, uint64_t creationTime = 0);
uint64_t writeHdlr(ByteSink& sink, std::string_view componentType, std::string_view subtype, std::string_view name);
uint64_t writeMinf(ByteSink& sink, const TrackBox& track);
uint64_t writeVmhd(ByteSink& sink);
uint64_t writeSmhd(ByteSink& sink);
uint64_t writeNmhd(ByteSink& sink);
uint64_t writeGmhd(ByteSink& sink);
uint64_t writeDinf(ByteSink& sink);
uint64_t writeStbl(ByteSink& sink, const TrackBox& track);
uint64_t writeStsd(ByteSink& sink, const TrackFormat& format);
uint64_t writeVisualSampleEntry(ByteSink& sink, const TrackFormat& format);
uint64_t writeMp4aSampleEntry(ByteSink& sink, const TrackFormat& format);
uint64_t writeEsds(ByteSink& sink, const TrackFormat& format);
uint64_t writeSowtSampleEntry(ByteSink& sink, const TrackFormat& format);
uint64_t writeMebxSampleEntry(ByteSink& sink, const MetadataFormatDescription& description);
uint64_t writeMetadataKeyTable(ByteSink& sink, const MetadataFormatDescription& description);
uint64_t writeStts(ByteSink& sink, const SampleTables& tables);
uint64_t writeCtts(ByteSink& sink, const SampleTables& tables);
uint64_t writeStss(ByteSink& sink, const std::vector<uint32_t>& syncSamples);
uint64_t writeStsc(ByteSink& sink, const SampleTables& tables);
uint64_t writeStsz(ByteSink& sink, const SampleTables& tables);
uint64_t writeChunkOffsets(ByteSink& sink, const SampleTables& tables);  // 'stco', or 'co64' past 4 GiB
uint64_t writeMvex(ByteSink& sink, const std::vector<TrackBox>& tracks);
uint64_t writeTrex(ByteSink& sink, uint32_t trackId);
// File-level metadata: 'meta' with an 'mdta' handler, 'keys' and 'ilst'.
// Items outside the "mdta" key space are skipped.
uint64_t writeMeta(ByteSink& sink, const std::vector<MetadataItem>& items);
uint64_t writeKeys(ByteSink& sink, const std::vector<std::string>& keys);
uint64_t writeIlst(ByteSink& sink, const std::vector<QByteArray>& values);

// One timed-metadata sample: an item atom per item (size, local key id, value).
// Items whose identifier is not in the description are left out; returns the
// number of items written.
int writeMetadataSample(ByteSink& sink, const MetadataFormatDescription& description,
                        const std::vector<MetadataItem>& items);

// 'moof' with 'mfhd' and one 'traf' per fragment. Returns the positions
// (absolute in the sink) of the data-offset field of every 'trun', in the
// order of the fragments and their runs; the caller patches them once the
// layout of the following 'mdat' is known.
std::vector<uint64_t> writeMoof(ByteSink& sink, uint32_t sequenceNumber, const std::vector<TrackFragment>& fragments,
                                uint64_t* boxSize = nullptr);
uint64_t writeTraf(ByteSink& sink, const TrackFragment& fragment, std::vector<uint64_t>& dataOffsetFields);
uint64_t writeTrun(ByteSink& sink, const TrackRun& run, std::vector<uint64_t>& dataOffsetFields);

}  // namespace tolvek::media::atoms
