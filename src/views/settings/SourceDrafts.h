#pragma once
// SourceDrafts: what the user types on the settings window's source pages,
// one text draft per field with the error message beside it, until a commit
// writes it into OSCSettings.
//
// A draft changes in two ways. setDraft() is the user's edit: it stores the
// text and, when it changed, hands it to the change handler as a user edit.
// assign() is a change the program makes (a load, a sync, a console pick, a
// commit that refills a draft): the handler gets it as such, or, while the
// handlers are deferred (deferHandlers()), once runDeferredHandlers() ends
// the operation, one call per changed field in the order of the changes.
// draftChanged()/errorChanged() are emitted for every change alike; a widget
// updates its text under a QSignalBlocker only when it differs.
//
// Beside the drafts it keeps the two states every page reads: whether the
// drafts are being loaded for an appearance (isInitializing()), and the
// 1.2 s debounce after which typed network fields are committed (each
// schedule starts the wait again).
//
// Thread: main thread only.

#include "platform/Scheduler.h"
#include "views/settings/SourceFieldValidation.h"

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

namespace tolvek::views {

// The text drafts, each with an optional error message beside it.
enum class SourceDraft : int {
    hostIP,
    portText,
    udpPortText,
    timecodePortText,
    timecodeMulticastAddr,
    timecodeRxIDText,
    midiTimecodeHost,
    midiTimecodePortText,
    artNetTimecodePortText,
    qlabHostIP,
    qlabPortText,
    qlabPasscodeText,
};
inline constexpr int kSourceDraftCount = 12;

class SourceDrafts : public QObject {
    Q_OBJECT

public:
    using ChangeHandler = std::function<void(SourceDraft field, const QString& text, bool userEdit)>;

    static constexpr std::chrono::milliseconds kNetworkDebounce{1200};

    explicit SourceDrafts(Scheduler& scheduler, QObject* parent = nullptr);
    ~SourceDrafts() override;

    // Runs for every changed draft (see the header comment).
    void setChangeHandler(ChangeHandler handler) { handler_ = std::move(handler); }

    const QString& draft(SourceDraft field) const { return drafts_[index(field)]; }
    const FieldError& error(SourceDraft field) const { return errors_[index(field)]; }
    bool hasError(SourceDraft field) const { return error(field).has_value(); }

    // The user's edit.
    void setDraft(SourceDraft field, const QString& text);
    // The program's change.
    void assign(SourceDraft field, const QString& text);
    // An error message set directly (the QLab page's own checks).
    void setError(SourceDraft field, const FieldError& message);
    // The field's check (its row of the field table) on its current text.
    void validate(SourceDraft field);

    // The handlers of assigned drafts wait until runDeferredHandlers().
    void deferHandlers();
    void runDeferredHandlers();

    // The drafts are being loaded for an appearance.
    bool isInitializing() const { return isInitializing_; }
    void setInitializing(bool initializing) { isInitializing_ = initializing; }

    // The commit of the typed network settings, 1.2 s after the last
    // schedule. The action is set once by the owner.
    void setNetworkSettingsApply(std::function<void()> apply) { networkSettingsApply_ = std::move(apply); }
    void scheduleNetworkSettingsApply();
    void cancelNetworkSettingsApply() { networkSettingsDebounceTask_.cancel(); }
    bool isNetworkSettingsApplyPending() const { return networkSettingsDebounceTask_.isPending(); }

signals:
    void draftChanged(tolvek::views::SourceDraft field, const QString& text);
    void errorChanged(tolvek::views::SourceDraft field, const tolvek::views::FieldError& message);
    // The Eos host or port draft or its error changed (the status rules read them).
    void statusInputsChanged();

private:
    static constexpr int index(SourceDraft field) { return static_cast<int>(field); }
    void store(SourceDraft field, const QString& text);
    void handle(SourceDraft field, bool userEdit);

    Scheduler& scheduler_;
    ChangeHandler handler_;
    std::array<QString, kSourceDraftCount> drafts_;
    std::array<FieldError, kSourceDraftCount> errors_;
    std::optional<QList<SourceDraft>> deferredHandlers_;
    bool isInitializing_ = false;
    std::function<void()> networkSettingsApply_;
    ScheduledTask networkSettingsDebounceTask_;
};

}  // namespace tolvek::views
