#pragma once
// The RTSP status stream: its switch and the overlay switch (both persisted
// and applied to the capture side), the capture side's start-up error, and
// the console host the stream's address should share a network with.
//
// Setters store, then notify on a change.
// Thread: main thread only.

#include <QObject>
#include <QString>

#include <optional>

namespace tolvek {
class DefaultsStore;
namespace capture {
class CaptureCoordinating;
}
}  // namespace tolvek

namespace tolvek::viewmodel {

class ConsoleDisplay;
struct ViewModelLinks;

class StreamingControl : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool rtspEnabled READ rtspEnabled WRITE setRtspEnabled NOTIFY rtspEnabledChanged)
    Q_PROPERTY(std::optional<QString> rtspStartupErrorMessage READ rtspStartupErrorMessage NOTIFY
                   rtspStartupErrorMessageChanged)
    Q_PROPERTY(
        bool rtspOverlayEnabled READ rtspOverlayEnabled WRITE setRtspOverlayEnabled NOTIFY rtspOverlayEnabledChanged)

public:
    StreamingControl(capture::CaptureCoordinating& coordinator, DefaultsStore& defaults, const ViewModelLinks& links,
                     const ConsoleDisplay& display);

    // The persisted overlay and stream switches, with no console host yet.
    void restorePreferences();
    // The capture side's report: its error text is kept, a switch it turned
    // is taken over without being sent back.
    void streamingStateChanged(bool enabled, const std::optional<QString>& error);
    // The console host while connected to an Eos console, else none.
    void updateRTSPAddressSelectionContext();
    void clearRTSPAddressSelectionContext();

    bool rtspEnabled() const { return rtspEnabled_; }
    std::optional<QString> rtspStartupErrorMessage() const { return rtspStartupErrorMessage_; }
    bool rtspOverlayEnabled() const { return rtspOverlayEnabled_; }

    // Persisted and applied; switching the stream off also ends the automatic
    // RTSP set-up of the console.
    void setRtspEnabled(bool value);
    void setRtspOverlayEnabled(bool value);

signals:
    void rtspEnabledChanged();
    void rtspStartupErrorMessageChanged();
    void rtspOverlayEnabledChanged();

private:
    capture::CaptureCoordinating& coordinator_;
    DefaultsStore& defaults_;
    const ViewModelLinks& links_;
    const ConsoleDisplay& display_;
    bool rtspEnabled_ = false;
    std::optional<QString> rtspStartupErrorMessage_;
    bool rtspOverlayEnabled_ = true;
    bool isSyncingRTSPEnabledFromCoordinator_ = false;
};

}  // namespace tolvek::viewmodel
