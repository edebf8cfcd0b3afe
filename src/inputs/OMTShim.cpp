/*
 * Opens the two OMT libraries at run time, forwards receive calls through three resolved function
 * pointers, and keeps a table of the sources found by browsing the network. omtShimLoad() makes
 * one attempt and, if it succeeds, starts the browse; its events reach omtShimBrowseReply(), which
 * updates the table that the count and copy functions read. loadLock serializes loading and
 * tableLock guards the table. Until a load succeeds the pointers stay null, and the receive
 * functions then return null or do nothing.
 */
#include "inputs/OMTShim.h"

#include "inputs/InputsLog.h"
#include "platform/EventQueue.h"
#include "platform/ServiceDiscovery.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvek::inputs {
namespace {

extern "C" {
using ReceiveCreateFn = void* (*)(const char* address, int32_t frameTypes, int32_t format, int32_t flags);
using ReceiveFn = const void* (*)(void* handle, int32_t frameTypes, int32_t timeoutMs);
using ReceiveDestroyFn = void (*)(void* handle);
}

// Passed both when creating a receiver and at each receive call, so the two ask for the same kinds
// of frame.
constexpr int32_t kFrameTypesWanted = omtframe::kTypeVideo | omtframe::kTypeAudio;
constexpr int32_t kPreferredFormatBgra = 2;
constexpr int32_t kNoReceiveFlags = 0;

std::mutex loadLock;
bool loadAttempted = false;
bool loadResult = false;
void* vmxHandle = nullptr;
void* omtHandle = nullptr;
ReceiveCreateFn receiveCreate = nullptr;
ReceiveFn receive = nullptr;
ReceiveDestroyFn receiveDestroy = nullptr;
char errorText[1024] = "";

// One source name with the number of ADDs not yet matched by a REMOVE. An entry whose number falls
// to 0 is taken out.
struct TableEntry {
    char name[kOMTShimNameBytes];
    int adds;
};
std::mutex tableLock;
// The entries in use are the first count ones, without gaps.
int32_t count = 0;
TableEntry table[kOMTShimTableCapacity];

// Goes through "%s" so that a percent sign in a loader message is not read as a format.
void setError(const char* text) { std::snprintf(errorText, sizeof errorText, "%s", text); }

// Refuses what another user could have replaced: a path that is not absolute,
// or a file or folder writable by group or others, or owned by neither root
// nor this user.
bool isTrusted(const char* path, const char* what) {
    struct stat info {};
    if (path[0] != '/') {
        std::snprintf(errorText, sizeof errorText, "Refusing OMT %s %s: not an absolute path", what, path);
        return false;
    }
    if (stat(path, &info) != 0) return true;  // missing: the loader reports it
    // A mode of 0775 has the group bit set and is refused; 0755 goes on to the owner test.
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        std::snprintf(errorText, sizeof errorText, "Refusing OMT %s %s: writable by group or others", what, path);
        return false;
    }
    if (info.st_uid != 0 && info.st_uid != geteuid()) {
        std::snprintf(errorText, sizeof errorText, "Refusing OMT %s %s: owned by another user", what, path);
        return false;
    }
    return true;
}

// Leaves a message in errorText on each failure: from isTrusted() when the path is refused,
// otherwise from the loader.
bool openLibrary(const char* path, int mode, void*& handle) {
    if (!isTrusted(path, "library")) return false;
    handle = dlopen(path, mode);
    if (handle) return true;
    const char* message = dlerror();
    setError(message ? message : "Unknown OMT error");
    return false;
}

// Looks only in the libomt handle, so that library has to be open. On failure out keeps its value.
template <typename Fn>
bool resolveSymbol(const char* name, Fn& out) {
    // Clears any older error, so that the message read after dlsym belongs to this lookup.
    dlerror();
    void* symbol = dlsym(omtHandle, name);
    const char* message = dlerror();
    if (symbol && !message) {
        out = reinterpret_cast<Fn>(symbol);
        return true;
    }
    std::snprintf(errorText, sizeof errorText, "Missing OMT symbol %s: %s", name, message ? message : "unknown error");
    return false;
}

// Browses "_omt._tcp" once per process on a queue of its own; never stopped.
// The platform browser reports each interface's ADD and REMOVE, which the
// table counts.
void startBrowse() {
    // A plain bool is enough because load() is the only caller and runs under loadLock. It
    // survives resetOMTShim(), so a second load does not start a second browse.
    static bool browseStarted = false;
    if (browseStarted) return;
    browseStarted = true;
    // Queue and browser are never deleted, so no destructor at exit ends them while events may
    // still arrive.
    static EventQueue* queue = new EventQueue(QStringLiteral("OMTShim.browse"));
    queue->post([] {
        static dnssd::ServiceBrowser* browser = new dnssd::ServiceBrowser();
        const auto status = browser->start(
            QStringLiteral("_omt._tcp"), QString(), 0,
            [](const dnssd::BrowseEvent& event) {
                // The UTF-8 bytes live only until this call returns; the callee copies the name.
                omtShimBrowseReply(event.kind == dnssd::BrowseEvent::Kind::added, 0,
                                   event.service.name.toUtf8().constData());
            },
            [](const dnssd::DnsSdError& error) { omtShimBrowseReply(true, error.code, nullptr); });
        // A failed start is only logged: the load has its result without waiting for the browse.
        if (!status.ok()) {
            writeInputsLog(LogLevel::error, "OMTShim",
                           "DNSServiceBrowse(_omt._tcp) failed: " + std::to_string(status.error().code));
            return;
        }
        writeInputsLog(LogLevel::info, "OMTShim", "DNSServiceBrowse(_omt._tcp) started OK");
    });
}

