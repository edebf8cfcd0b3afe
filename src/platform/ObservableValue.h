#pragma once
// Both halves of an observable value on a QObject, setting it and watching
// it, written once:
//
//  - assignAndNotify: a setter stores the value and emits its change signal,
//    and does nothing when the value is equal. The signal may take the new
//    value as its one argument or take none.
//  - assignPersistAndNotify: a write-through setter. The field takes the
//    value (an equal one too), `persist` writes it through on every
//    assignment, and only then the change signal is emitted, when the value
//    differed.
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

namespace observable_detail {

template <typename Owner, typename T, typename... SignalArgs>
void notify(Owner* owner, const T& field, void (Owner::*signal)(SignalArgs...)) {
    static_assert(sizeof...(SignalArgs) <= 1, "a change signal takes the new value or nothing");
    if constexpr (sizeof...(SignalArgs) == 0) {
        emit(owner->*signal)();
    } else {
        emit(owner->*signal)(field);
    }
}

}  // namespace observable_detail

// True when the value differed (and the signal was emitted).
template <typename Owner, typename T, typename Value, typename... SignalArgs>
bool assignAndNotify(Owner* owner, T& field, Value&& value, void (Owner::*signal)(SignalArgs...)) {
    if (field == value) return false;
    field = std::forward<Value>(value);
    observable_detail::notify(owner, field, signal);
    return true;
}

// True when the value differed (and the signal was emitted).
template <typename Owner, typename T, typename Value, typename Persist, typename... SignalArgs>
bool assignPersistAndNotify(Owner* owner, T& field, Value&& value, Persist&& persist,
                            void (Owner::*signal)(SignalArgs...)) {
    const bool differs = !(field == value);
    field = std::forward<Value>(value);
    std::forward<Persist>(persist)();
    if (!differs) return false;
    observable_detail::notify(owner, field, signal);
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
