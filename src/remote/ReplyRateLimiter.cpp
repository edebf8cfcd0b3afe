/*
 * Refills buckets lazily, when their host asks or a full table is swept, so no timer is needed.
 */
#include "remote/ReplyRateLimiter.h"

#include <algorithm>

namespace tolvek::remote {

ReplyRateLimiter::ReplyRateLimiter(const Clock& clock, double perSecond, double burst)
    : clock_(clock), perSecond_(perSecond), burst_(burst) {}

void ReplyRateLimiter::refill(Bucket& bucket, double now) const {
    // A clock reading earlier than the last update counts as no time passed. At 20 per second, an
    // empty bucket holds 2 tokens after 0.1 s.
    const double elapsed = std::max(0.0, now - bucket.updatedAt);
    bucket.tokens = std::min(burst_, bucket.tokens + elapsed * perSecond_);
    bucket.updatedAt = now;
}

void ReplyRateLimiter::forgetRefilledHosts(double now) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        refill(*it, now);
        // A full bucket equals a new host's, so erasing it loses nothing.
        it = it->tokens >= burst_ ? buckets_.erase(it) : std::next(it);
    }
}

bool ReplyRateLimiter::allow(const QString& host) {
    const double now = clock_.monotonicSeconds();
    auto it = buckets_.find(host);
    if (it == buckets_.end()) {
        if (buckets_.size() >= kMaxHosts) forgetRefilledHosts(now);
        if (buckets_.size() >= kMaxHosts) {
            ++refused_;
            return false;
        }
        it = buckets_.insert(host, Bucket{burst_, now});
    } else {
        refill(*it, now);
    }
    // Fractions accumulate, but only a whole token admits a reply.
    if (it->tokens < 1.0) {
        ++refused_;
        return false;
    }
    it->tokens -= 1.0;
    return true;
}

}  // namespace tolvek::remote
