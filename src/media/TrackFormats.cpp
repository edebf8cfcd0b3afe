/*
 * Builds the descriptions, samples and metadata items of a recording's tracks, and the writer for
 * its file. Unusable input gives an empty result instead of a half-filled one. Identifiers share
 * the form "mdta/" plus key: timelineMetadataIdentifier() composes one and mdtaKey() takes it
 * apart. The file system is consulted just once, when makeAssetWriter() looks for the target
 * folder.
 */
#include "TrackFormats.h"

#include "MovieWriter.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace tolvek::media {

std::string timelineMetadataIdentifier() {
    return std::string("mdta/") + kApplicationReverseDnsPrefix + ".timeline.v1";
}

std::string mdtaKey(const std::string& identifier) {
    static constexpr std::string_view space = "mdta/";
    // The size test also turns away a bare "mdta/", so an empty result stands for every unusable
    // identifier; "mdta/a" gives "a".
    if (identifier.size() <= space.size() || identifier.compare(0, space.size(), space) != 0) return {};
    return identifier.substr(space.size());
}

uint32_t TextFormatDescription::displayFlags() const {
    // Bytes 16 to 19, highest first. The casts come before the shifts because a plain byte would
    // be promoted to signed int.
    return uint32_t(sampleDescription[16]) << 24 | uint32_t(sampleDescription[17]) << 16 |
           uint32_t(sampleDescription[18]) << 8 | sampleDescription[19];
}

uint32_t TextFormatDescription::textJustification() const {
    return uint32_t(sampleDescription[20]) << 24 | uint32_t(sampleDescription[21]) << 16 |
           uint32_t(sampleDescription[22]) << 8 | sampleDescription[23];
}

std::optional<MetadataFormatDescription> makeTimelineMetadataFormatDescription() {
    MetadataFormatDescription description;
    const std::string identifier = timelineMetadataIdentifier();
    if (mdtaKey(identifier).empty()) {
        std::printf("Failed to create timeline metadata description (%d)\n", -12710);
        return std::nullopt;
    }
    description.keyDescriptors.push_back({identifier, MetadataDataType::utf8});
    return description;
}

std::optional<TextFormatDescription> makeChapterTextFormatDescription() {
    TextFormatDescription format;
    auto& d = format.sampleDescription;
    // The array starts as zeros and its numbers are big-endian, so setting the last byte of a
    // field is enough: bytes 0 to 3 read as 60, which must match the array's length.
    d[3] = 60;  // size
    d[4] = 't';
    d[5] = 'e';
    d[6] = 'x';
    d[7] = 't';
    d[15] = 1;  // data reference index
    d[19] = 1;  // display flags
    d[23] = 1;  // text justification
    return format;
}

std::optional<TextSample> makeTextSampleBuffer(std::span<const uint8_t> data, const TextFormatDescription& format,
                                               MediaTime start, MediaTime end) {
    // Equal times are refused too, so a sample's duration is above zero: 2 s to 5 s gives 3 s.
    if (!start.isNumeric() || !end.isNumeric() || !(end > start)) return std::nullopt;
    TextSample sample;
    // The bytes are copied, so the caller's buffer may go once this returns.
    sample.data.assign(data.begin(), data.end());
    sample.format = format;
    sample.presentationTime = start;
    sample.decodeTime = start;
    sample.duration = end - start;
    return sample;
}

std::optional<MetadataItem> makeMovieMetadataItem(const std::string& identifier, const QString& value) {
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return MetadataItem{identifier, MetadataDataType::utf8, trimmed};
}

std::unique_ptr<MovieWriter> makeAssetWriter(const QString& path, MovieFileType fileType, QString* error) {
    (void)fileType;
    if (path.isEmpty()) {
        if (error) *error = QStringLiteral("no output path");
        return nullptr;
    }
    const QFileInfo info(path);
    // A relative path is resolved against the current directory. The writer gets the absolute
    // form, so a later change of directory does not move its target.
    if (!info.absoluteDir().exists()) {
        if (error) *error = QStringLiteral("folder %1 does not exist").arg(info.absolutePath());
        return nullptr;
    }
    return std::make_unique<MovieWriter>(info.absoluteFilePath());
}

}  // namespace tolvek::media
