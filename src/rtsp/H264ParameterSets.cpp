/*
 * Reads H.264 parameter sets and converts between bare NAL units and their packed forms, the avcC
 * record and the length-prefixed stream. NALUnit is a bit reader whose position lives in the
 * object: each get or skip moves it, so the parser must consume every field in stream order, even
 * those it drops. Past the end the reader delivers zero bits instead of failing, which is why the
 * parser puts limits on counts and sizes before using them.
 */
#include "rtsp/H264ParameterSets.h"

namespace tolvek::rtsp {

std::optional<NALUnit::NALType> NALUnit::typeFromRawValue(uint8_t raw) {
    if (raw > 9) return std::nullopt;
    return static_cast<NALType>(raw);
}

void NALUnit::reset() {
    idx_ = 0;
    nBits_ = 0;
    byte_ = 0;
    cZeros_ = 0;
    overran_ = false;
}

uint8_t NALUnit::getByte() {
    if (idx_ >= data_.size()) return 0;
    const uint8_t value = static_cast<uint8_t>(data_[idx_++]);
    if (value == 0) {
        ++cZeros_;
        // In a NAL unit 00 00 is followed by an inserted 03 where the payload could look like a
        // start code. That byte is dropped: 00 00 03 01 reads as 00 00 01.
        if (cZeros_ == 2 && idx_ < data_.size() && static_cast<uint8_t>(data_[idx_]) == 0x03) {
            ++idx_;
            cZeros_ = 0;
        }
        return 0;
    }
    cZeros_ = 0;
    return value;
}

int NALUnit::getBit() {
    if (nBits_ == 0) {
        byte_ = getByte();
        nBits_ = 8;
    }
    // nBits_ counts the unread bits of byte_, and the highest one comes out first.
    --nBits_;
    return (byte_ >> nBits_) & 1;
}

uint64_t NALUnit::getWord(int bits) {
    uint64_t value = 0;
    for (int i = 0; i < bits; ++i) value = (value << 1) | static_cast<uint64_t>(getBit());
    return value;
}

// Unsigned Exp-Golomb: n zeros, a one, then n more bits. For 00101 the loop counts two zeros and
// consumes the one; the bits 01 give 1, plus 3 makes 4.
uint64_t NALUnit::getUE() {
    int zeros = 0;
    while (getBit() == 0) {
        if (nBits_ == 0 && idx_ >= data_.size()) return 0;
        // At most 63 zeros are accepted, because a shift by 64 below would be undefined.
        if (++zeros >= 64) {
            overran_ = true;
            return 0;
        }
    }
    return getWord(zeros) + ((uint64_t{1} << zeros) - 1);
}

int64_t NALUnit::getSE() {
    // The codes 1, 2, 3, 4 stand for 1, -1, 2, -2.
    const uint64_t k = getUE();
    if (k & 1) return static_cast<int64_t>((k + 1) / 2);
    return -static_cast<int64_t>(k / 2);
}

void NALUnit::skip(int bits) {
    if (bits <= 0) return;
    if (nBits_ > bits) {
        nBits_ -= bits;
        return;
    }
    // Whole bytes go through getByte so that inserted 03 bytes are not counted. With 3 bits
    // unread, skip(13) leaves 10: one byte is read and dropped, then 2 bits of the next, and
    // nBits_ becomes 6.
    int remaining = bits - nBits_;
    nBits_ = 0;
    while (remaining >= 8) {
        getByte();
        remaining -= 8;
    }
    if (remaining > 0) {
        byte_ = getByte();
        nBits_ = 8 - remaining;
    }
}

namespace {

void skipScalingList(NALUnit& unit, int entries) {
    int64_t last = 8, next = 8;
    for (int j = 0; j < entries; ++j) {
        // The values are not kept but must be decoded, since they decide the length: once next is
        // 0 the stream holds no more deltas for this list. The double remainder keeps the result
        // in 0..255 for negative deltas too.
        if (next != 0) next = ((last + unit.getSE() + 256) % 256 + 256) % 256;
        if (next != 0) last = next;
    }
}

}  // namespace

std::optional<SPSInfo> parseSequenceParameterSet(NALUnit& unit) {
    if (unit.data().isEmpty() || (static_cast<uint8_t>(unit.data()[0]) & 0x1F) != 7) return std::nullopt;
    unit.reset();
    unit.skip(8);
    SPSInfo info;
    info.profileIdc = static_cast<int>(unit.getWord(8));
    info.constraintFlags = static_cast<uint8_t>(unit.getWord(8));
    info.levelIdc = static_cast<int>(unit.getWord(8));
    unit.getUE();
    // Only these profiles carry the chroma format, bit depths and scaling lists here. Reading them
    // for another profile, or missing them for one of these, would shift every later field.
    switch (info.profileIdc) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128: {
            const uint64_t chroma = unit.getUE();
            // Chroma format 3 (4:4:4) has one extra flag, and twelve scaling lists instead of
            // eight.
            if (chroma == 3) unit.skip(1);
            unit.getUE();
            unit.getUE();
            unit.skip(1);
            if (unit.getBit() == 1) {
                const int lists = chroma == 3 ? 12 : 8;
                for (int i = 0; i < lists; ++i)
                    if (unit.getBit() == 1) skipScalingList(unit, i < 6 ? 16 : 64);
            }
            break;
        }
        default:
            break;
    }
    const uint64_t frameNum = unit.getUE();
    if (unit.overran() || frameNum > (1u << 20)) return std::nullopt;  // no real parameter set
    // The stream stores the bit count less 4, so 0 means 4 bits. The limit is tested before the
    // value is narrowed to int.
    info.frameNumBits = static_cast<int>(frameNum) + 4;
    const uint64_t pocType = unit.getUE();
    if (pocType == 0) {
        const uint64_t lsb = unit.getUE();
        if (unit.overran() || lsb > (1u << 20)) return std::nullopt;
        info.pocLSBBits = static_cast<int>(lsb) + 4;
    } else if (pocType == 1) {
        unit.skip(1);
        unit.getUE();
        unit.getUE();
        const uint64_t count = unit.getUE();
        if (unit.overran() || count > 255) return std::nullopt;  // at most 255 cycle entries
        for (uint64_t i = 0; i < count; ++i) unit.getUE();
    } else if (pocType != 2) {
        return std::nullopt;
    }
    info.pocType = static_cast<int>(pocType);
    unit.getUE();
    unit.getBit();
    const uint64_t w = unit.getUE();
    const uint64_t h = unit.getUE();
    if (unit.overran() || w >= 125 || h >= 125) return std::nullopt;  // (n + 1) x 16 of 2001 or more
    const int frameMbsOnly = unit.getBit();
    unit.skip(1);
    // Sizes count whole macroblocks: w = 39 gives 640. Cropping is not read, so a 1080-line
    // picture, h = 67, is reported as 1088.
    info.pictureWidth = static_cast<int>(w + 1) * 16;
    if (frameMbsOnly == 1) {
        info.isInterlaced = false;
        info.pictureHeight = static_cast<int>(h + 1) * 16;
    } else {
        info.isInterlaced = true;
        unit.skip(1);
        // Interlaced streams count height in units of 32 lines: h = 33 gives 1088.
        info.pictureHeight = static_cast<int>(h + 1) * 32;
    }
    if (unit.overran()) return std::nullopt;
    return info;
}

