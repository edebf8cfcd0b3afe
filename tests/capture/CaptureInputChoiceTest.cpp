// The pure rules of the front end's choices, as tables: the automatic camera,
// the reported microphone and the zoom range of a lens.
#include "capture/CaptureInputChoice.h"

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::capture;

namespace {

// Keeps the order written in the test, which matters because several video cases expect the first
// eligible device of the list.
QList<CaptureInputDeviceOption> options(std::initializer_list<std::pair<const char*, const char*>> list) {
    QList<CaptureInputDeviceOption> out;
    for (const auto& [id, name] : list) out << CaptureInputDeviceOption{id, name};
    return out;
}

// Lets a table row write nullptr for "no value": it becomes nullopt, while any other text, even an
// empty one, arrives as a present value.
std::optional<QString> text(const char* s) { return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt; }

}  // namespace

TEST(CaptureInputChoice, PhonesAndTabletsAreNeverChosenAutomatically) {
    const auto cams = options({{"a", " iPhone Camera"}, {"b", "iPad"}, {"c", "iphone lookalike"}, {"d", "USB Cam"}});
    EXPECT_EQ(excludedAutomaticCameraIDs(cams), (QSet<QString>{"a", "b"})) << "case-sensitive, trimmed";
    // The extra ids are added whatever the device is called: "d" is a plain USB camera by name and
    // is still excluded.
    EXPECT_EQ(excludedAutomaticCameraIDs(cams, {"d"}), (QSet<QString>{"a", "b", "d"})) << "plus continuity cameras";
}

TEST(CaptureInputChoice, VideoChoiceTable) {
    // "Twin" and " twin " count as one name once trimmed and compared without case, so a search
    // for "TWIN" finds two devices and settles on neither.
    const auto cams = options(
        {{"phone", "iPhone"}, {"usb1", "Logi Cam"}, {"usb2", "Studio Cam"}, {"dup1", "Twin"}, {"dup2", " twin "}});
    // Given by hand, so this table does not depend on the name rule tested above.
    const QSet<QString> excluded{"phone"};
    struct Case {
        const char* what;
        const char *preferred, *sessionID, *sessionName;
        std::optional<QString> expected;
    };
    // The rows walk down the order of precedence: preferred id, session id, a name that only one
    // camera has, then the first eligible camera. That last step yields "usb1", not "phone",
    // because the excluded camera at the head of the list is passed over.
    const Case cases[] = {
        {"preferred id wins", "usb2", "usb1", nullptr, "usb2"},
        {"preferred trimmed", " usb2\n", nullptr, nullptr, "usb2"},
        {"gone preferred falls to the session id", "gone", "usb2", nullptr, "usb2"},
        {"an excluded preferred is skipped", "phone", nullptr, nullptr, "usb1"},
        {"no session name: first eligible", "gone", nullptr, nullptr, "usb1"},
        {"unique name match, any case", "gone", nullptr, " studio CAM ", "usb2"},
        {"several name matches: first eligible", nullptr, nullptr, "TWIN", "usb1"},
        {"no name match: first eligible", nullptr, nullptr, "Other", "usb1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseVideoInputID(cams, text(c.preferred), text(c.sessionID), text(c.sessionName), excluded),
                  c.expected)
            << c.what;
    EXPECT_EQ(chooseVideoInputID(options({{"phone", "iPhone"}}), text("phone"), {}, {}, excluded), std::nullopt)
        << "only excluded cameras: no choice, even when preferred";
    EXPECT_EQ(chooseVideoInputID({}, {}, {}, {}, {}), std::nullopt);
}

TEST(CaptureInputChoice, AudioChoiceTableHasNoFallBackToTheFirst) {
    const auto mics = options({{"hw:A", "Built-in"}, {"hw:B", "USB Mic"}, {"hw:C", "usb mic "}});
    struct Case {
        const char* what;
        const char *stored, *current, *currentName, *defaultUID;
        std::optional<QString> expected;
    };
    // Same order as for video, but the last step is the default device. When stored, current, name
    // and default all miss, the result is nullopt, so a wrong microphone is never picked silently.
    const Case cases[] = {
        {"stored first", "hw:B", "hw:A", nullptr, nullptr, "hw:B"},
        {"stored gone: the current one", "gone", "hw:A", nullptr, nullptr, "hw:A"},
        {"by a unique name", nullptr, "gone", "Built-in", nullptr, "hw:A"},
        {"two names match: the default", nullptr, nullptr, "USB MIC", "hw:C", "hw:C"},
        {"default trimmed", nullptr, nullptr, nullptr, " hw:B ", "hw:B"},
        {"nothing matches: no choice", "gone", "gone", "Nope", "gone", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseAudioInputID(mics, text(c.stored), text(c.current), text(c.currentName), text(c.defaultUID)),
                  c.expected)
            << c.what;
    EXPECT_EQ(chooseAudioInputID({}, text("hw:A"), {}, {}, {}), std::nullopt);
}

TEST(CaptureInputChoice, LensZoomRangeTable) {
    struct Case {
        const char* what;
        double zoomFactor, digital, deviceMin, deviceMax;
        CameraZoomBounds expected;
    };
    // The expected upper bounds fit 25 * digital / zoomFactor, capped at the device maximum: 25 *
    // 1 / 0.5 = 50, and 25 * 0.1 / 1 = 2.5. With 25 * 2 / 50 = 1 the upper end would fall below
    // the lower bound 2, so it becomes 2. The 0.1 floor affects only the upper end; the lower one
    // stays 0.01.
    const Case cases[] = {
        {"zoom factor 0: the device alone", 0, 1, 1, 8, {1, 8}},
        {"0.5 lens, digital 1, device 1-100", 0.5, 1, 1, 100, {1, 50}},
        {"computed above the device: the device", 1, 1, 1, 10, {1, 10}},
        {"upper raised to the lower bound", 50, 2, 1, 10, {2, 2}},
        {"digital below 0.1 counts as 0.1", 1, 0.01, 0.01, 100, {0.01, 2.5}},
    };
    for (const auto& c : cases) {
        AvailableCameraLens lens;
        lens.zoomFactor = c.zoomFactor;
        lens.digitalZoomFactor = c.digital;
        EXPECT_EQ(lensZoomRange(lens, c.deviceMin, c.deviceMax), c.expected) << c.what;
    }
    // A range whose ends are equal leaves one possible value, so 1.0 is lifted to 2.0.
    EXPECT_EQ(clampedZoomFactor({2, 2}, 1.0), 2.0) << "the current factor is reported inside the range";
}
