#pragma once
// The program's side of the OMT runtime: prepares the storage folder the OMT
// library is told of ("OMT_STORAGE_PATH"), has the shim open the libraries
// from the frameworks folder (<executable dir>/../lib/tolvek/frameworks) and
// keeps the outcome for the rest of the process.

#include "platform/Result.h"

#include <optional>
#include <string>

namespace tolvek::inputs {

class OMTRuntime {
public:
    struct RuntimeError {
        std::string message;
    };

    // Creates <appData>/OMT and its "logs" folder and sets OMT_STORAGE_PATH to
    // the OMT folder. Call it from main before any other thread starts (setenv
    // races with getenv elsewhere); its outcome is kept for load(). Later calls
    // give the kept outcome.
    static Result<std::string, RuntimeError> prepareStorage();

    // Runs load() at the first call from any thread; the stored outcome after.
    // The error is the failure message.
    static const Result<Unit, std::string>& loadResult();
    // None when the runtime loaded; otherwise the message, written to the
    // system log (category "OMT") at each call.
    static std::optional<std::string> loadError();

    // <executable dir>/../lib/tolvek/frameworks, absolute; empty when the
    // executable's path cannot be read.
    static std::string frameworksFolder();

private:
    static Result<Unit, std::string> load();
};

namespace testhooks {
// The folder load() uses in place of the executable's frameworks folder.
void setOMTFrameworksFolder(std::string folder);
// Forgets the stored storage and load outcomes (and resets the shim).
void resetOMTRuntime();
}  // namespace testhooks

}  // namespace tolvek::inputs
