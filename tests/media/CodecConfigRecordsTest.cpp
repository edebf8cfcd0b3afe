// The Annex B / configuration record conversions: start-code splitting (the
// skipping search against a byte-by-byte one), the length-prefixed form,
// emulation prevention and incomplete parameter sets.

#include "media/CodecConfigRecords.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

using namespace tolvek::media;

// Checks the conversions between H.264/HEVC byte streams with start codes and the forms that carry
// lengths or a configuration record. Fixed hex cases pin down the edges of the splitting, then a
// simple search written in the test serves as the measure for thousands of generated streams. The
// last test covers the removal of emulation prevention bytes and the refusal of incomplete
// parameter sets, which shows as an empty record.
TEST(CodecConfigRecords, SplitsAnnexBStreams) {
    struct Case {
        const char* what;
        const char* hex;
        std::vector<const char*> units;
    } cases[] = {
        {"4-byte start codes", "0000000167AA0000000168BB", {"67aa", "68bb"}},
        {"3-byte start codes", "00000167AA00000168BB", {"67aa", "68bb"}},
        {"mixed with trailing zeros", "00000165112200000000000141", {"651122", "41"}},
        {"leading garbage", "FFEE00000109F0", {"09f0"}},
        {"no start code", "6742001F", {}},
        {"start code without payload", "00000001", {}},
        {"empty", "", {}},
    };
    // Zeros before a start code belong to no unit: 65 11 22 followed by five zeros and 01 yields
    // 651122. Bytes before the first start code are dropped, and a start code with nothing after
    // it yields no unit.
    for (const auto& c : cases) {
        const QByteArray bytes = QByteArray::fromHex(c.hex);
        const auto units =
            splitAnnexB({reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<size_t>(bytes.size())});
        ASSERT_EQ(units.size(), c.units.size()) << c.what;
        for (size_t i = 0; i < units.size(); ++i) {
            const QByteArray unit(reinterpret_cast<const char*>(units[i].data()),
                                  static_cast<qsizetype>(units[i].size()));
            EXPECT_EQ(unit.toHex().toStdString(), c.units[i]) << c.what;
        }
    }
    const QByteArray stream = QByteArray::fromHex("0000000165AABB00000141");
    std::vector<uint8_t> out;
    // Each start code is replaced by the unit's size in four big-endian bytes: 00000003 before
    // 65aabb and 00000001 before 41. The return value is the number of units.
    EXPECT_EQ(appendLengthPrefixed(
                  {reinterpret_cast<const uint8_t*>(stream.data()), static_cast<size_t>(stream.size())}, out),
              2);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size())).toHex(),
              "0000000365aabb0000000141");
}

// The start-code search skips ahead; on streams dense in 00 and 01 bytes
// (every placement of start codes, runs of zeros, a 01 at either end) it
// finds what a byte-by-byte search finds, and the length-prefixed form
// carries exactly those units.
TEST(CodecConfigRecords, FindsTheSameUnitsAsAByteByByteSearch) {
    const auto reference = [](const std::vector<uint8_t>& s) {
        std::vector<std::vector<uint8_t>> units;
        const size_t n = s.size();
        const auto find = [&](size_t from) {
            // The bound i + 2 < n keeps the three-byte look inside the stream, even for one
            // shorter than three bytes. A result of n means that no start code was found.
            for (size_t i = from; i + 2 < n; ++i)
                if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) return i;
            return n;
        };
        for (size_t start = find(0); start < n;) {
            // Starts behind the three bytes of the current code, so the same code is not found
            // again and the loop moves on.
            const size_t next = find(start + 3);
            // The unit ends at the next code, less the zeros before it. In 00 00 01 65 00 00 00 01
            // the next code is found at 5; the zero at 4 is cut off, which leaves the unit 65.
            size_t end = next;
            while (end > start + 3 && s[end - 1] == 0) --end;
            if (end > start + 3)
                units.emplace_back(s.begin() + static_cast<ptrdiff_t>(start + 3),
                                   s.begin() + static_cast<ptrdiff_t>(end));
            start = next;
        }
        return units;
    };
    // Three of the eight entries are 0 and one is 1, so start codes and runs of zeros come up
    // often, which evenly spread bytes would hardly give.
    const uint8_t alphabet[] = {0, 0, 0, 1, 2, 3, 0x41, 0xFF};
    // A fixed start value makes the streams the same in every run, so a reported round can be
    // repeated.
    uint64_t state = 12345;
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 39 and each occurs 75 times, so empty streams and ones too short
        // for a start code are included.
        std::vector<uint8_t> stream(static_cast<size_t>(round % 40));
        for (uint8_t& b : stream) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // Takes the upper bits of the state, since the low bits of a generator that wraps at a
            // power of two repeat after short periods.
            b = alphabet[(state >> 33) % std::size(alphabet)];
        }
        const auto expected = reference(stream);
        const auto units = splitAnnexB(stream);
        ASSERT_EQ(units.size(), expected.size()) << "round " << round;
        std::vector<uint8_t> prefixed, expectedPrefixed;
        for (size_t i = 0; i < units.size(); ++i) {
            ASSERT_EQ(std::vector<uint8_t>(units[i].begin(), units[i].end()), expected[i]) << "round " << round;
            const auto size = static_cast<uint32_t>(expected[i].size());
            // Writes the size from the highest byte to the lowest, without using the code under
            // test.
            for (int shift = 24; shift >= 0; shift -= 8)
                expectedPrefixed.push_back(static_cast<uint8_t>(size >> shift));
            expectedPrefixed.insert(expectedPrefixed.end(), expected[i].begin(), expected[i].end());
        }
        prefixed.push_back(0xAB);  // appended after what is there
        expectedPrefixed.insert(expectedPrefixed.begin(), 0xAB);
        EXPECT_EQ(appendLengthPrefixed(stream, prefixed), static_cast<int>(expected.size()));
        ASSERT_EQ(prefixed, expectedPrefixed) << "round " << round;
    }
}

TEST(CodecConfigRecords, RemovesEmulationPreventionAndRejectsIncompleteHeaders) {
    // Twice a 03 follows two zeros, and both times only that 03 is removed: 00 00 03 01 becomes 00
    // 00 01.
    const QByteArray escaped = QByteArray::fromHex("0000030100000302");
    const auto rbsp =
        unescapeRbsp({reinterpret_cast<const uint8_t*>(escaped.data()), static_cast<size_t>(escaped.size())});
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(rbsp.data()), static_cast<qsizetype>(rbsp.size())).toHex(),
              "000001000002");

    // The low five bits of 0x67 give NAL type 7, an SPS. No unit of type 8, the PPS, follows.
    const QByteArray onlySps = QByteArray::fromHex("0000000167640028ACD9");
    const std::span<const uint8_t> sps(reinterpret_cast<const uint8_t*>(onlySps.data()),
                                       static_cast<size_t>(onlySps.size()));
    EXPECT_TRUE(makeAvcDecoderConfigurationRecord(sps).empty()) << "no PPS";
    // In HEVC the type is in bits 1 to 6 of the first byte: 0x40 is 32, a VPS, and 0x42 is 33, an
    // SPS. The SPS breaks off after four bytes and there is no PPS.
    const QByteArray truncatedHevc = QByteArray::fromHex("0000000140010C01FFFF0000000142010101");
    EXPECT_TRUE(makeHevcDecoderConfigurationRecord(
                    {reinterpret_cast<const uint8_t*>(truncatedHevc.data()), static_cast<size_t>(truncatedHevc.size())})
                    .empty());
}
