// The source lists of the input pickers: NDI names from the fake libndi.so
// finder, OMT names from the shim's browse table, which avahi-publish on the
// namespace's avahi-daemon fills as a real DNS-SD peer.

#include "inputs/InputsLog.h"
#include "inputs/NDIBridge.h"
#include "inputs/NetworkSourceDiscovery.h"
#include "inputs/OMTRuntime.h"
#include "inputs/OMTShim.h"
#include "support/FakeNetworkVideo.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <dlfcn.h>
#include <mutex>

namespace tolvek::inputs {
namespace {

using namespace std::chrono_literals;
using tolvek::test::ManualScheduler;
using tolvek::test::waitUntil;

// Checks how the NDI and OMT source lists are filled, sorted, published and emptied. Tests put
// names into the fake finder or the shim's browse table, advance a ManualScheduler by hand, then
// read the list, the count of change signals and the log lines. The fake library, the browse table
// and the loaded runtime are shared by the whole process, so a test that changes them has to put
// them back for the next one. The avahi test at the end works in real time on the system scheduler
// instead.
const std::string kOMTFolder = std::string(TOLVEK_FAKES_DIR) + "/omt";

// The bridge has to be initialised first: RTLD_NOLOAD loads nothing and only returns a handle to a
// library that is already in the process, so the control belongs to the same copy the bridge uses.
// The static keeps the pointer after one lookup.
FakeNDIControl& ndiFake() {
    static FakeNDIControl* control = [] {
        EXPECT_TRUE(ndiBridgeEnsureInitialized());
        void* handle = dlopen("libndi.so", RTLD_NOW | RTLD_NOLOAD);
        return reinterpret_cast<FakeNDIControl* (*)()>(dlsym(handle, "tolvek_fake_ndi_control"))();
    }();
    return *control;
}

// The setup runs once, and its outcome is kept in the static, so a failed load fails the assertion
// again at each later call. The data folder is static too because XDG_DATA_HOME goes on pointing
// at it after the lambda returns. Both settings come before loadResult(), which does the loading.
// The function returns void because ASSERT_TRUE needs that.
void loadOMT() {
    static bool loaded = [] {
        static QTemporaryDir data;
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        testhooks::setOMTFrameworksFolder(kOMTFolder);
        return OMTRuntime::loadResult().ok();
    }();
    ASSERT_TRUE(loaded) << OMTRuntime::loadError().value_or("");
}

void setNDISources(const std::vector<const char*>& names) {
    std::vector<const char*> urls;
    for (const char* name : names) urls.push_back(name);  // the URL repeats the name: easy to check
    ndiFake().setSources(names.data(), urls.data(), static_cast<int32_t>(names.size()));
}

// Fits only lists set through setNDISources, where URL and name are equal. The test with
// real-looking URLs reads sources() itself.
std::vector<std::string> ndiNames(const NDIDiscovery& discovery) {
    std::vector<std::string> out;
    for (const auto& source : discovery.sources()) {
        EXPECT_EQ(source.urlAddress, source.name);
        out.push_back(source.name);
    }
    return out;
}

std::vector<std::string> omtAddresses(const OMTSourceDiscovery& discovery) {
    std::vector<std::string> out;
    for (const auto& source : discovery.sources()) out.push_back(source.address);
    return out;
}

// The installed sink captures this object's address, so the destructor replaces it with an empty
// one before the lines and the lock go away. The lock lets a line arrive from another thread while
// count() reads.
struct LogLines {
    LogLines() {
        testhooks::setInputsLogSink([this](LogLevel, const std::string& line) {
            std::lock_guard guard(lock);
            lines.push_back(line);
        });
    }
    ~LogLines() { testhooks::setInputsLogSink({}); }
    // Counts whole lines that match exactly; a line with extra text around the message is not
    // counted.
    int count(const std::string& line) {
        std::lock_guard guard(lock);
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

using Names = std::vector<std::string>;

// Counts emissions, not differences, so a list published again without a change shows up as an
// extra count.
struct SignalCount {
    template <typename Object, typename Signal>
    SignalCount(Object* object, Signal signal) {
        QObject::connect(object, signal, [this] { ++fired; });
    }
    int count() const { return fired; }
    int fired = 0;
};

// Parentheses count only when the address ends in ")". The text inside is trimmed, and when
// nothing is left the full address is shown: "(  Wide \n)" gives "Wide", "( )" keeps "Studio PC (
// )", and "a (b) c" stays whole because it ends in "c".
TEST(OMTSourceDisplayName, ShowsTheTextInTheClosingParentheses) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Studio PC (Camera 1)", "Camera 1"},
        {"Studio PC (  Wide \n)", "Wide"},
        {"Studio PC ( )", "Studio PC ( )"},
        {"Studio PC ()", "Studio PC ()"},
        {"Studio PC", "Studio PC"},
        {"a (b) c", "a (b) c"},
        {"", ""},
        {")", ")"},
        {"Host (Cam (A))", "Cam (A)"},  // from the first "(" to the final ")"
        {"Régie (Caméra 2)", "Caméra 2"},
    };
    for (const auto& [address, shown] : cases) EXPECT_EQ(omtSourceDisplayName(address), shown) << address;
}

// The order ignores case: a plain byte comparison would put "CAMERA 3" before "Camera 1" and
// "camera 2" last.
TEST(NDIDiscovery, ListsTheFinderSourcesByNameAndPublishesOnlyChanges) {
    ManualScheduler scheduler;
    setNDISources({"camera 2", "Camera 1", "CAMERA 3"});
    NDIDiscovery discovery(scheduler);
    SignalCount changes(&discovery, &NDIDiscovery::sourcesChanged);
    EXPECT_FALSE(discovery.hasCompletedInitialScan());

    discovery.startDiscovery();
    // A second start while running must add neither a finder nor a second poll timer, which the
    // next two checks count.
    discovery.startDiscovery();
    EXPECT_EQ(ndiFake().findersAlive(), 1);
    EXPECT_EQ(scheduler.pendingCount(), 1);
    // No time has been advanced yet, so the first scan ran inside startDiscovery() itself.
    EXPECT_TRUE(discovery.hasCompletedInitialScan());
    EXPECT_EQ(ndiNames(discovery), (Names{"Camera 1", "camera 2", "CAMERA 3"}));
    EXPECT_EQ(changes.count(), 1);

    // The same sources in another order: nothing new.
    setNDISources({"CAMERA 3", "Camera 1", "camera 2"});
    // A whole poll period passes. The new list is compared after sorting, so the finder's own
    // order cannot cause a signal.
    scheduler.advance(1.5);
    EXPECT_EQ(changes.count(), 1);

    // Polling finds a new source and a gone one.
    setNDISources({"Booth", "camera 2"});
    // The period is 1.5 s: after 1.4 s the old list still stands, and the next 0.1 s brings the
    // poll that publishes the change.
    scheduler.advance(1.4);
    EXPECT_EQ(changes.count(), 1);
    scheduler.advance(0.1);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(ndiNames(discovery), (Names{"Booth", "camera 2"}));

    // Stopping gives up the finder, the pending poll, the list and the finished-scan flag, so a
    // later start begins from nothing.
    discovery.stopDiscovery();
    EXPECT_EQ(ndiFake().findersAlive(), 0);
    EXPECT_EQ(scheduler.pendingCount(), 0);
    EXPECT_FALSE(discovery.hasCompletedInitialScan());
    EXPECT_TRUE(discovery.sources().empty());

    // Started again: a new finder.
    discovery.startDiscovery();
    EXPECT_EQ(ndiFake().findersAlive(), 1);
    EXPECT_EQ(ndiNames(discovery), (Names{"Booth", "camera 2"}));
    discovery.stopDiscovery();
    // The fake outlives this test, so its sources are emptied for the next one.
    setNDISources({});
}

// The three names are equal when case is ignored, so the sort has to be stable. Only the URLs tell
// the entries apart, hence the direct setSources() call.
TEST(NDIDiscovery, EqualNamesKeepTheFinderOrder) {
    ManualScheduler scheduler;
    const char* names[] = {"cam", "Cam", "CAM"};
    const char* urls[] = {"10.0.0.1:5961", "10.0.0.2:5961", "10.0.0.3:5961"};
    ndiFake().setSources(names, urls, 3);
    NDIDiscovery discovery(scheduler);
    discovery.startDiscovery();
    ASSERT_EQ(discovery.sources().size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(discovery.sources()[i].urlAddress, urls[i]);
    discovery.stopDiscovery();
    setNDISources({});
}

TEST(NDIDiscovery, AFinderTheLibraryRefusesIsLoggedAndNotPolled) {
    ManualScheduler scheduler;
    LogLines log;
    // Refusal covers just the first start. It is lifted before the checks so that the second start
    // below can get a finder.
    ndiFake().setRefuseFinders(true);
    NDIDiscovery discovery(scheduler);
    discovery.startDiscovery();
    ndiFake().setRefuseFinders(false);
    EXPECT_EQ(log.count("NDI: Failed to create NDI finder"), 1);
    // Without a finder there is nothing to poll, so no timer is left and the scan does not count
    // as finished.
    EXPECT_EQ(scheduler.pendingCount(), 0);
    EXPECT_FALSE(discovery.hasCompletedInitialScan());
    discovery.startDiscovery();  // a later start tries again
    EXPECT_TRUE(discovery.hasCompletedInitialScan());
    EXPECT_EQ(ndiFake().findersAlive(), 1);
}

// The browse table is shared by all tests in the process, so it is drained both before and after
// each test here.
class OMTDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        loadOMT();
        clearTable();
    }
    void TearDown() override { clearTable(); }
    // Takes out the first entry until none is left. One removal reply cancels one sighting, so a
    // name seen on two interfaces stays at index 0 and takes two rounds.
    static void clearTable() {
        char buffer[kOMTShimNameBytes];
        while (omtShimSourceCount() > 0 && omtShimCopySourceName(0, buffer, sizeof buffer))
            omtShimBrowseReply(false, 0, buffer);
    }
};

TEST_F(OMTDiscovery, ListsTheBrowseTableByDisplayNameThenAddress) {
    ManualScheduler scheduler;
    LogLines log;
    OMTSourceDiscovery discovery(scheduler);
    SignalCount changes(&discovery, &OMTSourceDiscovery::sourcesChanged);
    discovery.startPolling();
    discovery.startPolling();
    EXPECT_EQ(scheduler.pendingCount(), 1);
    EXPECT_EQ(log.count("OMTDiscovery: Starting OMT discovery polling"), 1);
    EXPECT_TRUE(discovery.hasCompletedInitialScan());  // nothing found is a finished scan
    EXPECT_TRUE(discovery.sources().empty());
    // An empty first scan sets the finished flag but emits nothing, since the list was empty
    // before.
    EXPECT_EQ(changes.count(), 0);

    // Sorted by display name without regard to case, then by address: the two "Camera 1" entries
    // tie, so "Alpha" comes before "Booth". Booth is added twice but listed once.
    for (const char* name : {"Studio PC (camera 2)", "Booth (Camera 1)", "Zeta (CAMERA 3)", "Alpha (Camera 1)",
                             "Booth (Camera 1)" /* a second interface */})
        omtShimBrowseReply(true, 0, name);
    scheduler.advance(1.5);
    EXPECT_EQ(omtAddresses(discovery),
              (Names{"Alpha (Camera 1)", "Booth (Camera 1)", "Studio PC (camera 2)", "Zeta (CAMERA 3)"}));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(log.count("OMTDiscovery: OMT sources: [\"Alpha (Camera 1)\", \"Booth (Camera 1)\", "
                        "\"Studio PC (camera 2)\", \"Zeta (CAMERA 3)\"]"),
              1);

    scheduler.advance(1.5);  // unchanged: nothing published, nothing logged
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(log.count("OMTDiscovery: OMT sources: [\"Alpha (Camera 1)\", \"Booth (Camera 1)\", "
                        "\"Studio PC (camera 2)\", \"Zeta (CAMERA 3)\"]"),
              1);

    omtShimBrowseReply(false, 0, "Booth (Camera 1)");  // still seen on the other interface
    scheduler.advance(1.5);
    EXPECT_EQ(changes.count(), 1);
    // The second removal takes Booth's last sighting, so now it leaves the list together with
    // Alpha.
    omtShimBrowseReply(false, 0, "Booth (Camera 1)");
    omtShimBrowseReply(false, 0, "Alpha (Camera 1)");
    scheduler.advance(1.5);
    EXPECT_EQ(omtAddresses(discovery), (Names{"Studio PC (camera 2)", "Zeta (CAMERA 3)"}));

    discovery.stopPolling();
    EXPECT_EQ(scheduler.pendingCount(), 0);
    EXPECT_FALSE(discovery.hasCompletedInitialScan());
    EXPECT_TRUE(discovery.sources().empty());
    // Stopping empties the discovery's list, not the browse table, so the restart finds both names
    // at once without advancing the scheduler.
    discovery.startPolling();
    EXPECT_TRUE(discovery.hasCompletedInitialScan());
    EXPECT_EQ(omtAddresses(discovery), (Names{"Studio PC (camera 2)", "Zeta (CAMERA 3)"}));
}

TEST_F(OMTDiscovery, WithoutTheRuntimeTheScanFinishesEmptyAtEachStart) {
    ManualScheduler scheduler;
    LogLines log;
    // The runtime loaded by SetUp has to be dropped first; otherwise the new folder would not be
    // tried.
    testhooks::resetOMTRuntime();
    testhooks::setOMTFrameworksFolder(std::string(TOLVEK_FAKES_DIR) + "/omt-no-vmx");
    {
        // The inner scope ends the discovery before the runtime is reset again below.
        OMTSourceDiscovery discovery(scheduler);
        discovery.startPolling();
        EXPECT_TRUE(discovery.hasCompletedInitialScan());
        EXPECT_TRUE(discovery.sources().empty());
        // A failed load schedules no retry. Each start tries again and logs its own line, which
        // makes the two lines counted below.
        EXPECT_EQ(scheduler.pendingCount(), 0);
        discovery.startPolling();
        int unavailable = 0;
        for (const auto& line : log.lines)
            if (line.rfind("OMTDiscovery: OMT runtime unavailable: ", 0) == 0) {
                ++unavailable;
                EXPECT_NE(line.find("libvmx.so"), std::string::npos) << line;
            }
        EXPECT_EQ(unavailable, 2);
    }
    // loadOMT() does its setup only once and would not repair this, so the working folder is
    // restored here for the tests that follow.
    testhooks::resetOMTRuntime();
    testhooks::setOMTFrameworksFolder(kOMTFolder);
    ASSERT_TRUE(OMTRuntime::loadResult().ok());
}

// avahi-publish is the peer: its services reach the list through the shim's
// "_omt._tcp" browse and the discovery's own 1.5 s polling.
TEST_F(OMTDiscovery, PublishedServicesComeAndGoInPickerOrder) {
    if (qEnvironmentVariable("TOLVEK_AVAHI_RUNNING") != QLatin1String("1"))
        GTEST_SKIP() << "no avahi-daemon (run inside scripts/in-netns.sh)";
    OMTSourceDiscovery discovery;  // the system scheduler
    discovery.startPolling();
    QProcess first, second;
    first.start("avahi-publish", {"-s", "Studio PC (Camera 1)", "_omt._tcp", "6400"});
    ASSERT_TRUE(first.waitForStarted());
    second.start("avahi-publish", {"-s", "Booth PC (Audience Wide)", "_omt._tcp", "6401"});
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return discovery.sources().size() == 2; })) << omtAddresses(discovery).size();
    EXPECT_EQ(omtAddresses(discovery), (Names{"Booth PC (Audience Wide)", "Studio PC (Camera 1)"}));
    // Index 1 is the Studio entry because "Audience Wide" sorts before "Camera 1".
    EXPECT_EQ(omtSourceDisplayName(discovery.sources()[1].address), "Camera 1");

    second.terminate();
    second.waitForFinished(2000);
    EXPECT_TRUE(waitUntil([&] { return omtAddresses(discovery) == Names{"Studio PC (Camera 1)"}; }));
    first.terminate();
    first.waitForFinished(2000);
    EXPECT_TRUE(waitUntil([&] { return discovery.sources().empty(); }));
    // A list that runs empty while polling keeps the finished-scan flag; stopping is what clears
    // it.
    EXPECT_TRUE(discovery.hasCompletedInitialScan());
}

}  // namespace
}  // namespace tolvek::inputs
