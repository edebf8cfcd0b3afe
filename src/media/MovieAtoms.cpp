/*
 * Serialises the boxes of a QuickTime movie into a ByteSink, whose byte order is simply the order
 * of the calls. A typical writer opens a box, writes its fields and children, then closes it with
 * the start position it was given, because the size is known only at the end. writeMoov walks a
 * MovieBox from the movie header through the tracks down to their sample tables. writeMoof does
 * the same for a fragment and hands back the positions of fields that can be filled only once the
 * fragment's size is known.
 */
#include "MovieAtoms.h"

#include <limits>

namespace tolvek::media::atoms {

namespace {

// The limit for the compact 32-bit forms. Writers compare against it before opening a box, since
// the wide form changes the box's version, type or header length.
constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();

void writeMatrix(ByteSink& sink) {
    // Unity matrix: a, b, u / c, d, v / x, y, w (16.16 and 2.30 fixed point).
    const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : m) sink.u32(v);
}

bool isVideo(const TrackFormat& f) { return f.kind == TrackKind::video; }
bool isSound(const TrackFormat& f) { return f.kind == TrackKind::audio || f.kind == TrackKind::lpcm; }

}  // namespace

uint64_t writeFtyp(ByteSink& sink) {
    const uint64_t start = beginBox(sink, "ftyp");
    sink.fourcc("qt  ");   // major brand: QuickTime movie
    sink.u32(0x00000200);  // minor version
    sink.fourcc("qt  ");   // compatible brands
    return endBox(sink, start);
}

// Reserves exactly the requested space, header included, but no less than the 8 bytes a header
// takes: a request for 5 yields 8. The return value is the size really used, so positions that
// follow must be computed from it and not from the request.
uint64_t writeFree(ByteSink& sink, uint64_t totalBytes) {
    if (totalBytes < 8) totalBytes = 8;
    if (totalBytes <= kU32Max) {
        sink.u32(static_cast<uint32_t>(totalBytes));
        sink.fourcc("free");
        sink.skip(totalBytes - 8);
    } else {
        // A size word of 1 announces a 64-bit size after the type, which makes the header 16 bytes
        // instead of 8.
        sink.u32(1);
        sink.fourcc("free");
        sink.u64(totalBytes < 16 ? 16 : totalBytes);
        sink.skip(totalBytes - 16);
    }
    return totalBytes;
}

// Writes the header only; the payload is the caller's to write. The result is the header's length,
// which the caller needs to place sample data: payloads up to 4294967287 bytes take 8, one byte
// more takes 16 and moves the first sample by 8.
uint64_t writeMdatHeader(ByteSink& sink, uint64_t payloadBytes) {
    if (payloadBytes + 8 <= kU32Max) {
        sink.u32(static_cast<uint32_t>(payloadBytes + 8));
        sink.fourcc("mdat");
        return 8;
    }
    sink.u32(1);
    sink.fourcc("mdat");
    sink.u64(payloadBytes + 16);
    return 16;
}

// Tracks are written in vector order. The mvex box tells a reader that movie fragments may follow,
// so it appears for fragmented movies alone.
uint64_t writeMoov(ByteSink& sink, const MovieBox& movie) {
    const uint64_t start = beginBox(sink, "moov");
    writeMvhd(sink, movie.header);
    for (const TrackBox& track : movie.tracks) writeTrak(sink, track, movie.header);
    if (movie.fragmented) writeMvex(sink, movie.tracks);
    if (!movie.metadata.empty()) writeMeta(sink, movie.metadata);
    return endBox(sink, start);
}

uint64_t writeMvhd(ByteSink& sink, const MovieHeader& header) {
    // Either value being too large selects version 1, which widens both times and the duration
    // together; the timescale stays at 32 bits in both versions.
    const bool wide = header.duration > kU32Max || header.creationTime > kU32Max;
    const uint64_t start = beginFullBox(sink, "mvhd", wide ? 1 : 0, 0);
    if (wide) {
        sink.u64(header.creationTime);
        sink.u64(header.creationTime);  // modification time
        sink.u32(header.timescale);
        sink.u64(header.duration);
    } else {
        sink.u32(static_cast<uint32_t>(header.creationTime));
        sink.u32(static_cast<uint32_t>(header.creationTime));
        sink.u32(header.timescale);
        sink.u32(static_cast<uint32_t>(header.duration));
    }
    sink.u32(0x00010000);  // preferred rate 1.0
    sink.u16(0x0100);      // preferred volume 1.0
    sink.zeros(10);        // reserved
    writeMatrix(sink);
    sink.zeros(24);  // preview, poster, selection and current times
    sink.u32(header.nextTrackId);
    return endBox(sink, start);
}

