#pragma once
// The queue a timecode receiver reads its socket on: the shared event-loop
// queue (platform/EventQueue.h), with the receiver's socket notifier parented
// to context(). A class of its own so headers can declare it ahead.

#include "platform/EventQueue.h"

namespace tolvek {

class TimecodeListenerQueue : public EventQueue {
public:
    using EventQueue::EventQueue;
};

}  // namespace tolvek
