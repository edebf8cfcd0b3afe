#pragma once
// What the Dropbox upload manager needs of a transfer: send one staged file to
// its destination, report progress and end once with an outcome. The HTTP
// client implements it; tests script it.

#include "model/UploadRecord.h"
#include "uploads/UploadError.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tolvek {

struct TransferOutcome {
    enum class Kind {
        completed,
        conflict,      // the destination is taken; `conflictKind` names by what
        finishFailed,  // an upload session could not be committed; `finishTag` says why
        failed,        // any other error
    };
    Kind kind = Kind::completed;
    QString conflictKind;    // "file", "folder", "file_ancestor", "other"
    QString finishTag;       // "lookup_failed", "path", "too_many_write_operations", ...
    QString finishWriteTag;  // the write error of a "path" finish error ("conflict", "insufficient_space")
    UploadError error;
};

class UploadTransfer {
public:
    using Progress = std::function<void(int64_t sent, int64_t total)>;
    using Completion = std::function<void(const TransferOutcome&)>;

    virtual ~UploadTransfer() = default;
    // False when no account is authorised. Main thread.
    virtual bool isAuthorized() const = 0;
    // Starts sending; callbacks on the main thread, the completion once.
    virtual void start(const UploadRecord& record, std::optional<int64_t> size, Progress progress,
                       Completion completion) = 0;

    // Asks for the sharing link of an uploaded file (an existing one when
    // the service names it); nothing on failure. Main thread.
    using LinkCompletion = std::function<void(std::optional<QString> url)>;
    virtual void requestSharingLink(const QString& /*remotePath*/, LinkCompletion completion) {
        completion(std::nullopt);
    }
};

// The text of a failed session commit; nothing for a conflict that may be
// renamed.
std::optional<QString> finishErrorMessage(const TransferOutcome& outcome);

}  // namespace tolvek