// The references and edits are left out when empty, so a plain track holds just its header and
// media. The movie's creation time is passed down so that the movie, track and media headers
// agree.
uint64_t writeTrak(ByteSink& sink, const TrackBox& track, const MovieHeader& movie) {
    const uint64_t start = beginBox(sink, "trak");
    writeTkhd(sink, track, movie.creationTime);
    if (!track.chapterTrackIds.empty()) writeTref(sink, track.chapterTrackIds);
    if (!track.edits.empty()) writeEdts(sink, track.edits);
    writeMdia(sink, track, movie.creationTime);
    return endBox(sink, start);
}

uint64_t writeTkhd(ByteSink& sink, const TrackBox& track, uint64_t creationTime) {
    const bool wide = track.header.duration > kU32Max || creationTime > kU32Max;
    // Flags: enabled 0x1, in movie 0x2, in preview 0x4.
    const uint32_t flags = track.header.enabled ? 0x7 : 0x6;
    const uint64_t start = beginFullBox(sink, "tkhd", wide ? 1 : 0, flags);
    if (wide) {
        sink.u64(creationTime);
        sink.u64(creationTime);
        sink.u32(track.header.trackId);
        sink.u32(0);  // reserved
        sink.u64(track.header.duration);
    } else {
        sink.u32(static_cast<uint32_t>(creationTime));
        sink.u32(static_cast<uint32_t>(creationTime));
        sink.u32(track.header.trackId);
        sink.u32(0);
        sink.u32(static_cast<uint32_t>(track.header.duration));
    }
    sink.zeros(8);                                 // reserved
    sink.u16(0);                                   // layer
    sink.u16(0);                                   // alternate group
    sink.u16(isSound(track.format) ? 0x0100 : 0);  // volume
    sink.u16(0);                                   // reserved
    writeMatrix(sink);
    const bool visual = isVideo(track.format);
    // Width and height are 16.16 fixed point: 1920 is written as 0x07800000. Tracks without a
    // picture have zero here.
    sink.u32(visual ? static_cast<uint32_t>(track.format.width) << 16 : 0);
    sink.u32(visual ? static_cast<uint32_t>(track.format.height) << 16 : 0);
    return endBox(sink, start);
}

// Each id names a track that serves as a chapter list for the track holding this box, so the ids
// must match those in the other tracks' headers.
uint64_t writeTref(ByteSink& sink, const std::vector<uint32_t>& chapterTrackIds) {
    const uint64_t start = beginBox(sink, "tref");
    const uint64_t chap = beginBox(sink, "chap");
    for (uint32_t id : chapterTrackIds) sink.u32(id);
    endBox(sink, chap);
    return endBox(sink, start);
}

uint64_t writeEdts(ByteSink& sink, const std::vector<EditEntry>& edits) {
    bool wide = false;
    // The version covers the whole list, so one large entry widens them all. Media time is signed
    // and has the lower limit: 2147483648 needs version 1, while a negative value such as -1,
    // which marks an empty edit, still fits the 32-bit form.
    for (const EditEntry& e : edits)
        wide = wide || e.segmentDuration > kU32Max || e.mediaTime > std::numeric_limits<int32_t>::max();
    const uint64_t start = beginBox(sink, "edts");
    const uint64_t elst = beginFullBox(sink, "elst", wide ? 1 : 0, 0);
    sink.u32(static_cast<uint32_t>(edits.size()));
    for (const EditEntry& e : edits) {
        if (wide) {
            sink.u64(e.segmentDuration);
            sink.i64(e.mediaTime);
        } else {
            sink.u32(static_cast<uint32_t>(e.segmentDuration));
            sink.i32(static_cast<int32_t>(e.mediaTime));
        }
        sink.u32(0x00010000);  // media rate 1.0
    }
    endBox(sink, elst);
    return endBox(sink, start);
}

