/*
 * Converts H.264 and HEVC headers from Annex B form, where start codes separate the NAL units,
 * into the decoder configuration records that MP4-style containers store, and rewrites streams
 * with length prefixes. One scanner finds the units for both jobs. The record builders sort units
 * by type, read the needed fields from the first SPS after removing its escape bytes, and then
 * write the record byte by byte. An empty vector means that no record could be made.
 */
#include "CodecConfigRecords.h"

#include <optional>

namespace tolvek::media {

namespace {

// The first 00 00 01 at or after `from`; n when none. Reads the last byte
// of each three: one above 1 belongs to no start code that covers it, so the
// search moves on by three; a 0 may begin one, so it moves on by one.
size_t findStartCode(const uint8_t* p, size_t from, size_t n) {
    size_t i = from;
    while (i + 2 < n) {
        const uint8_t third = p[i + 2];
        if (third > 1) {
            i += 3;
        } else if (third == 1) {
            if (p[i] == 0 && p[i + 1] == 0) return i;
            // A 1 can only be the last byte of a start code, and the two bytes before it do not
            // fit, so no start code can cover this position.
            i += 3;
        } else {
            ++i;  // a start code may begin at i + 1
        }
    }
    return n;
}

// Calls `unit` with each NAL unit of the stream in order, in one pass over it.
template <typename Unit>
void forEachAnnexBUnit(std::span<const uint8_t> stream, Unit&& unit) {
    const uint8_t* p = stream.data();
    const size_t n = stream.size();
    // Bytes before the first start code are ignored, and a stream without one yields no units.
    size_t start = findStartCode(p, 0, n);
    while (start < n) {
        const size_t payload = start + 3;
        const size_t next = findStartCode(p, payload, n);
        // For 65 88 00 00 00 01 the next start code is found at the second zero; the trimming
        // below removes the first, leaving 65 88.
        size_t end = next;
        // Zero bytes before the next start code (the 4-byte form, trailing zeros) are not payload.
        while (end > payload && p[end - 1] == 0) --end;
        // Empty units are not passed on, so callers may read unit[0] without a check.
        if (end > payload) unit(stream.subspan(payload, end - payload));
        start = next;
    }
}

}  // namespace

// The spans point into the stream and are valid only as long as its bytes are.
std::vector<std::span<const uint8_t>> splitAnnexB(std::span<const uint8_t> stream) {
    std::vector<std::span<const uint8_t>> units;
    forEachAnnexBUnit(stream, [&](std::span<const uint8_t> unit) { units.push_back(unit); });
    return units;
}

// Replaces each start code with a 4-byte big-endian length and appends to whatever out already
// holds: a unit of 300 bytes gets the prefix 00 00 01 2C. The width must match the length size
// announced in the configuration records below. Returns the number of units written.
int appendLengthPrefixed(std::span<const uint8_t> stream, std::vector<uint8_t>& out) {
    int count = 0;
    forEachAnnexBUnit(stream, [&](std::span<const uint8_t> unit) {
        const auto size = static_cast<uint32_t>(unit.size());
        const uint8_t length[4] = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                                   static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
        out.insert(out.end(), length, length + 4);
        out.insert(out.end(), unit.begin(), unit.end());
        ++count;
    });
    return count;
}

// Encoders insert a 3 after two zero bytes so that payload cannot imitate a start code; this takes
// it out again, turning 00 00 03 01 into 00 00 01. The counter restarts after a removed 3, so the
// next escape needs two new zeros.
std::vector<uint8_t> unescapeRbsp(std::span<const uint8_t> nal) {
    std::vector<uint8_t> out;
    out.reserve(nal.size());
    int zeros = 0;
    for (uint8_t byte : nal) {
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

namespace {

void putU16(std::vector<uint8_t>& out, size_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// Bit reader over an RBSP; reads past the end fail instead of reading garbage.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // Reads the most significant bit first. A failed read leaves the position at the end, so later
    // reads of one or more bits fail too; callers may therefore do several bits() reads in a row
    // and check the last. A count of 0 succeeds with value 0, which ue() needs for the code "1".
    std::optional<uint64_t> bits(int count) {
        uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (position_ >= bytes_.size() * 8) return std::nullopt;
            const int bit = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
            value = (value << 1) | static_cast<uint64_t>(bit);
            ++position_;
        }
        return value;
    }

    bool skip(int count) { return bits(count).has_value(); }

    // Unsigned Exp-Golomb code, at most 32 leading zeros.
    std::optional<uint32_t> ue() {
        int leadingZeros = 0;
        while (true) {
            auto bit = bits(1);
            if (!bit) return std::nullopt;
            if (*bit == 1) break;
            // Giving up at the 32nd zero keeps the largest result, 2^32 - 2, within 32 bits.
            if (++leadingZeros > 31) return std::nullopt;
        }
        auto rest = bits(leadingZeros);
        if (!rest) return std::nullopt;
        // The code 00101 has two leading zeros and the rest 01, so the value is 4 - 1 + 1 = 4.
        return static_cast<uint32_t>((uint64_t{1} << leadingZeros) - 1 + *rest);
    }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

// Holds the SPS values that the HEVC record repeats. The compatibility and constraint bits keep
// their stream order, first bit highest, so shifting them out by bytes restores the original
// sequence.
struct HevcSpsInfo {
    uint8_t profileSpace = 0, tier = 0, profileIdc = 0;
    uint32_t compatibility = 0;
    uint64_t constraints = 0;  // 48 bits
    uint8_t levelIdc = 0;
    uint32_t chromaFormat = 1, bitDepthLumaMinus8 = 0, bitDepthChromaMinus8 = 0;
    int maxSubLayers = 1;
    bool temporalIdNested = false;
};

// SPS fields have no index, so each one must be consumed in order and at its exact width to reach
// the next. Fields the record does not need are skipped, and reading stops after the bit depths.
std::optional<HevcSpsInfo> parseHevcSps(std::span<const uint8_t> nal) {
    if (nal.size() < 3) return std::nullopt;
    const auto rbsp = unescapeRbsp(nal.subspan(2));  // after the 2-byte NAL header
    BitReader r(rbsp);
    HevcSpsInfo info;
    if (!r.skip(4)) return std::nullopt;  // sps_video_parameter_set_id
    auto subLayersMinus1 = r.bits(3);
    auto nesting = r.bits(1);
    if (!subLayersMinus1 || !nesting || *subLayersMinus1 > 6) return std::nullopt;
    info.maxSubLayers = static_cast<int>(*subLayersMinus1) + 1;
    info.temporalIdNested = *nesting == 1;
    auto space = r.bits(2), tier = r.bits(1), idc = r.bits(5), compat = r.bits(32), constraints = r.bits(48),
         level = r.bits(8);
    // These are plain bits() reads, so if any of them ran out of data, level did as well, and this
    // one check covers them all.
    if (!level) return std::nullopt;
    info.profileSpace = static_cast<uint8_t>(*space);
    info.tier = static_cast<uint8_t>(*tier);
    info.profileIdc = static_cast<uint8_t>(*idc);
    info.compatibility = static_cast<uint32_t>(*compat);
    info.constraints = *constraints;
    info.levelIdc = static_cast<uint8_t>(*level);
    const int sub = static_cast<int>(*subLayersMinus1);
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (int i = 0; i < sub; ++i) {
        auto p = r.bits(1), l = r.bits(1);
        if (!l) return std::nullopt;
        profilePresent[i] = *p == 1;
        levelPresent[i] = *l == 1;
    }
    // When there are sub-layers, their flag pairs are padded to eight: with sub = 2, six unused
    // pairs follow. With none, the padding is absent as well.
    if (sub > 0) {
        for (int i = sub; i < 8; ++i)
            if (!r.skip(2)) return std::nullopt;
    }
    for (int i = 0; i < sub; ++i) {
        // A sub-layer profile has the layout of the general one read above: 2 + 1 + 5 + 32 + 48 =
        // 88 bits. Its level takes 8 more.
        if (profilePresent[i] && !r.skip(88)) return std::nullopt;
        if (levelPresent[i] && !r.skip(8)) return std::nullopt;
    }
    if (!r.ue()) return std::nullopt;  // sps_seq_parameter_set_id
    auto chroma = r.ue();
    if (!chroma || *chroma > 3) return std::nullopt;
    info.chromaFormat = *chroma;
    // The flag for separately coded colour planes exists only with 4:4:4 chroma.
    if (*chroma == 3 && !r.skip(1)) return std::nullopt;
    if (!r.ue() || !r.ue()) return std::nullopt;  // picture width and height
    auto conformance = r.bits(1);
    if (!conformance) return std::nullopt;
    // The four cropping offsets are not needed, but must be read to reach the bit depths behind
    // them.
    if (*conformance == 1) {
        for (int i = 0; i < 4; ++i)
            if (!r.ue()) return std::nullopt;
    }
    auto luma = r.ue(), chromaDepth = r.ue();
    if (!chromaDepth || *luma > 8 || *chromaDepth > 8) return std::nullopt;
    info.bitDepthLumaMinus8 = *luma;
    info.bitDepthChromaMinus8 = *chromaDepth;
    return info;
}

}  // namespace

// Builds the avcC record. Its profile and level bytes are copied from the first SPS, while all
// collected parameter sets are stored in stream order.
std::vector<uint8_t> makeAvcDecoderConfigurationRecord(std::span<const uint8_t> annexBHeaders) {
    std::vector<std::span<const uint8_t>> sps, pps;
    for (auto unit : splitAnnexB(annexBHeaders)) {
        // The low five bits hold the type, so 0x67 is 7, an SPS. The size check protects the reads
        // of bytes 1 to 3 further down.
        const int type = unit[0] & 0x1F;
        if (type == 7 && unit.size() >= 4) sps.push_back(unit);
        if (type == 8) pps.push_back(unit);
    }
    // The record has 5 bits for the SPS count and 8 for the PPS count; larger numbers cannot be
    // expressed.
    if (sps.empty() || pps.empty() || sps.size() > 31 || pps.size() > 255) return {};
    std::vector<uint8_t> out;
    out.push_back(1);
    out.push_back(sps[0][1]);  // profile_idc
    out.push_back(sps[0][2]);  // constraint flags
    out.push_back(sps[0][3]);  // level_idc
    out.push_back(0xFF);       // reserved + lengthSizeMinusOne = 3
    // The three reserved top bits are ones, so a single SPS gives 0xE1.
    out.push_back(static_cast<uint8_t>(0xE0 | sps.size()));
    for (auto unit : sps) {
        putU16(out, unit.size());
        out.insert(out.end(), unit.begin(), unit.end());
    }
    out.push_back(static_cast<uint8_t>(pps.size()));
    for (auto unit : pps) {
        putU16(out, unit.size());
        out.insert(out.end(), unit.begin(), unit.end());
    }
    const int profile = sps[0][1];
    if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
        // High profiles carry chroma format and bit depths: read them from the SPS.
        const auto rbsp = unescapeRbsp(sps[0].subspan(4));
        // Reading starts behind the NAL header and the three profile and level bytes. If the
        // fields cannot be read or lie out of range, the record ends without this extension.
        BitReader r(rbsp);
        auto id = r.ue();
        auto chroma = r.ue();
        if (id && chroma && *chroma <= 3) {
            if (*chroma == 3) r.skip(1);
            auto luma = r.ue(), chromaDepth = r.ue();
            if (chromaDepth && *luma <= 6 && *chromaDepth <= 6) {
                // Reserved bits are ones again: 4:2:0 chroma gives 0xFD, and a depth of 8 bits
                // gives 0xF8.
                out.push_back(static_cast<uint8_t>(0xFC | *chroma));
                out.push_back(static_cast<uint8_t>(0xF8 | *luma));
                out.push_back(static_cast<uint8_t>(0xF8 | *chromaDepth));
                out.push_back(0);  // no SPS extensions
            }
        }
    }
    return out;
}

// Builds the hvcC record, which needs at least one VPS, SPS and PPS, with profile, level and
// format values from the first SPS.
std::vector<uint8_t> makeHevcDecoderConfigurationRecord(std::span<const uint8_t> annexBHeaders) {
    std::vector<std::span<const uint8_t>> vps, sps, pps;
    for (auto unit : splitAnnexB(annexBHeaders)) {
        if (unit.size() < 2) continue;
        // HEVC keeps the type in bits 1 to 6 of a 2-byte header: 0x40 is 32 (VPS), 0x42 is 33
        // (SPS) and 0x44 is 34 (PPS).
        const int type = (unit[0] >> 1) & 0x3F;
        if (type == 32) vps.push_back(unit);
        if (type == 33) sps.push_back(unit);
        if (type == 34) pps.push_back(unit);
    }
    if (vps.empty() || sps.empty() || pps.empty()) return {};
    auto info = parseHevcSps(sps[0]);
    if (!info) return {};
    std::vector<uint8_t> out;
    out.push_back(1);
    // Two bits of profile space, one of tier and five of profile: tier 1 with profile 2 gives
    // 0x22.
    out.push_back(static_cast<uint8_t>(info->profileSpace << 6 | info->tier << 5 | info->profileIdc));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(info->compatibility >> shift));
    for (int shift = 40; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(info->constraints >> shift));
    out.push_back(info->levelIdc);
    putU16(out, 0xF000);  // min_spatial_segmentation_idc 0
    out.push_back(0xFC);  // parallelismType 0 (unknown)
    out.push_back(static_cast<uint8_t>(0xFC | info->chromaFormat));
    out.push_back(static_cast<uint8_t>(0xF8 | info->bitDepthLumaMinus8));
    out.push_back(static_cast<uint8_t>(0xF8 | info->bitDepthChromaMinus8));
    putU16(out, 0);  // avgFrameRate unknown
    // One nested sub-layer gives 8 | 4 | 3 = 0x0F. The final 3 announces 4-byte lengths, as
    // appendLengthPrefixed() writes them.
    out.push_back(static_cast<uint8_t>(info->maxSubLayers << 3 | (info->temporalIdNested ? 1 : 0) << 2 | 3));
    const std::vector<std::pair<int, std::vector<std::span<const uint8_t>>*>> arrays = {
        {32, &vps}, {33, &sps}, {34, &pps}};
    int arrayCount = 0;
    for (auto& [type, list] : arrays)
        if (!list->empty()) ++arrayCount;
    out.push_back(static_cast<uint8_t>(arrayCount));
    for (auto& [type, list] : arrays) {
        if (list->empty()) continue;
        // The top bit marks the array as complete, so the VPS array starts with 0xA0.
        out.push_back(static_cast<uint8_t>(0x80 | type));  // array_completeness 1
        putU16(out, list->size());
        for (auto unit : *list) {
            putU16(out, unit.size());
            out.insert(out.end(), unit.begin(), unit.end());
        }
    }
    return out;
}

}  // namespace tolvek::media
