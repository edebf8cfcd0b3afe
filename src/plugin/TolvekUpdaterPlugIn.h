#pragma once
// The interface between the program and this updater plug-in, declared
// here exactly as the program declares it, under the same identifier, which
// the program checks before it creates an instance. Keep the two in step:
// a change of an operation needs a new identifier.
//
// A conforming library exports, with C linkage:
//   const char* tolvekPlugInInterface();      // kTolvekUpdaterPlugInInterface
//   TolvekUpdaterPlugIn* tolvekCreatePlugIn(); // a new instance, owned by the caller
//
// Every operation is called on the main thread; the plug-in calls the
// can-check handler on the main thread, never from inside the call that
// installs it.

#include <functional>

namespace tolvek {

inline constexpr char kTolvekUpdaterPlugInInterface[] = "org.tolvek.TolvekUpdaterPlugIn/1";
inline constexpr char kTolvekPlugInInterfaceSymbol[] = "tolvekPlugInInterface";
inline constexpr char kTolvekCreatePlugInSymbol[] = "tolvekCreatePlugIn";

class TolvekUpdaterPlugIn {
public:
    virtual ~TolvekUpdaterPlugIn() = default;
    virtual void startUpdater() = 0;
    virtual void checkForUpdates() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
    virtual void setCanCheckForUpdatesHandler(std::function<void(bool)> handler) = 0;
};

}  // namespace tolvek
