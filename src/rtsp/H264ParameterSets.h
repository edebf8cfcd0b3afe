#pragma once
// The H.264 parameter sets behind a session description: the configuration
// record (AVCDecoderConfigurationRecord, "avcC") taken apart into its
// sequence and picture parameter sets, a bit reader over one NAL unit
// (emulation-prevention bytes removed, exp-Golomb codes), the leading fields
// of a sequence parameter set up to the frame size, the record built from the
// two sets, and the NAL units of a length-prefixed access unit.
//
// Pure values and functions; any thread.

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <optional>

namespace tolvek::rtsp {

class NALUnit {
public:
    enum class NALType : uint8_t {
        unknown = 0,
        slice = 1,
        partitionA = 2,
        partitionB = 3,
        partitionC = 4,
        idrSlice = 5,
        sei = 6,
        sequenceParams = 7,
        pictureParams = 8,
        aud = 9,
    };
    // 0 to 9; nothing above.
    static std::optional<NALType> typeFromRawValue(uint8_t raw);

    explicit NALUnit(QByteArray data) : data_(std::move(data)) {}

    const QByteArray& data() const { return data_; }
    void reset();

    uint8_t getByte();
    int getBit();
    uint64_t getWord(int bits);
    // Unsigned exp-Golomb; 0 once the unit is exhausted. Codes of 64 or more
    // leading zeros give 0 and mark the unit as overrun.
    uint64_t getUE();
    int64_t getSE();
    void skip(int bits);

    bool overran() const { return overran_; }
    int bitsLeftInByte() const { return nBits_; }

private:
    QByteArray data_;
    qsizetype idx_ = 0;
    int nBits_ = 0;
    uint8_t byte_ = 0;
    int cZeros_ = 0;
    bool overran_ = false;
};

struct SPSInfo {
    int frameNumBits = 0;
    int pictureWidth = 0;
    int pictureHeight = 0;
    bool isInterlaced = false;
    int profileIdc = 0;
    int levelIdc = 0;
    uint8_t constraintFlags = 0;
    int pocType = 0;
    int pocLSBBits = 0;
    friend bool operator==(const SPSInfo&, const SPSInfo&) = default;
};

// Nothing for a unit that is not a sequence parameter set, a frame wider or
// taller than 2000, a picture-order-count type above 2, or codes too long to
// belong to a real parameter set.
std::optional<SPSInfo> parseSequenceParameterSet(NALUnit& unit);

struct ParsedAVCConfiguration {
    int lengthSize = 0;  // 1, 2 or 4; 0 when unusable
    std::optional<NALUnit> sps;
    std::optional<NALUnit> pps;
};
ParsedAVCConfiguration parseAVCConfigurationRecord(const QByteArray& record);

// The record of one sequence and one picture parameter set (each starting
// with its NAL header byte); empty when either is empty or longer than the
// record's 16-bit length fields can describe.
QByteArray makeAVCDecoderConfigurationRecord(const QByteArray& sps, const QByteArray& pps);

// The NAL units of 4-byte length-prefixed data, in order; stops at a length
// of 0 or one that runs past the end.
QList<QByteArray> nalUnitsIn(const uint8_t* data, qsizetype size);

}  // namespace tolvek::rtsp
