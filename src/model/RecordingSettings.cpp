/*
 * Defines the choices offered for a recording and the conversions between their enum values, raw
 * values and display texts. The list functions are the backbone: parsing a raw string or a bit
 * rate searches them, and the presets pair their rates with the tier list by position. A
 * resolution and codec select a set of four presets, from which both fitted and the default bit
 * rate draw their answer. The storage functions turn a bit rate into an estimated size and a byte
 * count into short text.
 */
#include "model/RecordingSettings.h"

#include "platform/NumberParse.h"

#include <algorithm>
#include <cmath>

namespace tolvek {

using Resolution = RecordingVideoResolutionSetting;
using Codec = RecordingVideoCodecSetting;
using BitRate = RecordingVideoBitRateSetting;
using Tier = RecordingBitRateTier;

// The parser below compares against these strings, so changing one means that text produced
// earlier no longer parses.
QString rawValue(Resolution resolution) {
    switch (resolution) {
        case Resolution::r720p:
            return QStringLiteral("r720p");
        case Resolution::r1080p:
            return QStringLiteral("r1080p");
        case Resolution::r4K:
            return QStringLiteral("r4K");
    }
    // Reached only by a value outside the enumerators; the switch has no default case, so a
    // compiler can warn when a new enumerator is not handled.
    return {};
}

std::optional<Resolution> recordingVideoResolutionFromRawValue(const QString& text) {
    // Searching the list keeps both directions in step without a second table, but an enumerator
    // left out of the list cannot be parsed. The match is exact, so "R4K" is refused.
    for (Resolution resolution : allRecordingVideoResolutions()) {
        if (rawValue(resolution) == text) return resolution;
    }
    return std::nullopt;
}

QString displayText(Resolution resolution) {
    switch (resolution) {
        case Resolution::r720p:
            return QStringLiteral("720p (1280×720)");
        case Resolution::r1080p:
            return QStringLiteral("1080p (1920×1080)");
        case Resolution::r4K:
            return QStringLiteral("4K (3840×2160)");
    }
    return {};
}

QSize frameSize(Resolution resolution) {
    switch (resolution) {
        case Resolution::r720p:
            return {1280, 720};
        case Resolution::r1080p:
            return {1920, 1080};
        case Resolution::r4K:
            return {3840, 2160};
    }
    // A default QSize has negative sides and is therefore invalid, not a zero-sized frame.
    return {};
}

const QList<Resolution>& allRecordingVideoResolutions() {
    static const QList<Resolution> all = {Resolution::r720p, Resolution::r1080p, Resolution::r4K};
    return all;
}

QString rawValue(Codec codec) {
    switch (codec) {
        case Codec::h264:
            return QStringLiteral("h264");
        case Codec::h265:
            return QStringLiteral("h265");
    }
    return {};
}

std::optional<Codec> recordingVideoCodecFromRawValue(const QString& text) {
    for (Codec codec : allRecordingVideoCodecs()) {
        if (rawValue(codec) == text) return codec;
    }
    return std::nullopt;
}

QString displayText(Codec codec) {
    switch (codec) {
        case Codec::h264:
            return QStringLiteral("H264 (More Compatible)");
        case Codec::h265:
            return QStringLiteral("H265 (HEVC, More Efficient)");
    }
    return {};
}

const QList<Codec>& allRecordingVideoCodecs() {
    static const QList<Codec> all = {Codec::h264, Codec::h265};
    return all;
}

QString displayText(Tier tier) {
    switch (tier) {
        case Tier::low:
            return QStringLiteral("Low");
        case Tier::medium:
            return QStringLiteral("Medium");
        case Tier::high:
            return QStringLiteral("High");
        case Tier::veryHigh:
            return QStringLiteral("Very High");
    }
    return {};
}

const QList<Tier>& allRecordingBitRateTiers() {
    // The order matters: presets() matches rates to tiers by index, so reordering this list would
    // relabel the rates.
    static const QList<Tier> all = {Tier::low, Tier::medium, Tier::high, Tier::veryHigh};
    return all;
}

const QList<BitRate>& allRecordingVideoBitRates() {
    // A rate used in a preset also belongs here, since recordingVideoBitRateFromKbps accepts
    // nothing outside this list.
    static const QList<BitRate> all = {
        BitRate::kbps1500,  BitRate::kbps2000,  BitRate::kbps2500,  BitRate::kbps3000,  BitRate::kbps4000,
        BitRate::kbps5000,  BitRate::kbps6000,  BitRate::kbps7000,  BitRate::kbps8000,  BitRate::kbps12000,
        BitRate::kbps18000, BitRate::kbps22000, BitRate::kbps24000, BitRate::kbps32000,
    };
    return all;
}

std::optional<BitRate> recordingVideoBitRateFromKbps(int64_t value) {
    for (BitRate bitRate : allRecordingVideoBitRates()) {
        if (kbps(bitRate) == value) return bitRate;
    }
    return std::nullopt;
}

QString megabitsLabel(BitRate bitRate) {
    // Dividing by a double keeps the fraction: 2500 gives 2.5 and one decimal, while 12000 gives
    // 12 and none.
    const double megabits = kbps(bitRate) / 1000.0;
    return formatFixedQ(megabits, megabits == std::floor(megabits) ? 0 : 1);
}

QList<RecordingVideoBitRatePreset> RecordingVideoBitRatePreset::presets(const QList<BitRate>& bitRates,
                                                                        const QList<Tier>& tiers) {
    QList<RecordingVideoBitRatePreset> result;
    // The shorter list decides, so surplus rates or tiers are dropped and neither index runs past
    // its end.
    const qsizetype count = std::min(bitRates.size(), tiers.size());
    result.reserve(count);
    for (qsizetype i = 0; i < count; ++i) result.append({bitRates[i], tiers[i]});
    return result;
}

QList<RecordingVideoBitRatePreset> RecordingVideoBitRatePreset::presets(Resolution resolution, Codec codec) {
    // Stays empty for a resolution the switch does not know, which makes the preset list empty
    // too.
    QList<BitRate> bitRates;
    const bool h264 = codec == Codec::h264;
    // Each list runs from low to very high, in step with the tiers. At the same resolution and
    // tier the H265 rate is below the H264 one, such as 5000 against 6000 for medium at 1080p.
    switch (resolution) {
        case Resolution::r720p:
            bitRates = h264
                           ? QList<BitRate>{BitRate::kbps2000, BitRate::kbps3000, BitRate::kbps5000, BitRate::kbps7000}
                           : QList<BitRate>{BitRate::kbps1500, BitRate::kbps2500, BitRate::kbps4000, BitRate::kbps6000};
            break;
        case Resolution::r1080p:
            bitRates = h264
                           ? QList<BitRate>{BitRate::kbps4000, BitRate::kbps6000, BitRate::kbps8000, BitRate::kbps12000}
                           : QList<BitRate>{BitRate::kbps3000, BitRate::kbps5000, BitRate::kbps6000, BitRate::kbps8000};
            break;
        case Resolution::r4K:
            bitRates =
                h264 ? QList<BitRate>{BitRate::kbps12000, BitRate::kbps18000, BitRate::kbps24000, BitRate::kbps32000}
                     : QList<BitRate>{BitRate::kbps8000, BitRate::kbps12000, BitRate::kbps18000, BitRate::kbps22000};
            break;
    }
    return presets(bitRates, allRecordingBitRateTiers());
}

QString RecordingVideoBitRatePreset::label() const {
    return megabitsLabel(bitRate) + QStringLiteral(" Mbps (") + displayText(tier) + QLatin1Char(')');
}

BitRate fitted(BitRate bitRate, Resolution resolution, Codec codec) {
    const QList<RecordingVideoBitRatePreset> list = RecordingVideoBitRatePreset::presets(resolution, codec);
    // A rate that the new combination still offers is kept even if its tier changes: 6000 is
    // medium for 1080p H264 but high for 1080p H265.
    for (const RecordingVideoBitRatePreset& preset : list) {
        if (preset.bitRate == bitRate) return bitRate;
    }
    // Otherwise the medium preset replaces it. A rate of 7000 from 720p H264 is not offered for
    // 1080p H264, so it becomes 6000 there.
    for (const RecordingVideoBitRatePreset& preset : list) {
        if (preset.tier == Tier::medium) return preset.bitRate;
    }
    // Serves as a last resort when the preset list has no medium entry, as with an empty list.
    return BitRate::kbps6000;
}

BitRate defaultRecordingVideoBitRate() {
    // The lambda runs once, on the first call. Reading the value from the preset table means that
    // an edit to the medium rate for 1080p H264 moves the default with it.
    static const BitRate value = [] {
        for (const RecordingVideoBitRatePreset& preset :
             RecordingVideoBitRatePreset::presets(Resolution::r1080p, Codec::h264)) {
            if (preset.tier == Tier::medium) return preset.bitRate;
        }
        return BitRate::kbps6000;
    }();
    return value;
}

std::optional<ChapterMarkerMode> chapterMarkerModeFromRawValue(int64_t value) {
    // Testing the full 64-bit value before the cast keeps a large number from being narrowed into
    // a valid mode.
    if (value < 0 || value > 3) return std::nullopt;
    return static_cast<ChapterMarkerMode>(value);
}

QString displayText(ChapterMarkerMode mode) {
    switch (mode) {
        case ChapterMarkerMode::none:
            return QStringLiteral("Off");
        case ChapterMarkerMode::cues:
            return QStringLiteral("Cues Only");
        case ChapterMarkerMode::markers:
            return QStringLiteral("Markers Only");
        case ChapterMarkerMode::both:
            return QStringLiteral("Cues + Markers");
    }
    return {};
}

const QList<ChapterMarkerMode>& allChapterMarkerModes() {
    static const QList<ChapterMarkerMode> all = {ChapterMarkerMode::none, ChapterMarkerMode::cues,
                                                 ChapterMarkerMode::markers, ChapterMarkerMode::both};
    return all;
}

namespace RecordingStorageMetrics {

QString compactByteString(int64_t n) {
    const double bytes = static_cast<double>(n);
    // Catches zero and negative counts before the unit tests. Those run from the largest unit down
    // and use decimal units, so 1500000000 reads "1.5 GB".
    if (n < 1) return QStringLiteral("0 MB");
    if (n >= 1000000000) return formatFixedQ(bytes / 1e9, 1) + QStringLiteral(" GB");
    if (n >= 1000000) return formatFixedQ(bytes / 1e6, 0) + QStringLiteral(" MB");
    return formatFixedQ(bytes / 1e3, 0) + QStringLiteral(" KB");
}

int64_t estimatedBytesPerTwentyMinutes(BitRate bitRate, CleanFile cleanFile) {
    // One kilobit per second is 125 bytes per second, and a fixed 16000 is added. For 6000 that
    // makes 766000 bytes per second, or 919200000 over the 1200 seconds. The 64-bit type is
    // needed: at 32000 the total is 4819200000, beyond 32 bits.
    const int64_t bytesPerSecond = static_cast<int64_t>(kbps(bitRate)) * 125 + 16000;
    const int64_t bytes = bytesPerSecond * 1200;
    // A recorded clean file is counted at the same size as the main one, which takes the 6000
    // example to 1838400000 bytes.
    return cleanFile == CleanFile::recorded ? bytes * 2 : bytes;
}

}  // namespace RecordingStorageMetrics

}  // namespace tolvek
