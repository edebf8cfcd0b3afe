#pragma once
// QLabSettingsCommitter: the QLab page's delayed commit of its connection
// fields. Each edit schedules a commit 0.5 s later, replacing the pending one;
// the commit stores host, port and passcode in OSCSettings (the passcode goes
// to the secret store there) and restarts the QLab link with them. Invalid
// fields block it: nothing is written and the link is left alone.
//
// The commit outlives the settings window: closing the window right after an
// edit still commits it. So the committer is not the window's; it lives
// beside the QLab link, one per QLabManager (forManager()), and takes the
// drafts as they stood when the commit was scheduled (every edit of a draft
// schedules again, so that is what they are when it runs).
//
// The passcode draft is never logged or printed here.
//
// Thread: main thread only.

#include "platform/Scheduler.h"
#include "qlab/QLabDiscoveryCards.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>

namespace tolvek {
class OSCSettings;
}
namespace tolvek::qlab {
class QLabManager;
}

namespace tolvek::views::settings {

// The three drafts and whether any of them shows an error.
struct QLabConnectionDraft {
    QString hostIP;
    QString portText;
    QString passcodeText;
    bool hasError = false;
};

class QLabSettingsCommitter : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kCommitDelay{500};

    // Held weakly: a commit that finds either object gone does nothing.
    QLabSettingsCommitter(OSCSettings& settings, qlab::QLabManager& manager, Scheduler& scheduler,
                          QObject* parent = nullptr);
    ~QLabSettingsCommitter() override;

    // The committer of that link, created on first use as a child of the
    // manager (so it lives exactly as long as the link).
    static QLabSettingsCommitter& forManager(OSCSettings& settings, qlab::QLabManager& manager, Scheduler& scheduler);

    // Cancels the pending commit and schedules one for these drafts.
    void scheduleCommit(const QLabConnectionDraft& draft);
    bool isCommitPending() const { return commitTask_.isPending(); }
    void cancelPendingCommit() { commitTask_.cancel(); }

    // The commit itself: nothing while the draft has an error; else host, port
    // (53000 for an empty or unreadable port) and the passcode's numeric
    // characters are stored, then the link stops, takes them and starts.
    void commit(const QLabConnectionDraft& draft);

    // A workspace picked from discovery: its host, port and workspace are
    // stored at once and the link restarted with the committed passcode.
    void takeOverDiscoveredWorkspace(const qlab::QLabDiscoveredEndpointCard& card);

    // Commits run so far (diagnostics and tests).
    int commitCount() const { return commitCount_; }

private:
    void restartLink(const QString& host, quint16 port, const QString& passcode);

    QPointer<OSCSettings> settings_;
    QPointer<qlab::QLabManager> manager_;
    Scheduler& scheduler_;
    ScheduledTask commitTask_;
    int commitCount_ = 0;
};

}  // namespace tolvek::views::settings
