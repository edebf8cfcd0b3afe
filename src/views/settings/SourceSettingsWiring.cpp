/*
 * Creates one controller for the source pages and joins it to the settings window purely through
 * signal connections, so neither class calls the other outside these lambdas and slots. Window
 * steps go in one direction and the status line in the other, while the confirmation flags and the
 * UDP port buffer are mirrored both ways. Each connection has the window or the new controller as
 * its context object, so it ends when that object is destroyed.
 */
#include "views/settings/SourceSettingsWiring.h"

#include "views/settings/SettingsController.h"
#include "views/settings/SourceSettingsController.h"

#include <QPointer>

#include <memory>
#include <optional>

namespace tolvek::views::settings {

// Call it once per showing: a second call would add another controller with its own set of
// connections, and every step would run twice. Returns null, with nothing created, when the
// context has no window controller.
SourceSettingsController* attachSourceSettings(SettingsContext& context) {
    SettingsController* window = context.controller;
    if (!window) return nullptr;
    // The window pushes the Uploads page and ends editing itself.
    auto* source = new SourceSettingsController(context.engines, context.scheduler, &context.storageUploadCoordinator,
                                                SourceSettingsOptions{}, window);

    QObject::connect(window, &SettingsController::appeared, source,
                     &SourceSettingsController::initializeConnectionFields);
    QObject::connect(window, &SettingsController::disappeared, source, &SourceSettingsController::commitOnDisappear);
    // Connected to commitForDone rather than commitAndDismiss, so Done commits here without also
    // emitting dismissRequested.
    QObject::connect(window, &SettingsController::commitRequested, source, &SourceSettingsController::commitForDone);

    QObject::connect(&source->eosConsole(), &EosConsolePageController::displayedStatusChanged, window,
                     [window](const QString& message, views::SettingsSourceStatusTone tone) {
                         window->setDisplayedStatusMessage(message);
                         window->setDisplayedStatusTone(tone);
                     });

    // The confirmation cards are the window's; either side may raise or
    // close them.
    QObject::connect(&source->eosConsole(), &EosConsolePageController::autoSetEosPortConfirmationPresentedChanged,
                     window, &SettingsController::setIsAutoSetEosPortConfirmationPresented);
    QObject::connect(source, &SourceSettingsController::autoConfigureEosRTSPConfirmationPresentedChanged, window,
                     &SettingsController::setIsAutoConfigureEosRTSPConfirmationPresented);
    // The signal doesn't say which flag changed, so both are copied. Mirroring in two directions
    // needs setters that stay silent on an unchanged value, or the two sides would keep answering
    // each other.
    QObject::connect(window, &SettingsController::confirmationChanged, source, [window, source] {
        source->eosConsole().setAutoSetEosPortConfirmationPresented(window->isAutoSetEosPortConfirmationPresented());
        source->setAutoConfigureEosRTSPConfirmationPresented(window->isAutoConfigureEosRTSPConfirmationPresented());
    });

    // The OSC UDP port: the OSC commands section edits the window's buffer;
    // the source settings load, check and commit it.
    QObject::connect(window, &SettingsController::udpPortTextChanged, source,
                     [window, source] { source->drafts().setDraft(SourceDraft::udpPortText, window->udpPortText()); });
    QObject::connect(window, &SettingsController::udpPortErrorChanged, source,
                     [window, source] { source->drafts().setError(SourceDraft::udpPortText, window->udpPortError()); });
    // The drafts signal changes of other source fields too; without the filter, their text would
    // land in the UDP port buffer.
    QObject::connect(&source->drafts(), &SourceDrafts::draftChanged, window,
                     [window](SourceDraft field, const QString& text) {
                         if (field == SourceDraft::udpPortText) window->setUdpPortText(text);
                     });
    QObject::connect(&source->drafts(), &SourceDrafts::errorChanged, window,
                     [window](SourceDraft field, const FieldError& message) {
                         if (field == SourceDraft::udpPortText) window->setUdpPortError(message);
                     });

    // Which source page is on screen.
    auto shown = std::make_shared<std::optional<SettingsPage>>();
    QObject::connect(window, &SettingsController::navigationChanged, source, [window, source, shown] {
        const std::optional<SettingsPage> now = window->currentPage();
        // Navigation can be signalled with the page unchanged; returning here keeps a page from
        // getting a second appear call. The new page is stored before the handlers run, so a
        // nested signal compares against it.
        if (now == *shown) return;
        const std::optional<SettingsPage> before = *shown;
        *shown = now;
        // The page being left is told before the page being entered. Going from eosConsole to
        // timecode runs eosPageDisappeared, then timecodePageAppeared; going to no page runs just
        // the first.
        if (before == SettingsPage::eosConsole) source->eosConsole().eosPageDisappeared();
        if (before == SettingsPage::timecode) source->timecode().timecodePageDisappeared();
        if (now == SettingsPage::eosConsole) source->eosConsole().eosPageAppeared();
        if (now == SettingsPage::timecode) source->timecode().timecodePageAppeared();
    });
    return source;
}

}  // namespace tolvek::views::settings
