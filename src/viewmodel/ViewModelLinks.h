#pragma once
// The objects the main window wires into the view model at start-up: the show
// settings, the OSC settings, the live show state and the NTP clock. Held
// weakly: each may be missing or go first, and every reader has a fallback.
//
// Thread: main thread only.

#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "timecode/NTPTimeManager.h"

#include <QPointer>

namespace tolvek::viewmodel {

struct ViewModelLinks {
    QPointer<ShowSettings> showSettings;
    QPointer<OSCSettings> oscSettings;
    QPointer<OSCStatus> oscStatus;
    QPointer<NTPTimeManager> ntpTimeManager;
};

}  // namespace tolvek::viewmodel
