#pragma once
// The recording's track formats and metadata items: the timed-metadata
// ('mebx') format description, the chapter text sample description, text
// samples, file-level metadata items and the movie writer constructor.
//
// Stateless factories; callable on any thread.

#include "platform/MediaTime.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvek::media {

// The two-label reverse-DNS prefix of the application's identifiers.
inline constexpr char kApplicationReverseDnsPrefix[] = "com.tolvek";

// "mdta/" + prefix + ".timeline.v1": the key of every timed-metadata entry.
std::string timelineMetadataIdentifier();

// Identifiers of QuickTime file-level metadata items (key space "mdta").
namespace metadata_id {
inline constexpr char locationISO6709[] = "mdta/com.apple.quicktime.location.ISO6709";
inline constexpr char software[] = "mdta/com.apple.quicktime.software";
inline constexpr char locationName[] = "mdta/com.apple.quicktime.location.name";
inline constexpr char title[] = "mdta/com.apple.quicktime.title";
inline constexpr char album[] = "mdta/com.apple.quicktime.album";
inline constexpr char comment[] = "mdta/com.apple.quicktime.comment";
inline constexpr char keywords[] = "mdta/com.apple.quicktime.keywords";
inline constexpr char contentIdentifier[] = "mdta/com.apple.quicktime.content.identifier";
inline constexpr char encodedBy[] = "mdta/com.apple.quicktime.encodedby";
}  // namespace metadata_id

// Only UTF-8 text is written (well-known data type 1 of QuickTime metadata).
enum class MetadataDataType : uint8_t { utf8 = 1 };

// An identifier is "<key space>/<key>"; only the key space "mdta" is written.
struct MetadataKeyDescriptor {
    std::string identifier;
    MetadataDataType dataType = MetadataDataType::utf8;
    bool operator==(const MetadataKeyDescriptor&) const = default;
};

// Boxed metadata ('mebx') format: the keys a timed-metadata track carries;
// local key ids are the 1-based positions in `keyDescriptors`.
struct MetadataFormatDescription {
    std::vector<MetadataKeyDescriptor> keyDescriptors;
    bool operator==(const MetadataFormatDescription&) const = default;
};

struct MetadataItem {
    std::string identifier;
    MetadataDataType dataType = MetadataDataType::utf8;
    QString value;
};

// One sample of a timed-metadata track: its items over [start, start + duration).
struct TimedMetadataGroup {
    std::vector<MetadataItem> items;
    MediaTime start;
    MediaTime duration;
};

// The 60-byte big-endian QuickTime text sample description of media type 'text'.
struct TextFormatDescription {
    std::array<uint8_t, 60> sampleDescription{};
    uint32_t displayFlags() const;
    uint32_t textJustification() const;
    static constexpr char mediaType[] = "text";
};

// One text sample (a chapter): its bytes and timing.
struct TextSample {
    std::vector<uint8_t> data;
    TextFormatDescription format;
    MediaTime presentationTime;
    MediaTime decodeTime;
    MediaTime duration;
    size_t sampleSize() const { return data.size(); }
};

// The timeline format: one key, the timeline identifier, UTF-8.
// Prints "Failed to create timeline metadata description (<status>)" and
// gives nothing when the identifier is malformed (cannot happen here).
std::optional<MetadataFormatDescription> makeTimelineMetadataFormatDescription();

// The chapter text description: size 60, 'text', data reference 1, display
// flags 1, justification 1, zeros to byte 60.
std::optional<TextFormatDescription> makeChapterTextFormatDescription();

// A text sample of the bytes over [start, end); nothing when a time is
// invalid or indefinite or end is not after start.
std::optional<TextSample> makeTextSampleBuffer(std::span<const uint8_t> data, const TextFormatDescription& format,
                                               MediaTime start, MediaTime end);

// The item with the value trimmed of white space and line breaks; nothing
// when the trimmed value is empty.
std::optional<MetadataItem> makeMovieMetadataItem(const std::string& identifier, const QString& value);

// The key part of an "mdta/<key>" identifier; empty for another key space
// or an empty key.
std::string mdtaKey(const std::string& identifier);

enum class MovieFileType : uint8_t { quickTimeMovie };

class MovieWriter;
// Creates a writer for the file (any file already there is replaced when
// writing starts). Nothing when the path is empty or its folder does not
// exist; `error` then says why.
std::unique_ptr<MovieWriter> makeAssetWriter(const QString& path, MovieFileType fileType, QString* error);

}  // namespace tolvek::media
