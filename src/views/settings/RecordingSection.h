#pragma once
// The "Recording Settings" section (its header carries the "C" badge and a
// "+" while a data time offset is set; the clean-video switch; the row to the
// Recording Format page) and the Recording Format page itself: resolution,
// codec, bit rate with the size estimate, data time offset, chapter markers,
// clean-file metadata and the LTC track. Every control writes its setting at
// once. While the page is shown, a change of resolution or codec applies the
// recommended bit rate of the new pair.
//
// Thread: main thread.

#include "model/RecordingSettings.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QToolButton;

namespace tolvek {
class OSCSettings;
}

namespace tolvek::views::settings {

// "Estimated size per 20 minutes: ~919 MB (H264 (More Compatible), 6 Mbps)." and
// its clean-file and HEVC additions.
QString recordingSizeEstimateCaption(RecordingVideoBitRateSetting bitRate, RecordingVideoCodecSetting codec,
                                     bool recordCleanVideo);
// "1 frame", "0 frames", "30 frames".
QString dataTimeOffsetText(int frames);

inline constexpr char k4KRTSPWarning[] =
    "When recording in 4K, the RTSP Live Video stream is unavailable during recording.";

// The section's header row.
QWidget* makeRecordingSectionHeader(OSCSettings& osc, QWidget* parent = nullptr);
// The section: header, clean-video switch, and the "Recording Format" row
// whose press runs `openFormatPage`.
QWidget* makeRecordingSectionContent(OSCSettings& osc, std::function<void()> openFormatPage, QWidget* parent = nullptr);

class RecordingFormatView : public QWidget {
    Q_OBJECT

public:
    RecordingFormatView(OSCSettings& osc, QList<RecordingVideoResolutionSetting> supportedResolutions,
                        QWidget* parent = nullptr);

private:
    // Shows the settings' current values (the widgets never hold their own).
    void refresh();

    OSCSettings& osc_;
    QList<RecordingVideoResolutionSetting> supported_;
    QComboBox* resolution_ = nullptr;
    QWidget* warning4K_ = nullptr;
    QComboBox* codec_ = nullptr;
    QComboBox* bitRate_ = nullptr;
    QLabel* estimate_ = nullptr;
    QLabel* offsetValue_ = nullptr;
    QToolButton* offsetDown_ = nullptr;
    QToolButton* offsetUp_ = nullptr;
    QButtonGroup* chapters_ = nullptr;
    QCheckBox* cleanMetadata_ = nullptr;
    QCheckBox* ltc_ = nullptr;
};

}  // namespace tolvek::views::settings
