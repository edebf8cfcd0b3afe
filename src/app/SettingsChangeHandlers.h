#pragma once
// The settings and link states the main window relays while it is open:
// the recording options and format, cue snaps and the cue-elapsed display go
// to the view model (and the format to the capture side); the two Eos links'
// connection states give the main-link indicator. Changes only: the values
// in force at the first appearance are the start-up wiring's.
//
// Thread: main thread.

#include <QObject>

namespace tolvek::app {

class TolvekApp;

class SettingsChangeHandlers : public QObject {
    Q_OBJECT

public:
    explicit SettingsChangeHandlers(TolvekApp& app, QObject* parent = nullptr);

    // The primary link connected, or — with a console of 3.3.9 or later and
    // no custom primary port — the second link connected.
    static bool mainLinkConnected(bool primary, bool second, bool versionAtLeast339, bool hasCustomPort);

private:
    void updateMainLinkConnected();

    TolvekApp& app_;
};

}  // namespace tolvek::app