// Compressed and linear PCM audio share one handler; what tells them apart for a reader is the
// sample entry that writeStsd picks from the same kind.
uint64_t writeMdia(ByteSink& sink, const TrackBox& track, uint64_t creationTime) {
    const uint64_t start = beginBox(sink, "mdia");
    writeMdhd(sink, track.mediaTimescale, track.mediaDuration, creationTime);
    switch (track.format.kind) {
        case TrackKind::video:
            writeHdlr(sink, "mhlr", "vide", "VideoHandler");
            break;
        case TrackKind::audio:
        case TrackKind::lpcm:
            writeHdlr(sink, "mhlr", "soun", "SoundHandler");
            break;
        case TrackKind::metadata:
            writeHdlr(sink, "mhlr", "meta", "MetadataHandler");
            break;
        case TrackKind::text:
            writeHdlr(sink, "mhlr", "text", "TextHandler");
            break;
    }
    writeMinf(sink, track);
    return endBox(sink, start);
}

uint64_t writeMdhd(ByteSink& sink, uint32_t timescale, uint64_t duration, uint64_t creationTime) {
    // The duration counts media timescale units, so the limit depends on the track: at 48000 units
    // per second, 32 bits last a little under 24.9 hours.
    const bool wide = duration > kU32Max || creationTime > kU32Max;
    const uint64_t start = beginFullBox(sink, "mdhd", wide ? 1 : 0, 0);
    if (wide) {
        sink.u64(creationTime);
        sink.u64(creationTime);
        sink.u32(timescale);
        sink.u64(duration);
    } else {
        sink.u32(static_cast<uint32_t>(creationTime));
        sink.u32(static_cast<uint32_t>(creationTime));
        sink.u32(timescale);
        sink.u32(static_cast<uint32_t>(duration));
    }
    // Each letter takes five bits, counted from a = 1: u, n and d are 21, 14 and 4, and 21 * 1024
    // + 14 * 32 + 4 is 0x55C4.
    sink.u16(0x55C4);  // language "und" (packed ISO 639-2)
    sink.u16(0);       // quality
    return endBox(sink, start);
}

uint64_t writeHdlr(ByteSink& sink, std::string_view componentType, std::string_view subtype, std::string_view name) {
    const uint64_t start = beginFullBox(sink, "hdlr", 0, 0);
    // writeMeta passes an empty component type, which becomes a zero word so that the subtype
    // stays at its fixed offset.
    if (componentType.empty())
        sink.u32(0);
    else
        sink.fourcc(componentType);
    sink.fourcc(subtype);
    sink.zeros(12);  // manufacturer, flags, flags mask
    // Component name as a counted string.
    sink.u8(static_cast<uint8_t>(name.size()));
    sink.text(name);
    return endBox(sink, start);
}

// The first child is the media header that suits the track kind. The data handler, data reference
// and sample table follow in the same order for every kind.
uint64_t writeMinf(ByteSink& sink, const TrackBox& track) {
    const uint64_t start = beginBox(sink, "minf");
    switch (track.format.kind) {
        case TrackKind::video:
            writeVmhd(sink);
            break;
        case TrackKind::audio:
        case TrackKind::lpcm:
            writeSmhd(sink);
            break;
        case TrackKind::metadata:
            writeNmhd(sink);
            break;
        case TrackKind::text:
            writeGmhd(sink);
            break;
    }
    writeHdlr(sink, "dhlr", "alis", "DataHandler");
    writeDinf(sink);
    writeStbl(sink, track);
    return endBox(sink, start);
}

uint64_t writeVmhd(ByteSink& sink) {
    // The version 0 video header carries flag 1 by definition, unlike the sound and null headers,
    // which use 0.
    const uint64_t start = beginFullBox(sink, "vmhd", 0, 1);
    sink.u16(0);  // graphics mode: copy
    sink.zeros(6);
    return endBox(sink, start);
}

uint64_t writeSmhd(ByteSink& sink) {
    const uint64_t start = beginFullBox(sink, "smhd", 0, 0);
    sink.u16(0);  // balance
    sink.u16(0);  // reserved
    return endBox(sink, start);
}

