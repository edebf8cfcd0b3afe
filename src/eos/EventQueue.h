#pragma once
// The network endpoints of the console link run on the shared event-loop queue
// of the platform (socket notifiers and timers need an event loop). A class of
// its own so that headers can declare it ahead.

#include "platform/EventQueue.h"

namespace tolvek::eos {

class EventQueue : public tolvek::EventQueue {
public:
    using tolvek::EventQueue::EventQueue;
};

}  // namespace tolvek::eos
