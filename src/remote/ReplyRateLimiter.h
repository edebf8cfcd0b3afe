#pragma once
// Limits the status replies sent to one host: the control server answers a
// query at a port the query names, so without a limit a spoofed sender could
// make it flood a third host. Each host has a bucket of `burst` replies that
// refills at `perSecond`; a reply needs one token.
//
// The table of hosts is bounded: when it is full, hosts whose bucket has
// refilled are forgotten; when none can be forgotten a new host is refused.
//
// Main thread only (the owner's); time from the given clock.

#include "platform/Scheduler.h"

#include <QHash>
#include <QString>

#include <cstdint>

namespace tolvek::remote {

class ReplyRateLimiter {
public:
    static constexpr int kMaxHosts = 1024;

    ReplyRateLimiter(const Clock& clock, double perSecond, double burst);

    // Takes one token for the host; false when none is left.
    bool allow(const QString& host);

    quint64 refusedCount() const { return refused_; }

private:
    struct Bucket {
        double tokens = 0;
        double updatedAt = 0;
    };
    void refill(Bucket& bucket, double now) const;
    void forgetRefilledHosts(double now);

    const Clock& clock_;
    double perSecond_;
    double burst_;
    QHash<QString, Bucket> buckets_;
    quint64 refused_ = 0;
};

}  // namespace tolvek::remote
