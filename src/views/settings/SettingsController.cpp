/*
 * Holds the view state of one showing of the settings window: the page stack, the alert and
 * confirmation flags, the port text with its error, and the displayed status. The setters return
 * early on an equal value and signal only a real change, so a view can write back what it was just
 * told without starting a loop. Ending an edit, committing and dismissing are only announced as
 * signals; whoever is connected does the work.
 */
#include "views/settings/SettingsController.h"

#include "diagnostics/UserDebugLog.h"
#include "platform/Scheduler.h"

#include <algorithm>

namespace tolvek::views::settings {

// Keeps the handle of the delayed step, so that disappear() can cancel it.
struct SettingsController::Tasks {
    ScheduledTask openUploads;
};

const std::vector<MarkerColor>& SettingsController::markerPaletteColors() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<MarkerColor> colors{
        MarkerColor::red,  MarkerColor::magenta, MarkerColor::orange, MarkerColor::amber,  MarkerColor::green,
        MarkerColor::teal, MarkerColor::cyan,    MarkerColor::blue,   MarkerColor::purple, MarkerColor::violet,
    };
    return colors;
}

const std::vector<int>& SettingsController::tagButtonOrder() {
    // In a grid filled row by row with two buttons each, this order reads 0, 1, 2 down the left
    // column and 3, 4, 5 down the right.
    static const std::vector<int> order{0, 3, 1, 4, 2, 5};
    return order;
}

SettingsController::SettingsController(Scheduler& scheduler, bool openUploadsOnAppear, QObject* parent)
    : QObject(parent),
      scheduler_(scheduler),
      openUploadsOnAppear_(openUploadsOnAppear),
      tasks_(std::make_unique<Tasks>()) {}

// Defaulted here because the unique_ptr needs the complete Tasks type to delete it.
SettingsController::~SettingsController() = default;

std::optional<SettingsPage> SettingsController::currentPage() const {
    if (pageStack_.empty()) {
        return std::nullopt;
    }
    return pageStack_.back();
}

// Duplicates are not checked: pushing a page that is already in the stack adds it again.
void SettingsController::push(SettingsPage page) {
    pageStack_.push_back(page);
    emit navigationChanged();
}

void SettingsController::pop() {
    if (pageStack_.empty()) {
        return;
    }
    pageStack_.pop_back();
    emit navigationChanged();
}

bool SettingsController::isUploadsDestinationPresented() const {
    // The page counts wherever it lies in the stack, also when another page covers it.
    return std::find(pageStack_.begin(), pageStack_.end(), SettingsPage::uploads) != pageStack_.end();
}

void SettingsController::setIsUploadsDestinationPresented(bool presented) {
    if (presented == isUploadsDestinationPresented()) {
        return;
    }
    if (presented) {
        push(SettingsPage::uploads);
        return;
    }
    // Going back from the Uploads page drops it and whatever lies above it.
    auto at = std::find(pageStack_.begin(), pageStack_.end(), SettingsPage::uploads);
    // The comparison at the top lets this point be reached only with the page in the stack, so
    // `at` is a real entry. A stack of three with Uploads in the middle shrinks to its first page,
    // with one signal for both removals.
    pageStack_.erase(at, pageStack_.end());
    emit navigationChanged();
}

// Hidden only when the window was opened for the uploads and that page is in the stack; reaching
// the page by hand leaves the button visible.
bool SettingsController::isDoneVisible() const { return !(openUploadsOnAppear_ && isUploadsDestinationPresented()); }

void SettingsController::setIsVenueNameAlertPresented(bool presented) {
    if (presented == isVenueNameAlertPresented_) {
        return;
    }
    isVenueNameAlertPresented_ = presented;
    emit venueNameAlertChanged();
}

void SettingsController::setVenueNameAlertText(const QString& text) {
    if (text == venueNameAlertText_) {
        return;
    }
    venueNameAlertText_ = text;
    emit venueNameAlertChanged();
}

void SettingsController::setIsAutoConfigureEosRTSPConfirmationPresented(bool presented) {
    if (presented == isAutoConfigureEosRTSPConfirmationPresented_) {
        return;
    }
    isAutoConfigureEosRTSPConfirmationPresented_ = presented;
    emit confirmationChanged();
}

void SettingsController::setIsAutoSetEosPortConfirmationPresented(bool presented) {
    if (presented == isAutoSetEosPortConfirmationPresented_) {
        return;
    }
    isAutoSetEosPortConfirmationPresented_ = presented;
    emit confirmationChanged();
}

