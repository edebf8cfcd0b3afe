#pragma once
// Conversions between the H.264/HEVC byte-stream form that encoders give
// (Annex B: NAL units behind 00 00 01 start codes) and the form a QuickTime
// movie stores (4-byte length-prefixed NAL units; avcC / hvcC records).
//
// Pure functions over bytes. Malformed input gives an empty result, never a
// read beyond the input.

#include <cstdint>
#include <span>
#include <vector>

namespace tolvek::media {

// The NAL units of an Annex B byte stream, without start codes and without
// the zero bytes that precede a start code.
std::vector<std::span<const uint8_t>> splitAnnexB(std::span<const uint8_t> stream);

// Appends every NAL unit of `stream` to `out` behind a 4-byte big-endian
// length. Returns the number of NAL units written.
int appendLengthPrefixed(std::span<const uint8_t> stream, std::vector<uint8_t>& out);

// The AVCDecoderConfigurationRecord of the SPS and PPS units found in an
// Annex B stream (length size 4). Empty when no SPS or no PPS is present.
std::vector<uint8_t> makeAvcDecoderConfigurationRecord(std::span<const uint8_t> annexBHeaders);

// The HEVCDecoderConfigurationRecord of the VPS, SPS and PPS units found in an
// Annex B stream (length size 4), with profile, tier, level, chroma format
// and bit depths taken from the SPS. Empty when a unit is missing or the SPS
// cannot be parsed.
std::vector<uint8_t> makeHevcDecoderConfigurationRecord(std::span<const uint8_t> annexBHeaders);

// RBSP of a NAL unit payload: emulation-prevention bytes (00 00 03) removed.
std::vector<uint8_t> unescapeRbsp(std::span<const uint8_t> nal);

}  // namespace tolvek::media