ParsedAVCConfiguration parseAVCConfigurationRecord(const QByteArray& record) {
    const auto byteAt = [&](qsizetype i) { return static_cast<uint8_t>(record[i]); };
    const qsizetype size = record.size();
    if (size < 8) return {};
    const int spsCount = byteAt(5) & 0x1F;
    qsizetype pos = 6;
    std::optional<NALUnit> sps;
    for (int i = 0; i < spsCount; ++i) {
        if (pos + 2 > size) return {};
        const qsizetype length = (byteAt(pos) << 8) | byteAt(pos + 1);
        pos += 2;
        if (pos + length > size) return {};
        // Only the first set is kept, but the others must be stepped over so that pos ends at the
        // PPS count.
        if (!sps) sps.emplace(record.mid(pos, length));
        pos += length;
    }
    // The count, a two-byte length and at least one byte of data must remain.
    if (size - pos < 4) return {};
    const int ppsCount = byteAt(pos);
    if (ppsCount == 0) return {};
    const qsizetype ppsLength = (byteAt(pos + 1) << 8) | byteAt(pos + 2);
    pos += 3;
    if (pos + ppsLength > size) return {};
    if (!sps) return {};
    ParsedAVCConfiguration parsed;
    parsed.lengthSize = (byteAt(4) & 0x03) + 1;
    parsed.sps = std::move(sps);
    parsed.pps.emplace(record.mid(pos, ppsLength));
    return parsed;
}

QByteArray makeAVCDecoderConfigurationRecord(const QByteArray& sps, const QByteArray& pps) {
    // Each length is written in 16 bits, so a longer set cannot be stored.
    if (sps.isEmpty() || pps.isEmpty() || sps.size() > 0xFFFF || pps.size() > 0xFFFF) return {};
    QByteArray record;
    record.reserve(11 + sps.size() + pps.size());
    record.append(char(1));
    // Profile, constraint flags and level are the three bytes after the SPS header; a shorter SPS
    // gets fixed values instead.
    record.append(sps.size() >= 2 ? sps[1] : char(100));
    record.append(sps.size() >= 3 ? sps[2] : char(0));
    record.append(sps.size() >= 4 ? sps[3] : char(31));
    // The low two bits, 3, mean four-byte unit lengths, the prefix nalUnitsIn reads. In the next
    // byte the low five bits, 1, are the SPS count.
    record.append(char(0xFF));
    record.append(char(0xE1));
    record.append(char(sps.size() >> 8));
    record.append(char(sps.size() & 0xFF));
    record.append(sps);
    record.append(char(1));
    record.append(char(pps.size() >> 8));
    record.append(char(pps.size() & 0xFF));
    record.append(pps);
    return record;
}

QList<QByteArray> nalUnitsIn(const uint8_t* data, qsizetype size) {
    QList<QByteArray> units;
    qsizetype offset = 0;
    // A prefix and at least one byte must remain; size is signed, so a size below 4 does not wrap.
    while (offset < size - 4) {
        const uint32_t length = (uint32_t{data[offset]} << 24) | (uint32_t{data[offset + 1]} << 16) |
                                (uint32_t{data[offset + 2]} << 8) | uint32_t{data[offset + 3]};
        if (length == 0) break;
        // Added in 64 bits so that a huge length cannot wrap. A unit cut short ends the walk, and
        // those before it are still returned, each as its own copy of the bytes.
        if (static_cast<uint64_t>(offset) + 4 + length > static_cast<uint64_t>(size)) break;
        units.append(QByteArray(reinterpret_cast<const char*>(data + offset + 4), static_cast<qsizetype>(length)));
        offset += 4 + static_cast<qsizetype>(length);
    }
    return units;
}

}  // namespace tolvek::rtsp
