// The permission check over the media layer's fake provider: what is asked,
// the two properties, and the lines it prints.
#include "app/CatalystPermissionsManager.h"

#include <gtest/gtest.h>

namespace tolvek::app {
namespace {

using media::CaptureMediaKind;
using media::PermissionStatus;

// Runs CatalystPermissionsManager against providers whose answers the tests control, and checks
// the requests made, the resulting properties and the printed lines. The harness collects each
// line the manager prints and sets done when the completion callback runs. With the fake provider
// a request stays open until the test calls answer(), so the state in the middle of a check can be
// examined.
struct Harness {
    media::FakePermissionProvider provider;
    QStringList lines;
    // Comes after the provider and the lines because it uses both. Its callback captures this, so
    // a harness must not be copied or moved.
    CatalystPermissionsManager manager{&provider, [this](const QString& line) { lines << line; }};
    bool done = false;
    void check() {
        manager.checkAndRequestPermissions([this] { done = true; });
    }
};

TEST(Permissions, DecidedStatusesAskNothingAndPrintTheResult) {
    struct Case {
        PermissionStatus camera, microphone;
        bool granted;
        QStringList tail;
    };
    const Case cases[] = {
        {PermissionStatus::authorized, PermissionStatus::authorized, true, {"All permissions granted"}},
        {PermissionStatus::authorized,
         PermissionStatus::denied,
         false,
         {"Not all permissions granted:", "  Camera: true", "  Microphone: false"}},
    };
    for (const auto& c : cases) {
        Harness h;
        // True from construction, before any check has begun; it turns false only once there is a
        // result.
        EXPECT_TRUE(h.manager.isCheckingPermissions());
        h.provider.setStatus(CaptureMediaKind::camera, c.camera);
        h.provider.setStatus(CaptureMediaKind::microphone, c.microphone);
        h.check();
        EXPECT_TRUE(h.done);
        EXPECT_EQ(h.provider.requestCount(CaptureMediaKind::camera), 0);
        EXPECT_EQ(h.provider.requestCount(CaptureMediaKind::microphone), 0);
        EXPECT_EQ(h.manager.allPermissionsGranted(), c.granted);
        EXPECT_FALSE(h.manager.isCheckingPermissions());
        // Covers just the two statuses in the table. An undecided one prints as 0, so a row with
        // it would need another branch.
        const auto number = [](PermissionStatus s) { return s == PermissionStatus::authorized ? "3" : "2"; };
        // Two lines precede the tail even when nothing is asked: 3 lines in all when granted, 5
        // when the microphone is denied.
        ASSERT_EQ(h.lines.size(), 2 + c.tail.size());
        EXPECT_EQ(h.lines[0], QStringLiteral("[CatalystPermissionsManager] Before request camera=%1 microphone=%2")
                                  .arg(number(c.camera), number(c.microphone)));
        EXPECT_EQ(h.lines.mid(2), c.tail);
    }
}

TEST(Permissions, UndecidedAccessIsAskedInTurnAndTheCheckWaits) {
    Harness h;
    h.check();
    // While the camera's answer is outstanding, only the first line has been printed.
    EXPECT_EQ(h.lines, QStringList{"[CatalystPermissionsManager] Before request camera=0 microphone=0"});
    EXPECT_EQ(h.provider.requestCount(CaptureMediaKind::camera), 1);
    EXPECT_EQ(h.provider.requestCount(CaptureMediaKind::microphone), 0);  // after the camera's answer
    // The answer itself sets off the microphone request, before this call returns.
    h.provider.answer(CaptureMediaKind::camera, true);
    EXPECT_EQ(h.provider.requestCount(CaptureMediaKind::microphone), 1);
    EXPECT_FALSE(h.done);
    EXPECT_TRUE(h.manager.isCheckingPermissions());
    h.provider.answer(CaptureMediaKind::microphone, true);
    EXPECT_TRUE(h.done);
    EXPECT_TRUE(h.manager.allPermissionsGranted());
    EXPECT_EQ(h.lines[1], "[CatalystPermissionsManager] After request camera=3 microphone=3");

    // A second run asks nothing again.
    h.done = false;
    h.check();
    EXPECT_TRUE(h.done);
    EXPECT_EQ(h.provider.requestCount(CaptureMediaKind::camera), 1);
}

// A microphone whose status still reads undecided after the first answer.
class StickyMicrophone final : public media::PermissionProvider {
public:
    PermissionStatus status(CaptureMediaKind kind) const override {
        if (kind == CaptureMediaKind::camera) return PermissionStatus::authorized;
        // The first request leaves the status undecided although its completion says true; the
        // second settles it.
        return asks < 2 ? PermissionStatus::notDetermined : PermissionStatus::authorized;
    }
    // Counts before completing, so a status read from within the completion sees the new count.
    // Completing inside the call also lets the whole check finish without an event loop.
    void requestAccess(CaptureMediaKind, Completion completion) override {
        ++asks;
        completion(true);
    }
    int asks = 0;
};

TEST(Permissions, StillUndecidedMicrophoneIsAskedOnceMore) {
    StickyMicrophone provider;
    CatalystPermissionsManager manager(&provider, [](const QString&) {});
    bool done = false;
    manager.checkAndRequestPermissions([&] { done = true; });
    EXPECT_TRUE(done);
    // One ask leaves asks at 1 and the status undecided, a second brings it to 2 and authorized,
    // and no third follows.
    EXPECT_EQ(provider.asks, 2);
    EXPECT_TRUE(manager.allPermissionsGranted());
}

}  // namespace
}  // namespace tolvek::app