uint64_t writeNmhd(ByteSink& sink) {
    const uint64_t start = beginFullBox(sink, "nmhd", 0, 0);
    return endBox(sink, start);
}

uint64_t writeGmhd(ByteSink& sink) {
    const uint64_t start = beginBox(sink, "gmhd");
    const uint64_t gmin = beginFullBox(sink, "gmin", 0, 0);
    sink.u16(0x0040);  // graphics mode: dither copy
    sink.u16(0x8000);  // opcolor
    sink.u16(0x8000);
    sink.u16(0x8000);
    sink.u16(0);  // balance
    sink.u16(0);  // reserved
    endBox(sink, gmin);
    // Text media information: a 3x3 matrix (unity) behind a reserved word.
    const uint64_t text = beginBox(sink, "text");
    // These 36 bytes read as nine 32-bit words are the same matrix writeMatrix produces: 0x0001
    // joins the next two zero bytes to form 0x00010000, and the last 0x4000 joins the closing zero
    // to form 0x40000000. Changing the width of one field would shift the rest.
    sink.u16(0x0001);
    sink.u32(0);
    sink.u32(0);
    sink.u32(0);
    sink.u32(0x00000001);
    sink.u32(0);
    sink.u32(0);
    sink.u32(0);
    sink.u32(0x00004000);
    sink.u16(0);
    endBox(sink, text);
    return endBox(sink, start);
}

// The table has a single entry, which is why the sample entries below use data reference index 1.
// With the self-contained flag set, the entry needs no body.
uint64_t writeDinf(ByteSink& sink) {
    const uint64_t start = beginBox(sink, "dinf");
    const uint64_t dref = beginFullBox(sink, "dref", 0, 0);
    sink.u32(1);
    const uint64_t alis = beginFullBox(sink, "alis", 0, 1);  // flag 1: media in this file
    endBox(sink, alis);
    endBox(sink, dref);
    return endBox(sink, start);
}

// A missing ctts means that samples are shown at their decode times. A missing stss means that
// every sample is a sync sample, which differs from a list that is present but empty: that one is
// written and says that none is.
uint64_t writeStbl(ByteSink& sink, const TrackBox& track) {
    const uint64_t start = beginBox(sink, "stbl");
    writeStsd(sink, track.format);
    writeStts(sink, track.tables);
    if (!track.tables.compositionOffsets.empty()) writeCtts(sink, track.tables);
    if (track.tables.syncSamples) writeStss(sink, *track.tables.syncSamples);
    writeStsc(sink, track.tables);
    writeStsz(sink, track.tables);
    writeChunkOffsets(sink, track.tables);
    return endBox(sink, start);
}

uint64_t writeStsd(ByteSink& sink, const TrackFormat& format) {
    const uint64_t start = beginFullBox(sink, "stsd", 0, 0);
    sink.u32(1);
    switch (format.kind) {
        case TrackKind::video:
            writeVisualSampleEntry(sink, format);
            break;
        case TrackKind::audio:
            writeMp4aSampleEntry(sink, format);
            break;
        case TrackKind::lpcm:
            writeSowtSampleEntry(sink, format);
            break;
        case TrackKind::metadata:
            writeMebxSampleEntry(sink, format.metadata);
            break;
        case TrackKind::text:
            // The text description goes out without a box around it, so these bytes must already
            // form a complete sample entry with its own size and type.
            sink.bytes(format.text.sampleDescription);
            break;
    }
    return endBox(sink, start);
}

