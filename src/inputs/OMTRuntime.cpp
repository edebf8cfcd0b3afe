/*
 * Prepares the OMT storage folder, finds the library folder and has the shim load from it, keeping
 * both outcomes, failures included, so that later calls do not try again. loadResult() runs load()
 * once, and load() goes through prepareStorage() first, so the environment variable is set before
 * the libraries are opened. The test hooks replace the folder and clear the kept outcomes.
 */
#include "inputs/OMTRuntime.h"

#include "inputs/InputsLog.h"
#include "inputs/OMTShim.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace tolvek::inputs {
namespace {

// Guards storageOutcome and frameworksOverride. It is not recursive, so load() may take it only
// after prepareStorage() has returned.
std::mutex runtimeLock;
std::optional<Result<std::string, OMTRuntime::RuntimeError>> storageOutcome;
std::optional<Result<Unit, std::string>> loadOutcome;
std::optional<std::string> frameworksOverride;

// The variable is set only once both folders exist; the last argument of setenv replaces a value
// already in the environment.
Result<std::string, OMTRuntime::RuntimeError> makeStorage() {
    using Outcome = Result<std::string, OMTRuntime::RuntimeError>;
    const QString appData = AppPaths::appData();
    if (appData.isEmpty()) return Outcome::failure({"the user's data folder is unknown (no HOME)"});
    const QString omt = QDir(appData).filePath("OMT");
    const QString logs = QDir(omt).filePath("logs");
    if (!AppPaths::ensureFolder(omt) || !AppPaths::ensureFolder(logs))
        return Outcome::failure({"cannot create " + logs.toStdString()});
    const std::string path = QDir(omt).absolutePath().toStdString();
    if (setenv("OMT_STORAGE_PATH", path.c_str(), 1) != 0) return Outcome::failure({std::strerror(errno)});
    return Outcome::success(path);
}

}  // namespace

Result<std::string, OMTRuntime::RuntimeError> OMTRuntime::prepareStorage() {
    std::lock_guard lock(runtimeLock);
    if (!storageOutcome) storageOutcome = makeStorage();
    return *storageOutcome;
}

std::string OMTRuntime::frameworksFolder() {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so one byte is kept free for it.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    buffer[length] = '\0';
    const QString exeDir = QFileInfo(QString::fromLocal8Bit(buffer)).absolutePath();
    // An executable in /opt/app/bin gives /opt/app/lib/tolvek/frameworks; cleanPath removes the
    // ".." from the text without needing the folder to exist.
    return QDir::cleanPath(exeDir + "/../lib/tolvek/frameworks").toStdString();
}

// Each failed step ends the load with its own message, so the shim is not called without storage
// or a folder.
Result<Unit, std::string> OMTRuntime::load() {
    const auto storage = prepareStorage();
    if (!storage.ok())
        return Result<Unit, std::string>::failure("Unable to prepare OMT storage: " + storage.error().message);
    std::string folder;
    {
        std::lock_guard lock(runtimeLock);
        folder = frameworksOverride ? *frameworksOverride : frameworksFolder();
    }
    if (folder.empty()) return Result<Unit, std::string>::failure("Bundle Frameworks path unavailable");
    writeInputsLog(LogLevel::info, "OMT", "Loading OMT runtime from " + folder);
    if (!omtShimLoad(folder.c_str())) {
        // Copied into a string, so the kept outcome does not depend on the shim's own buffer.
        std::string message = omtShimLastError();
        writeInputsLog(LogLevel::error, "OMT", "OMT runtime load failed: " + message);
        return Result<Unit, std::string>::failure(std::move(message));
    }
    writeInputsLog(LogLevel::info, "OMT", "OMT runtime loaded successfully");
    return Result<Unit, std::string>::success(Unit{});
}

// The lock is held during the load, so threads arriving meanwhile wait for that one outcome. It is
// separate from runtimeLock, which load() takes itself. The reference stays valid until
// resetOMTRuntime().
const Result<Unit, std::string>& OMTRuntime::loadResult() {
    static std::mutex onceLock;
    std::lock_guard lock(onceLock);
    if (!loadOutcome) loadOutcome = load();
    return *loadOutcome;
}

// Triggers the load if nothing has asked for it yet.
std::optional<std::string> OMTRuntime::loadError() {
    const auto& outcome = loadResult();
    if (outcome.ok()) return std::nullopt;
    writeInputsLog(LogLevel::error, "OMT", outcome.error());
    return outcome.error();
}

namespace testhooks {
// Read by load() only, so it has no effect while a load outcome is kept.
void setOMTFrameworksFolder(std::string folder) {
    std::lock_guard lock(runtimeLock);
    frameworksOverride = std::move(folder);
}
void resetOMTRuntime() {
    {
        std::lock_guard lock(runtimeLock);
        storageOutcome.reset();
        loadOutcome.reset();
    }
    resetOMTShim();
}
}  // namespace testhooks

}  // namespace tolvek::inputs
