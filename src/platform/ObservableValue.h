#pragma once
// The two halves of an observable value on a QObject, written once:
//
//  - assignAndNotify: a setter stores the value and emits its change signal,
//    and does nothing when the value is equal. The signal may take the new
//    value as its one argument or take none.
//  - watchValue: runs an action with the new value each time an observed
//    value differs from the one seen at the previous notification (the value
//    when the watch is made is the first one seen). For objects that notify
//    every assignment, also of an equal value, and for values derived from
//    several fields.
//  - observeValue: hands the current value to a handler at once, then the
//    value after every change signal, equal or not.
//
// Thread: the thread of the object (for a watch, of `context`).

#include <QObject>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tolvek {

template <typename Owner, typename T, typename Value, typename... SignalArgs>
bool assignAndNotify(Owner* owner, T& field, Value&& value, void (Owner::*signal)(SignalArgs...)) {
    static_assert(sizeof...(SignalArgs) <= 1, "a change signal takes the new value or nothing");
    if (field == value) return false;
    field = std::forward<Value>(value);
    if constexpr (sizeof...(SignalArgs) == 0) {
        emit(owner->*signal)();
    } else {
        emit(owner->*signal)(field);
    }
    return true;
}

template <typename Sender, typename Signal, typename Read, typename Apply>
QMetaObject::Connection watchValue(Sender* sender, Signal signal, QObject* context, Read read, Apply apply) {
    using Value = std::decay_t<decltype(read())>;
    auto seen = std::make_shared<Value>(read());
    return QObject::connect(sender, signal, context, [seen, read = std::move(read), apply = std::move(apply)] {
        Value now = read();
        if (now == *seen) return;
        *seen = now;
        apply(now);
    });
}

template <typename Object, typename Signal, typename Getter, typename Handler>
QMetaObject::Connection observeValue(Object* object, Signal signal, Getter getter, Handler handler) {
    handler(std::invoke(getter, object));
    return QObject::connect(object, signal, object, [object, getter, handler = std::move(handler)] {
        handler(std::invoke(getter, object));
    });
}

}  // namespace tolvek
