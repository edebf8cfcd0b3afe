#pragma once
// How a recording is encoded: resolution, codec, average video bit rate with
// its quality tiers and preset lists, which events become chapter markers, and
// the compact storage-size text shown beside those settings.
//
// Plain values and pure functions; safe to use from any thread. Stored by raw
// value: text for resolution and codec, integers for bit rate (kbps) and
// chapter-marker mode.

#include <QList>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek {

enum class RecordingVideoResolutionSetting { r720p, r1080p, r4K };

QString rawValue(RecordingVideoResolutionSetting resolution);  // "r720p", "r1080p", "r4K"
std::optional<RecordingVideoResolutionSetting> recordingVideoResolutionFromRawValue(const QString& rawValue);
QString displayText(RecordingVideoResolutionSetting resolution);  // "1080p (1920×1080)"
QSize frameSize(RecordingVideoResolutionSetting resolution);
const QList<RecordingVideoResolutionSetting>& allRecordingVideoResolutions();

enum class RecordingVideoCodecSetting { h264, h265 };

QString rawValue(RecordingVideoCodecSetting codec);  // "h264", "h265"
std::optional<RecordingVideoCodecSetting> recordingVideoCodecFromRawValue(const QString& rawValue);
QString displayText(RecordingVideoCodecSetting codec);
const QList<RecordingVideoCodecSetting>& allRecordingVideoCodecs();

// Average video bit rate; the raw value (and persisted form) is kilobits per
// second. The capture side takes bits per second: kbps × 1,000.
enum class RecordingVideoBitRateSetting : int {
    kbps1500 = 1500,
    kbps2000 = 2000,
    kbps2500 = 2500,
    kbps3000 = 3000,
    kbps4000 = 4000,
    kbps5000 = 5000,
    kbps6000 = 6000,
    kbps7000 = 7000,
    kbps8000 = 8000,
    kbps12000 = 12000,
    kbps18000 = 18000,
    kbps22000 = 22000,
    kbps24000 = 24000,
    kbps32000 = 32000,
};

enum class RecordingBitRateTier { low, medium, high, veryHigh };

QString displayText(RecordingBitRateTier tier);  // "Low", "Medium", "High", "Very High"
const QList<RecordingBitRateTier>& allRecordingBitRateTiers();

constexpr int kbps(RecordingVideoBitRateSetting bitRate) { return static_cast<int>(bitRate); }
constexpr int64_t bitsPerSecond(RecordingVideoBitRateSetting bitRate) { return static_cast<int64_t>(bitRate) * 1000; }
// Any integer not in the table gives no bit rate.
std::optional<RecordingVideoBitRateSetting> recordingVideoBitRateFromKbps(int64_t kbps);
const QList<RecordingVideoBitRateSetting>& allRecordingVideoBitRates();  // ascending

// Megabits per second: "%.0f" when whole, "%.1f" otherwise ("1.5", "6").
QString megabitsLabel(RecordingVideoBitRateSetting bitRate);

struct RecordingVideoBitRatePreset {
    RecordingVideoBitRateSetting bitRate = RecordingVideoBitRateSetting::kbps6000;
    RecordingBitRateTier tier = RecordingBitRateTier::medium;

    bool operator==(const RecordingVideoBitRatePreset&) const = default;

    // Pairs the i-th bit rate with the i-th tier, up to the shorter list.
    static QList<RecordingVideoBitRatePreset> presets(const QList<RecordingVideoBitRateSetting>& bitRates,
                                                      const QList<RecordingBitRateTier>& tiers);
    // The preset list (low, medium, high, very high) of a resolution and codec.
    static QList<RecordingVideoBitRatePreset> presets(RecordingVideoResolutionSetting resolution,
                                                      RecordingVideoCodecSetting codec);

    // "6 Mbps (Medium)", as the Recording Format page labels a preset.
    QString label() const;
};

// The bit rate itself when it is in the preset list of the resolution and
// codec; otherwise that list's medium bit rate (kbps6000 when it has none).
RecordingVideoBitRateSetting fitted(RecordingVideoBitRateSetting bitRate, RecordingVideoResolutionSetting resolution,
                                    RecordingVideoCodecSetting codec);

// The medium preset of r1080p with h264 (kbps6000); the bit rate used when
// none is stored.
RecordingVideoBitRateSetting defaultRecordingVideoBitRate();

// Which events become chapter markers. The settings' default is both.
enum class ChapterMarkerMode : int { none = 0, cues = 1, markers = 2, both = 3 };

constexpr int rawValue(ChapterMarkerMode mode) { return static_cast<int>(mode); }
std::optional<ChapterMarkerMode> chapterMarkerModeFromRawValue(int64_t rawValue);
QString displayText(ChapterMarkerMode mode);  // "Off", "Cues Only", "Markers Only", "Cues + Markers"
const QList<ChapterMarkerMode>& allChapterMarkerModes();

namespace RecordingStorageMetrics {

// Short decimal size text: "0 MB" below 1 byte, "%.0f KB" below 10^6,
// "%.0f MB" below 10^9, "%.1f GB" from there (C locale).
QString compactByteString(int64_t byteCount);

// Estimated bytes of 20 minutes of recording: (kbps × 125 + 16,000) bytes per
// second (video plus 128 kbit/s of audio) × 1,200 s, doubled with a clean file.
enum class CleanFile { notRecorded, recorded };
int64_t estimatedBytesPerTwentyMinutes(RecordingVideoBitRateSetting bitRate, CleanFile cleanFile);

}  // namespace RecordingStorageMetrics

}  // namespace tolvek
