#pragma once
// SettingsController: the widget-free half of the settings window. It holds
// the view state the sections share for one showing (a new controller per
// showing, so nothing of it survives a close), the navigation stack of pages
// over the form, which confirmation card is shown, and the window's
// appear / disappear / "Done" steps. The "Edit Tag" sheet's state is a part
// of its own (tagEditor()).
//
// The widgets lay out and forward: a user edit calls a setter here, a NOTIFY
// signal updates the widget. The source settings attach to appeared(),
// disappeared() and commitRequested() to run their own opening, leaving and
// commit steps; the shell only orders them.
//
// Thread: main thread.

#include "model/Marker.h"
#include "views/settings/SourceStatusRules.h"
#include "views/settings/TagEditorState.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tolvek {
class Scheduler;
}

namespace tolvek::views::settings {

// Status colours of the source settings (raw values 0 to 3).
using SettingsSourceStatusTone = views::SettingsSourceStatusTone;

// The pages that can be pushed over the form.
enum class SettingsPage {
    uploads,
    recordingFormat,
    eosConsole,
    timecode,
    qlab,
    tapMarkers,
    watermark,
};

// Which confirmation card the overlay shows; the port change wins when both
// are asked for.
enum class SettingsConfirmationKind { none, autoSetEosPort, autoConfigureEosRTSP };

// The status text's initial value: one no-break space.
inline const QString kInitialStatusMessage = QString(QChar(0x00A0));

class SettingsController : public QObject {
    Q_OBJECT

public:
    // The colours of the tag editor's palette, in the order shown.
    static const std::vector<MarkerColor>& markerPaletteColors();
    // The tag preset ids in the order the Tags grid lays them out.
    static const std::vector<int>& tagButtonOrder();

    SettingsController(Scheduler& scheduler, bool openUploadsOnAppear, QObject* parent = nullptr);
    ~SettingsController() override;

    bool openUploadsOnAppear() const { return openUploadsOnAppear_; }

    // Navigation: the pages pushed over the form, bottom first.
    const std::vector<SettingsPage>& pageStack() const { return pageStack_; }
    std::optional<SettingsPage> currentPage() const;
    void push(SettingsPage page);
    // Goes back one page; nothing on the form.
    void pop();
    bool isUploadsDestinationPresented() const;
    void setIsUploadsDestinationPresented(bool presented);
    // "Done" is shown unless the window opened on the Uploads page and shows it.
    bool isDoneVisible() const;
    // The Uploads page hides its back button and shows "Close" when the
    // window was opened on it.
    bool isUploadsBackHidden() const { return openUploadsOnAppear_; }

    // The "Edit Tag" sheet's state.
    TagEditorState& tagEditor() { return tagEditor_; }
    const TagEditorState& tagEditor() const { return tagEditor_; }

    // Location.
    bool isVenueNameAlertPresented() const { return isVenueNameAlertPresented_; }
    void setIsVenueNameAlertPresented(bool presented);
    QString venueNameAlertText() const { return venueNameAlertText_; }
    void setVenueNameAlertText(const QString& text);

    // Confirmations.
    bool isAutoConfigureEosRTSPConfirmationPresented() const { return isAutoConfigureEosRTSPConfirmationPresented_; }
    void setIsAutoConfigureEosRTSPConfirmationPresented(bool presented);
    bool isAutoSetEosPortConfirmationPresented() const { return isAutoSetEosPortConfirmationPresented_; }
    void setIsAutoSetEosPortConfirmationPresented(bool presented);
    SettingsConfirmationKind presentedConfirmation() const;

    // OSC UDP port edit buffer.
    QString udpPortText() const { return udpPortText_; }
    void setUdpPortText(const QString& text);
    std::optional<QString> udpPortError() const { return udpPortError_; }
    void setUdpPortError(const std::optional<QString>& error);
    bool isOSCCommandsExpanded() const { return isOSCCommandsExpanded_; }
    void setIsOSCCommandsExpanded(bool expanded);

    // Status of the source settings. Each change while shown writes one line
    // to the user debug log.
    QString displayedStatusMessage() const { return displayedStatusMessage_; }
    void setDisplayedStatusMessage(const QString& message);
    SettingsSourceStatusTone displayedStatusTone() const { return displayedStatusTone_; }
    void setDisplayedStatusTone(SettingsSourceStatusTone tone);

    // Lifecycle. appear(): the form came on screen; appeared() lets the
    // source settings fill their buffers, then (one main-loop turn later,
    // when asked) the Uploads page is pushed. disappear(): the form left the
    // screen. commitAndDismiss(): "Done" / "Close": editing ends, the pending
    // buffers are committed, the window is dismissed.
    void appear();
    void disappear();
    void commitAndDismiss();

    // The log line of a status change: displayedStatusMessage: "A" -> "B",
    // each value a quoted literal with its special characters escaped.
    static QString statusChangeLogLine(const QString& oldValue, const QString& newValue);
    // A string as a quoted literal: \" \\ \n \r \t \0 escaped, other
    // control characters as \u{X}.
    static QString quotedLiteral(const QString& value);

signals:
    void navigationChanged();
    void venueNameAlertChanged();
    void confirmationChanged();
    void udpPortTextChanged();
    void udpPortErrorChanged();
    void oscCommandsExpandedChanged();
    void displayedStatusChanged();

    void appeared();
    void disappeared();
    // Emitted by commitAndDismiss() in this order.
    void endEditingRequested();
    void commitRequested();
    void dismissRequested();

private:
    Scheduler& scheduler_;
    const bool openUploadsOnAppear_;
    std::vector<SettingsPage> pageStack_;
    TagEditorState tagEditor_;

    bool isVenueNameAlertPresented_ = false;
    QString venueNameAlertText_;
    bool isAutoConfigureEosRTSPConfirmationPresented_ = false;
    bool isAutoSetEosPortConfirmationPresented_ = false;
    QString udpPortText_;
    std::optional<QString> udpPortError_;
    bool isOSCCommandsExpanded_ = false;
    QString displayedStatusMessage_ = kInitialStatusMessage;
    SettingsSourceStatusTone displayedStatusTone_ = SettingsSourceStatusTone::neutral;

    struct Tasks;
    std::unique_ptr<Tasks> tasks_;
};

}  // namespace tolvek::views::settings