bool load(const char* folder) {
    if (!folder || !*folder) {
        setError("Bundle Frameworks path unavailable");
        return false;
    }
    if (!isTrusted(folder, "folder")) return false;
    char vmxPath[4096];
    char omtPath[4096];
    std::snprintf(vmxPath, sizeof vmxPath, "%s/libvmx.so", folder);
    std::snprintf(omtPath, sizeof omtPath, "%s/libomt.so", folder);
    // libvmx goes first and with RTLD_GLOBAL, so its symbols are there when libomt is opened.
    // RTLD_NOW makes an unresolved function fail here and not at its first call.
    if (!openLibrary(vmxPath, RTLD_NOW | RTLD_GLOBAL, vmxHandle)) return false;
    if (!openLibrary(omtPath, RTLD_NOW | RTLD_LOCAL, omtHandle)) return false;
    if (!resolveSymbol("omt_receive_create", receiveCreate) || !resolveSymbol("omt_receive", receive) ||
        !resolveSymbol("omt_receive_destroy", receiveDestroy)) {
        // All three or none: a pointer found before the missing one is cleared too, so no receiver
        // can be created that could not be read or destroyed.
        receiveCreate = nullptr;
        receive = nullptr;
        receiveDestroy = nullptr;
        return false;
    }
    errorText[0] = '\0';
    startBrowse();
    return true;
}

}  // namespace

// Later calls return the first result and ignore their folder, even after a failure.
bool omtShimLoad(const char* folder) {
    std::lock_guard lock(loadLock);
    if (loadAttempted) return loadResult;
    loadAttempted = true;
    loadResult = load(folder);
    return loadResult;
}

const char* omtShimLastError() { return errorText; }

int32_t omtShimSourceCount() {
    std::lock_guard lock(tableLock);
    return count;
}

// The table may have shrunk since omtShimSourceCount(), so the index is tested again under the
// lock. A name is never cut: one of 10 bytes needs a buffer of 11, and a smaller one is left
// untouched.
bool omtShimCopySourceName(int32_t index, char* buffer, size_t size) {
    if (!buffer || size == 0) return false;
    std::lock_guard lock(tableLock);
    if (index < 0 || index >= count) return false;
    const size_t length = std::strlen(table[index].name);
    if (length + 1 > size) return false;
    std::memcpy(buffer, table[index].name, length + 1);
    return true;
}

// Null without a loaded library or an address; OMTReceiver then reports the source as lost.
void* omtShimReceiveCreate(const char* address) {
    if (!address || !*address || !receiveCreate) return nullptr;
    return receiveCreate(address, kFrameTypesWanted, kPreferredFormatBgra, kNoReceiveFlags);
}

const void* omtShimReceive(void* handle, int32_t timeoutMs) {
    if (!handle || !receive) return nullptr;
    return receive(handle, kFrameTypesWanted, timeoutMs);
}

void omtShimReceiveDestroy(void* handle) {
    if (handle && receiveDestroy) receiveDestroy(handle);
}

// A source seen on two interfaces sends two ADDs and counts 2. The first REMOVE leaves it listed
// with 1, the second takes it out.
void omtShimBrowseReply(bool added, int errorCode, const char* serviceName) {
    if (errorCode != 0) {
        writeInputsLog(LogLevel::error, "OMTShim", "browse callback error: " + std::to_string(errorCode));
        return;
    }
    if (!serviceName) return;
    writeInputsLog(LogLevel::info, "OMTShim", std::string("browse ") + (added ? "ADD" : "REMOVE") + ": " + serviceName);
    char name[kOMTShimNameBytes];
    // Cut to the table's name size before the search, so a long name matches its stored form.
    std::snprintf(name, sizeof name, "%s", serviceName);
    std::lock_guard lock(tableLock);
    int32_t found = -1;
    for (int32_t index = 0; index < count; ++index)
        if (std::strcmp(table[index].name, name) == 0) {
            found = index;
            break;
        }
    if (added) {
        if (found >= 0) {
            ++table[found].adds;
        } else if (count < kOMTShimTableCapacity) {
            // When the table is full a new name is dropped, and its later REMOVE finds no entry
            // and changes nothing.
            std::memcpy(table[count].name, name, sizeof name);
            table[count].adds = 1;
            ++count;
        }
        return;
    }
    if (found < 0 || --table[found].adds > 0) return;
    // Closes the gap and keeps the order: with 5 entries and index 1 removed, 3 move down. The
    // ranges overlap, hence memmove.
    std::memmove(&table[found], &table[found + 1], sizeof(TableEntry) * static_cast<size_t>(count - found - 1));
    --count;
}

namespace testhooks {
// Leaves the libraries open and the browse running. The two locks are taken one after the other,
// not together.
void resetOMTShim() {
    {
        std::lock_guard lock(loadLock);
        loadAttempted = false;
        loadResult = false;
        receiveCreate = nullptr;
        receive = nullptr;
        receiveDestroy = nullptr;
        errorText[0] = '\0';
    }
    std::lock_guard lock(tableLock);
    count = 0;
}
}  // namespace testhooks

}  // namespace tolvek::inputs
