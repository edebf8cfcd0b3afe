#pragma once
// The LTC track on the movie writer: an LPCM audio input (48 kHz, mono,
// signed 16-bit little-endian, interleaved) that expects real-time data and
// is stored as a disabled track, so players do not play it.
//
// Needs tolvek_media at link time.

#include "timecode/LTCTrackWriter.h"

#include <memory>

namespace tolvek {
namespace media {
class MovieWriter;
class MovieWriterInput;
}  // namespace media

// The sink over a movie writer input.
class LTCMovieInputSink final : public LTCSampleSink {
public:
    explicit LTCMovieInputSink(std::shared_ptr<media::MovieWriterInput> input);
    bool isReadyForMoreMediaData() const override;
    bool append(const media::AudioBuffer& buffer) override;
    void markAsFinished() override;

private:
    std::shared_ptr<media::MovieWriterInput> input_;
};

// Creates the LTC input, adds it to the writer and returns the track writer
// over it. Call before the writer starts writing. When the writer cannot add
// the input it prints "[LTCTrackWriter] Writer cannot add LTC audio input"
// and returns nothing (the writer is unchanged).
std::unique_ptr<LTCTrackWriter> makeLTCTrackWriter(media::MovieWriter& writer, TimecodeLinePrinter printLine = {});

}  // namespace tolvek
