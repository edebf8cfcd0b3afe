/*
 * Passes arm and cancel requests to the capture coordinator and brings its report back to the main
 * thread. There the report becomes the status text and, if there is a result, the recording's time
 * offset in the settings.
 */
#include "viewmodel/SyncLatencyMeasurement.h"

#include "capture/CaptureCoordinating.h"
#include "platform/ObservableValue.h"
#include "viewmodel/ViewModelLinks.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace tolvek::viewmodel {

SyncLatencyMeasurement::SyncLatencyMeasurement(capture::CaptureCoordinating& coordinator, const ViewModelLinks& links)
    : coordinator_(coordinator), links_(links) {}

void SyncLatencyMeasurement::arm() {
    QPointer<SyncLatencyMeasurement> self(this);
    // The application object is the target of the hop because this object may be gone when the
    // report comes. The text is captured by value, as the reference need not outlive the callback.
    coordinator_.armSyncLatencyMeasurement([self](const QString& text, int64_t frames, bool noResult) {
        // May run on the video queue: hop to the main thread, where the
        // weak reference is checked.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, text, frames, noResult] {
                if (!self) return;
                assignAndNotify(self.data(), self->syncLatencyStatusText_, text,
                                &SyncLatencyMeasurement::syncLatencyStatusTextChanged);
                // Without a result only the text changes and the offset stays. The clamp works on
                // 64 bits before the cast, so a huge count cannot wrap: 5000 becomes 1000 and -7
                // becomes -1.
                if (!noResult && self->links_.oscSettings)
                    self->links_.oscSettings->setRecordingDataTimeOffsetFrames(
                        static_cast<int>(std::clamp<int64_t>(frames, -1, 1000)));
            },
            Qt::QueuedConnection);
    });
}

// Only the text is emptied; an offset set by an earlier result stays.
void SyncLatencyMeasurement::cancel() {
    coordinator_.cancelSyncLatencyMeasurement();
    assignAndNotify(this, syncLatencyStatusText_, QString(), &SyncLatencyMeasurement::syncLatencyStatusTextChanged);
}

}  // namespace tolvek::viewmodel
