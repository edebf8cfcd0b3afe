/*
 * Creates an audio input for the LTC samples, registers it with the movie writer and returns a
 * track writer that feeds it through a sink. The sink forwards its calls to that input.
 */
#include "timecode/LTCMovieTrack.h"

#include "media/MovieWriter.h"

namespace tolvek {

LTCMovieInputSink::LTCMovieInputSink(std::shared_ptr<media::MovieWriterInput> input) : input_(std::move(input)) {}

bool LTCMovieInputSink::isReadyForMoreMediaData() const { return input_->isReadyForMoreMediaData(); }

bool LTCMovieInputSink::append(const media::AudioBuffer& buffer) { return input_->appendAudio(buffer); }

void LTCMovieInputSink::markAsFinished() { input_->markAsFinished(); }

std::unique_ptr<LTCTrackWriter> makeLTCTrackWriter(media::MovieWriter& writer, TimecodeLinePrinter printLine) {
    // The default argument is an empty printer, so it is replaced before the failure branch or the
    // track writer can need it.
    if (!printLine) printLine = &printLineToStandardOutput;
    media::AudioOutputSettings settings;
    settings.format = media::AudioFormat::linearPCM;
    // The rate comes from the track writer's own constant, so the declared format and the samples
    // it produces cannot drift apart.
    settings.sampleRate = LTCTrackWriter::kSampleRate;
    settings.channels = 1;
    settings.bitDepth = 16;
    settings.isFloat = false;
    settings.isBigEndian = false;
    settings.isNonInterleaved = false;
    auto input = media::MovieWriterInput::makeAudio(settings);
    input->setExpectsMediaDataInRealTime(true);
    input->setMarksOutputTrackAsEnabled(false);
    // add is tried only if canAdd agrees, and a refusal by either ends in the same message.
    if (!writer.canAdd(*input) || !writer.add(input)) {
        printLine(QStringLiteral("[LTCTrackWriter] Writer cannot add LTC audio input"));
        return nullptr;
    }
    // The input can be moved here because the writer was already given it above.
    return std::make_unique<LTCTrackWriter>(std::make_shared<LTCMovieInputSink>(std::move(input)),
                                            std::move(printLine));
}

}  // namespace tolvek
