/*
 * Turns edited connection drafts into stored settings and a restarted QLab link. An edit waits in
 * a single task slot, then commit() cleans the drafts, writes them and gives the link the same
 * values. A picked workspace skips the wait and the draft checks, and reuses the stored passcode.
 * Both paths end in restartLink().
 */
#include "views/settings/QLabSettingsCommitter.h"

#include "model/OSCSettings.h"
#include "qlab/QLabManager.h"
#include "views/settings/QLabConnectionFields.h"
#include "views/settings/SourceFieldValidation.h"

namespace tolvek::views::settings {

namespace {

const char kCommitterObjectName[] = "tolvek.qlabSettingsCommitter";

}  // namespace

QLabSettingsCommitter::QLabSettingsCommitter(OSCSettings& settings, qlab::QLabManager& manager, Scheduler& scheduler,
                                             QObject* parent)
    : QObject(parent), settings_(&settings), manager_(&manager), scheduler_(scheduler) {}

QLabSettingsCommitter::~QLabSettingsCommitter() = default;

QLabSettingsCommitter& QLabSettingsCommitter::forManager(OSCSettings& settings, qlab::QLabManager& manager,
                                                         Scheduler& scheduler) {
    const QString name = QString::fromLatin1(kCommitterObjectName);
    // The object name is the lookup key, so setObjectName() below is what lets the next call find
    // this committer. Once one exists, the settings and scheduler passed in go unused.
    if (auto* existing = manager.findChild<QLabSettingsCommitter*>(name, Qt::FindDirectChildrenOnly)) return *existing;
    auto* committer = new QLabSettingsCommitter(settings, manager, scheduler, &manager);
    committer->setObjectName(name);
    return *committer;
}

void QLabSettingsCommitter::scheduleCommit(const QLabConnectionDraft& draft) {
    commitTask_.cancel();
    // The draft is copied into the task, because the caller's object may be gone when it runs.
    commitTask_ = scheduler_.schedule(this, kCommitDelay, [this, draft] { commit(draft); });
}

void QLabSettingsCommitter::commit(const QLabConnectionDraft& draft) {
    if (draft.hasError || !settings_ || !manager_) return;
    const QString host = draft.hostIP;
    const quint16 port = qlabCommitPort(draft.portText);
    const QString passcode = sanitizedPasscodeInput(draft.passcodeText);
    settings_->setQlabHost(host);
    settings_->setQlabPort(port);
    settings_->setQlabPasscode(passcode);
    ++commitCount_;
    restartLink(host, port, passcode);
}

void QLabSettingsCommitter::takeOverDiscoveredWorkspace(const qlab::QLabDiscoveredEndpointCard& card) {
    if (!settings_ || !manager_) return;
    settings_->setQlabHost(card.hostIP);
    settings_->setQlabPort(card.hostPort);
    settings_->setPreferredQLabWorkspaceID(card.workspaceID);
    restartLink(card.hostIP, card.hostPort, settings_->qlabPasscode());
}

// The new values go in between stop and start, so the link starts with them.
void QLabSettingsCommitter::restartLink(const QString& host, quint16 port, const QString& passcode) {
    manager_->stop();
    manager_->updateConnection(host, port, passcode);
    manager_->start();
}

}  // namespace tolvek::views::settings
