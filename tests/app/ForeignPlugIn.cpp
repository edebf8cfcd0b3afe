// A loadable library that names another interface than the updater's.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) const char* tolvekPlugInInterface() { return "org.example.Other/1"; }

extern "C" __attribute__((visibility("default"))) void* tolvekCreatePlugIn() {
    setenv("TOLVEK_FOREIGN_PLUGIN_CREATED", "1", 1);
    return nullptr;
}
