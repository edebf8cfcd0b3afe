/*
 * Turns the audio input in effect into a metering mode and passes the monitor's levels on while
 * that mode is active. A change of mode or a stop empties the levels, so old readings don't stand
 * for the new input.
 */
#include "viewmodel/AudioMetering.h"

#include "media/AudioLevelMonitor.h"
#include "platform/ObservableValue.h"
#include "platform/Scheduler.h"
#include "viewmodel/NetworkVideoInput.h"

#include <QPointer>

namespace tolvek::viewmodel {

AudioMetering::AudioMetering(Scheduler& scheduler)
    : monitor_(std::make_shared<media::CatalystAudioLevelMonitor>(scheduler)) {
    QPointer<AudioMetering> self(this);
    // Levels that arrive after metering has become inactive, or after this object is gone, are
    // dropped here, so an emptied meter stays empty.
    monitor_->setLevelsCallback([self](const std::vector<float>& levels) {
        if (!self || self->mode_.kind == AudioMeteringMode::Kind::inactive) return;
        assignAndNotify(self.data(), self->levels_, QList<float>(levels.begin(), levels.end()),
                        &AudioMetering::audioMeterLevelsChanged);
    });
}

AudioMetering::~AudioMetering() = default;

void AudioMetering::update(const EffectiveInputs& inputs) {
    AudioMeteringMode mode;
    if (inputs.audio != EffectiveInputs::Audio::device) {
        mode.kind = AudioMeteringMode::Kind::externalSource;
    } else if (!inputs.audioID.trimmed().isEmpty()) {
        // An ID of spaces alone counts as none and leaves the default mode; " mic " and "mic" give
        // the same mode.
        mode.kind = AudioMeteringMode::Kind::coreAudioDevice;
        mode.deviceID = inputs.audioID.trimmed();
    }
    if (mode == mode_) return;
    mode_ = mode;
    assignAndNotify(this, levels_, QList<float>(), &AudioMetering::audioMeterLevelsChanged);
    // The next buffer is measured at once.
    monitor_->resetLastProcessTime();
}

void AudioMetering::stop() {
    mode_ = AudioMeteringMode{};
    assignAndNotify(this, levels_, QList<float>(), &AudioMetering::audioMeterLevelsChanged);
}

}  // namespace tolvek::viewmodel