uint64_t writeVisualSampleEntry(ByteSink& sink, const TrackFormat& format) {
    const bool hevc = format.codec == CodecKind::hevc;
    // The hvc1 type promises that the parameter sets are in the configuration box and not only in
    // the samples, so codecConfig has to contain them.
    const uint64_t start = beginBox(sink, hevc ? "hvc1" : "avc1");
    sink.zeros(6);  // reserved
    sink.u16(1);    // data reference index
    sink.u16(0);    // version
    sink.u16(0);    // revision level
    sink.u32(0);    // vendor
    sink.u32(0);    // temporal quality
    sink.u32(0);    // spatial quality
    sink.u16(static_cast<uint16_t>(format.width));
    sink.u16(static_cast<uint16_t>(format.height));
    sink.u32(0x00480000);  // 72 dpi horizontal
    sink.u32(0x00480000);  // 72 dpi vertical
    sink.u32(0);           // data size
    sink.u16(1);           // frames per sample
    const std::string_view name = hevc ? "HEVC" : "H.264";
    sink.u8(static_cast<uint8_t>(name.size()));  // compressor name, 32-byte counted string
    sink.text(name);
    // The field stays 32 bytes whatever the name: for H.264 that is 1 count byte, 5 characters and
    // 26 zeros.
    sink.zeros(31 - name.size());
    sink.u16(0x0018);  // depth
    sink.i16(-1);      // colour table id: none
    const uint64_t config = beginBox(sink, hevc ? "hvcC" : "avcC");
    // codecConfig is the content of the configuration box alone, because its size and type are
    // written here.
    sink.bytes(format.codecConfig);
    endBox(sink, config);
    return endBox(sink, start);
}

uint64_t writeMp4aSampleEntry(ByteSink& sink, const TrackFormat& format) {
    const uint64_t start = beginBox(sink, "mp4a");
    sink.zeros(6);
    sink.u16(1);  // data reference index
    sink.u16(0);  // version 0
    sink.u16(0);  // revision level
    sink.u32(0);  // vendor
    sink.u16(static_cast<uint16_t>(format.channels));
    sink.u16(16);                                              // sample size
    sink.u16(0);                                               // compression id
    sink.u16(0);                                               // packet size
    // The whole part has 16 bits, so rates up to 65535 fit: 48000 becomes 0xBB800000.
    sink.u32(static_cast<uint32_t>(format.sampleRate) << 16);  // 16.16 sample rate
    writeEsds(sink, format);
    return endBox(sink, start);
}

uint64_t writeEsds(ByteSink& sink, const TrackFormat& format) {
    const uint64_t start = beginFullBox(sink, "esds", 0, 0);
    const auto asc = format.codecConfig;
    // Lengths are worked out from the inside because these descriptors nest and carry their size
    // in front. With a 2-byte AudioSpecificConfig they are 2, then 13 + 2 + 2 = 17, then 3 + 2 +
    // 17 + 3 = 25. A one-byte length holds at most 127, which allows a configuration of up to 104
    // bytes.
    const uint8_t decSpecificLength = static_cast<uint8_t>(asc.size());
    const uint8_t decConfigLength = static_cast<uint8_t>(13 + 2 + decSpecificLength);
    const uint8_t esLength = static_cast<uint8_t>(3 + 2 + decConfigLength + 3);
    sink.u8(0x03);  // ES_Descriptor
    sink.u8(esLength);
    sink.u16(0);    // ES_ID
    sink.u8(0);     // flags
    sink.u8(0x04);  // DecoderConfigDescriptor
    sink.u8(decConfigLength);
    sink.u8(0x40);                    // object type: MPEG-4 audio
    // Stream type 5 is shifted left by two and the reserved low bit set: 5 * 4 + 1 = 0x15.
    sink.u8(0x15);                    // stream type audio, upstream 0, reserved 1
    sink.u24(0);                      // buffer size
    sink.u32(format.averageBitRate);  // max bit rate
    sink.u32(format.averageBitRate);  // average bit rate
    sink.u8(0x05);                    // DecoderSpecificInfo: the AudioSpecificConfig
    sink.u8(decSpecificLength);
    sink.bytes(asc);
    sink.u8(0x06);  // SLConfigDescriptor
    sink.u8(1);
    sink.u8(0x02);  // predefined: MP4 file
    return endBox(sink, start);
}

// Same field layout as the mp4a entry but without a decoder description, since PCM is fully
// described by channels, sample size and rate.
uint64_t writeSowtSampleEntry(ByteSink& sink, const TrackFormat& format) {
    const uint64_t start = beginBox(sink, "sowt");  // 16-bit signed little-endian PCM
    sink.zeros(6);
    sink.u16(1);
    sink.u16(0);
    sink.u16(0);
    sink.u32(0);
    sink.u16(static_cast<uint16_t>(format.channels));
    sink.u16(16);
    sink.u16(0);
    sink.u16(0);
    sink.u32(static_cast<uint32_t>(format.sampleRate) << 16);
    return endBox(sink, start);
}

