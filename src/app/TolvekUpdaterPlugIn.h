#pragma once
// The interface between the program and its updater plug-in, a shared
// library loaded at start-up. The plug-in declares the same interface under
// the same identifier; the loader accepts a library only when its
// identifier symbol names exactly this interface.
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
