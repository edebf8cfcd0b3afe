#pragma once
// Observation of a Q_PROPERTY in the way the console links expect: the
// handler gets the current value at once, then the value after every change
// signal, until the returned Observation ends.
//
// Thread: the object's thread (main thread for the view model).

#include "eos/EosLinkCameraViewModel.h"

#include <QObject>

#include <functional>
#include <utility>

namespace tolvek::viewmodel {

template <typename Object, typename Signal, typename Getter, typename Handler>
eos::Observation observeProperty(Object* object, Signal signal, Getter getter, Handler handler) {
    handler(std::invoke(getter, object));
    auto connection = QObject::connect(object, signal, object, [object, getter, handler = std::move(handler)] {
        handler(std::invoke(getter, object));
    });
    return eos::Observation::ofConnection(connection);
}

}  // namespace tolvek::viewmodel