uint64_t writeMebxSampleEntry(ByteSink& sink, const MetadataFormatDescription& description) {
    const uint64_t start = beginBox(sink, "mebx");
    sink.zeros(6);
    sink.u16(1);  // data reference index
    writeMetadataKeyTable(sink, description);
    return endBox(sink, start);
}

// Local ids run from 1 in descriptor order with no gaps, and writeMetadataSample derives the same
// numbers from the same list. Skipping or reordering descriptors on one side only would attach
// values to the wrong keys. Unlike the table from writeKeys, this box has no version word or
// count.
uint64_t writeMetadataKeyTable(ByteSink& sink, const MetadataFormatDescription& description) {
    const uint64_t start = beginBox(sink, "keys");
    uint32_t localId = 0;
    for (const MetadataKeyDescriptor& spec : description.keyDescriptors) {
        ++localId;
        const std::string key = mdtaKey(spec.identifier);
        // A key atom's type is its local key id.
        const uint64_t entryStart = sink.position();
        // The type is a binary number and not four characters, so the header is written by hand;
        // endBox then fills in the zero size.
        sink.u32(0);
        sink.u32(localId);
        const uint64_t keyd = beginBox(sink, "keyd");
        sink.fourcc("mdta");
        sink.text(key);
        endBox(sink, keyd);
        const uint64_t dtyp = beginBox(sink, "dtyp");
        sink.u32(0);                                     // namespace: well-known types
        sink.u32(static_cast<uint32_t>(spec.dataType));  // 1: UTF-8
        endBox(sink, dtyp);
        endBox(sink, entryStart);
    }
    return endBox(sink, start);
}

// Durations are run-length coded: three samples of 20 units and one of 40 are the two pairs (3,
// 20) and (1, 40). The entry count is the number of runs, not of samples.
uint64_t writeStts(ByteSink& sink, const SampleTables& tables) {
    const uint64_t start = beginFullBox(sink, "stts", 0, 0);
    sink.u32(static_cast<uint32_t>(tables.timeToSample.size()));
    for (const auto& [count, delta] : tables.timeToSample) {
        sink.u32(count);
        sink.u32(delta);
    }
    return endBox(sink, start);
}

uint64_t writeCtts(ByteSink& sink, const SampleTables& tables) {
    bool negative = false;
    // Version 1 defines the offsets as signed, version 0 as unsigned. One negative offset is
    // enough to need version 1; non-negative values have the same bytes in both.
    for (const auto& entry : tables.compositionOffsets) negative = negative || entry.second < 0;
    const uint64_t start = beginFullBox(sink, "ctts", negative ? 1 : 0, 0);
    sink.u32(static_cast<uint32_t>(tables.compositionOffsets.size()));
    for (const auto& [count, offset] : tables.compositionOffsets) {
        sink.u32(count);
        sink.i32(offset);
    }
    return endBox(sink, start);
}

uint64_t writeStss(ByteSink& sink, const std::vector<uint32_t>& syncSamples) {
    const uint64_t start = beginFullBox(sink, "stss", 0, 0);
    sink.u32(static_cast<uint32_t>(syncSamples.size()));
    // Sample numbers in this box count from 1 and must be given in increasing order; they are
    // written as they come.
    for (uint32_t n : syncSamples) sink.u32(n);
    return endBox(sink, start);
}

uint64_t writeStsc(ByteSink& sink, const SampleTables& tables) {
    const uint64_t start = beginFullBox(sink, "stsc", 0, 0);
    sink.u32(static_cast<uint32_t>(tables.sampleToChunk.size()));
    // An entry holds until the next one's first chunk, counted from 1: with (1, 10) and (5, 4),
    // chunks 1 to 4 have ten samples each and those from 5 on have four.
    for (const StscEntry& e : tables.sampleToChunk) {
        sink.u32(e.firstChunk);
        sink.u32(e.samplesPerChunk);
        sink.u32(1);  // sample description index
    }
    return endBox(sink, start);
}

