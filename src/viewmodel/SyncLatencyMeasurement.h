#pragma once
// The audio-video sync measurement of the settings window: armed between
// recordings, it reports a status text and, with a result, sets the
// recording's data time offset (clamped to -1…1000 frames). A recording's
// start cancels it.
//
// Thread: main thread only; the capture side's report may come on the video
// queue and is handed to the main thread.

#include <QObject>
#include <QString>

namespace tolvek::capture {
class CaptureCoordinating;
}

namespace tolvek::viewmodel {

struct ViewModelLinks;

class SyncLatencyMeasurement : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString syncLatencyStatusText READ syncLatencyStatusText NOTIFY syncLatencyStatusTextChanged)

public:
    SyncLatencyMeasurement(capture::CaptureCoordinating& coordinator, const ViewModelLinks& links);

    void arm();
    // Cancels a measurement and empties the status text.
    void cancel();
    QString syncLatencyStatusText() const { return syncLatencyStatusText_; }

signals:
    void syncLatencyStatusTextChanged();

private:
    capture::CaptureCoordinating& coordinator_;
    const ViewModelLinks& links_;
    QString syncLatencyStatusText_;
};

}  // namespace tolvek::viewmodel
