#pragma once
// The audio level meter: measures the buffers of the capture side's audio
// queue while an input is metered (a capture device, or a network source's
// embedded audio) and publishes their levels on the main thread.
//
// Thread: main thread, except the monitor, which the audio queue feeds.

#include "viewmodel/ViewModelValues.h"

#include <QList>
#include <QObject>

#include <memory>

namespace tolvek {
class Scheduler;
namespace media {
class CatalystAudioLevelMonitor;
}
}  // namespace tolvek

namespace tolvek::viewmodel {

struct EffectiveInputs;

class AudioMetering : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<float> audioMeterLevels READ audioMeterLevels NOTIFY audioMeterLevelsChanged)

public:
    explicit AudioMetering(Scheduler& scheduler);
    ~AudioMetering() override;

    // Shared with the capture side's audio queue, which hands it buffers.
    std::weak_ptr<media::CatalystAudioLevelMonitor> monitor() const { return monitor_; }
    // Meters the audio input now in effect; a change empties the levels and
    // measures the next buffer at once.
    void update(const EffectiveInputs& inputs);
    // Meters nothing and empties the levels.
    void stop();

    const AudioMeteringMode& audioMeteringMode() const { return mode_; }
    QList<float> audioMeterLevels() const { return levels_; }

signals:
    void audioMeterLevelsChanged();

private:
    std::shared_ptr<media::CatalystAudioLevelMonitor> monitor_;
    AudioMeteringMode mode_;
    QList<float> levels_;
};

}  // namespace tolvek::viewmodel