SettingsConfirmationKind SettingsController::presentedConfirmation() const {
    // With both flags up the port change is reported. Once its flag is lowered, the same signal
    // leads to the RTSP confirmation, which has been waiting.
    if (isAutoSetEosPortConfirmationPresented_) {
        return SettingsConfirmationKind::autoSetEosPort;
    }
    if (isAutoConfigureEosRTSPConfirmationPresented_) {
        return SettingsConfirmationKind::autoConfigureEosRTSP;
    }
    return SettingsConfirmationKind::none;
}

void SettingsController::setUdpPortText(const QString& text) {
    if (text == udpPortText_) {
        return;
    }
    udpPortText_ = text;
    emit udpPortTextChanged();
}

void SettingsController::setUdpPortError(const std::optional<QString>& error) {
    // No error is nullopt; an empty string is a different value and counts as a change.
    if (error == udpPortError_) {
        return;
    }
    udpPortError_ = error;
    emit udpPortErrorChanged();
}

void SettingsController::setIsOSCCommandsExpanded(bool expanded) {
    if (expanded == isOSCCommandsExpanded_) {
        return;
    }
    isOSCCommandsExpanded_ = expanded;
    emit oscCommandsExpandedChanged();
}

void SettingsController::setDisplayedStatusMessage(const QString& message) {
    if (message == displayedStatusMessage_) {
        return;
    }
    // The old text is copied before it is overwritten, as the log line needs both.
    const QString old = displayedStatusMessage_;
    displayedStatusMessage_ = message;
    TOLVEK_USER_DEBUG_LOG(statusChangeLogLine(old, message));
    emit displayedStatusChanged();
}

void SettingsController::setDisplayedStatusTone(SettingsSourceStatusTone tone) {
    if (tone == displayedStatusTone_) {
        return;
    }
    displayedStatusTone_ = tone;
    // Tone and message share this signal. A caller that changes both sends it twice, and the first
    // time just one of them is new.
    emit displayedStatusChanged();
}

void SettingsController::appear() {
    emit appeared();
    // Directly connected listeners of appeared() have run by now, so a page they opened is taken
    // into account.
    if (openUploadsOnAppear_ && !isUploadsDestinationPresented()) {
        // One main-loop turn later, so the form is seen first.
        tasks_->openUploads =
            scheduler_.schedule(this, std::chrono::milliseconds(0), [this] { setIsUploadsDestinationPresented(true); });
    }
}

void SettingsController::disappear() {
    // A window closed before the delayed step has run must not have a page pushed afterwards.
    tasks_->openUploads.cancel();
    emit disappeared();
}

// The order matters: with direct connections the fields finish their edits first, the commit then
// works on the final text, and the window is dismissed last.
void SettingsController::commitAndDismiss() {
    emit endEditingRequested();
    emit commitRequested();
    emit dismissRequested();
}

// Puts the text in quotes and escapes control characters, so a status with line breaks still takes
// one log line. The letter a followed by a tab becomes "a\t".
QString SettingsController::quotedLiteral(const QString& value) {
    QString out;
    out.reserve(value.size() + 2);
    out += QLatin1Char('"');
    // The loop walks UTF-16 units; both halves of a surrogate pair take the default branch and are
    // copied unchanged.
    for (QChar ch : value) {
        switch (ch.unicode()) {
            case '"':
                out += QLatin1String("\\\"");
                break;
            case '\\':
                out += QLatin1String("\\\\");
                break;
            case '\n':
                out += QLatin1String("\\n");
                break;
            case '\r':
                out += QLatin1String("\\r");
                break;
            case '\t':
                out += QLatin1String("\\t");
                break;
            case 0:
                out += QLatin1String("\\0");
                break;
            default:
                if (ch.unicode() < 0x20 || ch.unicode() == 0x7F) {
                    out += QStringLiteral("\\u{%1}").arg(ch.unicode(), 0, 16);
                } else {
                    out += ch;
                }
        }
    }
    out += QLatin1Char('"');
    return out;
}

// Going from an empty text to Ready gives: displayedStatusMessage: "" -> "Ready".
QString SettingsController::statusChangeLogLine(const QString& oldValue, const QString& newValue) {
    return QStringLiteral("displayedStatusMessage: ") + quotedLiteral(oldValue) + QStringLiteral(" -> ") +
           quotedLiteral(newValue);
}

}  // namespace tolvek::views::settings
