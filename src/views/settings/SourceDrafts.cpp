/*
 * Passes each changed draft through store(), which saves and signals the text, and then on to the
 * single change handler. Text that is already stored stops at the entry, so writing the same value
 * back causes no loop. Between deferHandlers() and runDeferredHandlers() only the handler calls of
 * assign() wait; signals and user edits go through at once.
 */
#include "views/settings/SourceDrafts.h"

#include "views/settings/SourceFieldTable.h"

namespace tolvek::views {

SourceDrafts::SourceDrafts(Scheduler& scheduler, QObject* parent) : QObject(parent), scheduler_(scheduler) {}

SourceDrafts::~SourceDrafts() = default;

void SourceDrafts::setDraft(SourceDraft field, const QString& text) {
    if (drafts_[index(field)] == text) return;
    store(field, text);
    handle(field, true);
}

void SourceDrafts::assign(SourceDraft field, const QString& text) {
    if (drafts_[index(field)] == text) return;
    store(field, text);
    if (deferredHandlers_) {
        // A field is queued once, at its first change, and its handler later gets the latest text:
        // "a" and then "b" give one call with "b".
        if (!deferredHandlers_->contains(field)) deferredHandlers_->append(field);
        return;
    }
    handle(field, false);
}

void SourceDrafts::store(SourceDraft field, const QString& text) {
    drafts_[index(field)] = text;
    emit draftChanged(field, text);
    if (field == SourceDraft::hostIP || field == SourceDraft::portText) emit statusInputsChanged();
}

void SourceDrafts::setError(SourceDraft field, const FieldError& message) {
    if (errors_[index(field)] == message) return;
    errors_[index(field)] = message;
    emit errorChanged(field, message);
    if (field == SourceDraft::hostIP || field == SourceDraft::portText) emit statusInputsChanged();
}

void SourceDrafts::validate(SourceDraft field) {
    // A field without a check keeps the error it has.
    if (const auto check = sourceField(field).validate) setError(field, check(draft(field)));
}

void SourceDrafts::handle(SourceDraft field, bool userEdit) {
    if (handler_) handler_(field, drafts_[index(field)], userEdit);
}

void SourceDrafts::deferHandlers() { deferredHandlers_.emplace(); }

void SourceDrafts::runDeferredHandlers() {
    if (!deferredHandlers_) return;
    // Copied and reset before the loop, so an assign() made inside a handler runs its own handler
    // at once and cannot alter the list being walked.
    const QList<SourceDraft> fields = *deferredHandlers_;
    deferredHandlers_.reset();
    for (SourceDraft field : fields) handle(field, false);
}

void SourceDrafts::scheduleNetworkSettingsApply() {
    networkSettingsDebounceTask_ = scheduler_.schedule(this, kNetworkDebounce, [this] {
        if (networkSettingsApply_) networkSettingsApply_();
    });
}

}  // namespace tolvek::views