uint64_t writeStsz(ByteSink& sink, const SampleTables& tables) {
    const uint64_t start = beginFullBox(sink, "stsz", 0, 0);
    sink.u32(tables.constantSampleSize);
    sink.u32(static_cast<uint32_t>(tables.sampleCount));
    // A nonzero common size replaces the table, as with 16-bit stereo PCM at 4 bytes per frame.
    // Otherwise the reader expects sampleCount sizes, so sampleSizes must have that many entries.
    if (tables.constantSampleSize == 0)
        for (uint32_t size : tables.sampleSizes) sink.u32(size);
    return endBox(sink, start);
}

uint64_t writeChunkOffsets(ByteSink& sink, const SampleTables& tables) {
    bool wide = false;
    // Offsets count from the start of the file, and one beyond 32 bits moves the whole table to
    // co64. That adds 4 bytes per chunk to the movie box, which matters when its size has to be
    // known in advance.
    for (uint64_t offset : tables.chunkOffsets) wide = wide || offset > kU32Max;
    const uint64_t start = beginFullBox(sink, wide ? "co64" : "stco", 0, 0);
    sink.u32(static_cast<uint32_t>(tables.chunkOffsets.size()));
    for (uint64_t offset : tables.chunkOffsets) {
        if (wide)
            sink.u64(offset);
        else
            sink.u32(static_cast<uint32_t>(offset));
    }
    return endBox(sink, start);
}

// Each track gets its entry, as a track needs one before fragments can extend it.
uint64_t writeMvex(ByteSink& sink, const std::vector<TrackBox>& tracks) {
    const uint64_t start = beginBox(sink, "mvex");
    for (const TrackBox& track : tracks) writeTrex(sink, track.header.trackId);
    return endBox(sink, start);
}

uint64_t writeTrex(ByteSink& sink, uint32_t trackId) {
    const uint64_t start = beginFullBox(sink, "trex", 0, 0);
    sink.u32(trackId);
    sink.u32(1);  // default sample description index
    // Zero defaults are enough because writeTrun states duration and size for each sample, and
    // flags come from the track fragment or the run when they are set.
    sink.u32(0);  // default sample duration
    sink.u32(0);  // default sample size
    sink.u32(0);  // default sample flags
    return endBox(sink, start);
}

uint64_t writeMeta(ByteSink& sink, const std::vector<MetadataItem>& items) {
    std::vector<std::string> keys;
    std::vector<QByteArray> values;
    for (const MetadataItem& item : items) {
        std::string key = mdtaKey(item.identifier);
        // An item whose key comes out empty is dropped from both lists at once, so that key n and
        // value n stay a pair; an empty value is kept.
        if (key.empty()) continue;
        keys.push_back(std::move(key));
        values.push_back(item.value.toUtf8());
    }
    const uint64_t start = beginBox(sink, "meta");
    writeHdlr(sink, {}, "mdta", {});
    writeKeys(sink, keys);
    writeIlst(sink, values);
    return endBox(sink, start);
}

uint64_t writeKeys(ByteSink& sink, const std::vector<std::string>& keys) {
    const uint64_t start = beginFullBox(sink, "keys", 0, 0);
    sink.u32(static_cast<uint32_t>(keys.size()));
    for (const std::string& key : keys) {
        // The entry's size counts its own 8-byte header: a 10-byte key gives 18.
        sink.u32(static_cast<uint32_t>(8 + key.size()));
        sink.fourcc("mdta");
        sink.text(key);
    }
    return endBox(sink, start);
}

// Values refer to keys by position, so this list must have the same order and length as the one
// given to writeKeys.
uint64_t writeIlst(ByteSink& sink, const std::vector<QByteArray>& values) {
    const uint64_t start = beginBox(sink, "ilst");
    uint32_t index = 0;
    for (const QByteArray& value : values) {
        ++index;
        const uint64_t item = sink.position();
        sink.u32(0);
        sink.u32(index);  // the item's type is its 1-based key index
        const uint64_t data = beginBox(sink, "data");
        sink.u32(1);  // type indicator: well-known type 1, UTF-8
        sink.u32(0);  // locale: default
        sink.write({reinterpret_cast<const uint8_t*>(value.constData()), static_cast<size_t>(value.size())});
        endBox(sink, data);
        endBox(sink, item);
    }
    return endBox(sink, start);
}

