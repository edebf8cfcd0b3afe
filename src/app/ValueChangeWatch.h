#pragma once
// Runs an action with the new value each time an observed value differs
// from the one seen at the previous notification (the value when the watch
// is made is the first one seen). For objects that notify every assignment,
// also of an equal value, and for values derived from several fields.
//
// Thread: the thread of `context`.

#include <QObject>

#include <memory>
#include <type_traits>
#include <utility>

namespace tolvek::app {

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

}  // namespace tolvek::app