// Writes the payload of one timed metadata sample: a plain run of boxes, each typed by local key
// id. A result of 0 means that nothing was written, so the sample would be empty.
int writeMetadataSample(ByteSink& sink, const MetadataFormatDescription& description,
                        const std::vector<MetadataItem>& items) {
    int written = 0;
    for (const MetadataItem& item : items) {
        uint32_t localId = 0;
        // Both identifier and data type have to match, and the first match wins. The id is the
        // index plus one, which leaves 0 free to mean not found; such an item is skipped.
        for (size_t i = 0; i < description.keyDescriptors.size(); ++i) {
            if (description.keyDescriptors[i].identifier == item.identifier &&
                description.keyDescriptors[i].dataType == item.dataType) {
                localId = static_cast<uint32_t>(i + 1);
                break;
            }
        }
        if (localId == 0) continue;
        const QByteArray value = item.value.toUtf8();
        // The value follows the 8-byte header directly, without an inner data box: 5 bytes of text
        // make a box of 13.
        sink.u32(static_cast<uint32_t>(8 + value.size()));
        sink.u32(localId);
        sink.write({reinterpret_cast<const uint8_t*>(value.constData()), static_cast<size_t>(value.size())});
        ++written;
    }
    return written;
}

// The returned positions follow the order of fragments and, within each, of runs. Data offsets
// count from the first byte of this box, so they depend on its final size: if the box has 500
// bytes and an mdat with an 8-byte header comes right after, the first run's offset is 508.
// boxSize may be null.
std::vector<uint64_t> writeMoof(ByteSink& sink, uint32_t sequenceNumber, const std::vector<TrackFragment>& fragments,
                                uint64_t* boxSize) {
    std::vector<uint64_t> dataOffsetFields;
    const uint64_t start = beginBox(sink, "moof");
    const uint64_t mfhd = beginFullBox(sink, "mfhd", 0, 0);
    sink.u32(sequenceNumber);
    endBox(sink, mfhd);
    for (const TrackFragment& fragment : fragments) writeTraf(sink, fragment, dataOffsetFields);
    const uint64_t size = endBox(sink, start);
    if (boxSize) *boxSize = size;
    return dataOffsetFields;
}

uint64_t writeTraf(ByteSink& sink, const TrackFragment& fragment, std::vector<uint64_t>& dataOffsetFields) {
    const uint64_t start = beginBox(sink, "traf");
    // tfhd flags: default-base-is-moof 0x020000, default sample flags 0x20.
    const uint32_t flags = 0x020000 | (fragment.defaultSampleFlags ? 0x20 : 0);
    const uint64_t tfhd = beginFullBox(sink, "tfhd", 0, flags);
    sink.u32(fragment.trackId);
    if (fragment.defaultSampleFlags) sink.u32(*fragment.defaultSampleFlags);
    endBox(sink, tfhd);
    // Version 1 is fixed here, so the decode time has 64 bits and the box keeps its size however
    // long the recording runs.
    const uint64_t tfdt = beginFullBox(sink, "tfdt", 1, 0);
    sink.u64(fragment.baseMediaDecodeTime);
    endBox(sink, tfdt);
    for (const TrackRun& run : fragment.runs) writeTrun(sink, run, dataOffsetFields);
    return endBox(sink, start);
}

uint64_t writeTrun(ByteSink& sink, const TrackRun& run, std::vector<uint64_t>& dataOffsetFields) {
    // Flags: data offset 0x1, sample duration 0x100, sample size 0x200,
    // sample flags 0x400, composition offset 0x800.
    const uint32_t flags =
        0x000001 | 0x000100 | 0x000200 | (run.perSampleFlags ? 0x000400 : 0) | (run.compositionOffsets ? 0x000800 : 0);
    const uint64_t start = beginFullBox(sink, "trun", 0, flags);
    sink.u32(static_cast<uint32_t>(run.samples.size()));
    // The position is taken before the placeholder is written, so it points at the field itself.
    dataOffsetFields.push_back(sink.position());
    sink.u32(0);  // data offset, patched by the caller
    for (const TrunEntry& s : run.samples) {
        sink.u32(s.duration);
        sink.u32(s.size);
        if (run.perSampleFlags) sink.u32(s.flags);
        if (run.compositionOffsets) sink.u32(s.compositionOffset);
    }
    return endBox(sink, start);
}

}  // namespace tolvek::media::atoms
