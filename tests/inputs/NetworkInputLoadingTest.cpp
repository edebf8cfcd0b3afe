// The NDI and OMT libraries load at run time; their absence, a missing entry
// point or an untrustworthy file is an ordinary state with a clear message.

#include "inputs/InputsLog.h"
#include "inputs/NDIBridge.h"
#include "inputs/OMTRuntime.h"
#include "inputs/OMTShim.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tolvek::inputs {
namespace {

namespace fs = std::filesystem;

// Holds the log lines written while it exists. The installed sink points at this object, so the
// destructor removes it before the members are destroyed. count gives the number of lines that
// contain the text, not the number of occurrences.
struct LogCapture {
    std::mutex lock;
    std::vector<std::string> lines;
    LogCapture() {
        testhooks::setInputsLogSink([this](LogLevel, const std::string& line) {
            std::lock_guard guard(lock);
            lines.push_back(line);
        });
    }
    ~LogCapture() { testhooks::setInputsLogSink({}); }
    int count(const std::string& text) {
        std::lock_guard guard(lock);
        int n = 0;
        for (const auto& line : lines) n += line.find(text) != std::string::npos;
        return n;
    }
};

// Path of a folder of fake libraries. It has to be absolute, since the shim refuses relative
// folders.
std::string fakes(const char* folder) { return std::string(TOLVEK_FAKES_DIR) + "/" + folder; }

// The outcome of a load is kept for the whole process, so it is reset on both sides of each test
// to make their order irrelevant.
class OMTLoading : public ::testing::Test {
protected:
    void SetUp() override { testhooks::resetOMTRuntime(); }
    void TearDown() override { testhooks::resetOMTRuntime(); }
};

TEST(NDILoading, WithoutTheLibraryTheFlagStaysFalseAndEachCheckSaysSo) {
    LogCapture log;
    EXPECT_FALSE(ensureNDIRuntimeInitialized());
    EXPECT_FALSE(ensureNDIRuntimeInitialized());
    EXPECT_FALSE(ndiBridgeEnsureInitialized());
    // Three checks but two lines: ndiBridgeEnsureInitialized reports the failure by its result
    // alone, without this line.
    EXPECT_EQ(log.count("NDI runtime unavailable (NDIlib_initialize returned false)"), 2);
    // The loader's own message is written once, at the first use.
    EXPECT_EQ(log.count("NDI library unavailable: "), 1);
    EXPECT_EQ(NDIBridgeFinder::create(), nullptr);
    EXPECT_EQ(NDIBridgeReceiver::create("STUDIO (Camera 1)"), nullptr);
}

TEST_F(OMTLoading, LoadsBothLibrariesAndResolvesTheReceiveCalls) {
    ASSERT_TRUE(omtShimLoad(fakes("omt").c_str())) << omtShimLastError();
    EXPECT_STREQ(omtShimLastError(), "");
    EXPECT_EQ(omtShimSourceCount(), 0);
}

TEST_F(OMTLoading, FailuresGiveTheirMessageAndAreNotRetried) {
    struct Case {
        const char* folder;
        std::string expected;
    };
    // A folder that does not exist gives the same message as one without libvmx.so, as the failure
    // shows up at that library.
    const std::vector<Case> cases = {
        {"", "Bundle Frameworks path unavailable"},
        {"omt-no-vmx", "libvmx.so"},
        {"omt-missing-symbol", "Missing OMT symbol omt_receive_destroy: "},
        {"does-not-exist", "libvmx.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // Without the reset, each case would see the outcome of the one before it.
        testhooks::resetOMTShim();
        // The empty case is passed on as it is, because fakes("") would name the parent folder of
        // the fakes.
        const std::string folder = *c.folder ? fakes(c.folder) : "";
        EXPECT_FALSE(omtShimLoad(folder.c_str()));
        // Copied into a string so that the text can be compared after the second load attempt.
        const std::string first = omtShimLastError();
        EXPECT_NE(first.find(c.expected), std::string::npos) << first;
        // A second load, even from a good folder, keeps the first outcome.
        EXPECT_FALSE(omtShimLoad(fakes("omt").c_str()));
        EXPECT_EQ(first, omtShimLastError());
        EXPECT_EQ(omtShimReceiveCreate("Studio PC (Camera 1)"), nullptr);
    }
}

TEST_F(OMTLoading, RefusesARelativeFolderAndWritableFilesOrFolders) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    auto copyFakes = [&](const char* name) {
        fs::path folder = root / name;
        fs::create_directories(folder);
        // Sets the mode to 0755 outright, so the result does not depend on the umask the test runs
        // under.
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        for (const char* file : {"libvmx.so", "libomt.so"}) fs::copy_file(fakes("omt") + "/" + file, folder / file);
        return folder;
    };
    const fs::path groupWritableFile = copyFakes("file");
    // Only the file gains group write here, and only the folder gains write for others below, so
    // each case fails for a single reason.
    fs::permissions(groupWritableFile / "libomt.so", fs::perms::group_write, fs::perm_options::add);
    const fs::path worldWritableFolder = copyFakes("folder");
    fs::permissions(worldWritableFolder, fs::perms::others_write, fs::perm_options::add);
    // Left unchanged as the control: loading it at the end shows that the refusals come from the
    // permissions and not from the copying.
    const fs::path trusted = copyFakes("trusted");

    struct Case {
        std::string folder;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"tests/support/fakes/omt", "not an absolute path"},
        {groupWritableFile.string(), "libomt.so: writable by group or others"},
        {worldWritableFolder.string(), "writable by group or others"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        testhooks::resetOMTShim();
        EXPECT_FALSE(omtShimLoad(c.folder.c_str()));
        EXPECT_NE(std::string(omtShimLastError()).find(c.expected), std::string::npos) << omtShimLastError();
    }
    testhooks::resetOMTShim();
    EXPECT_TRUE(omtShimLoad(trusted.c_str())) << omtShimLastError();
}

TEST_F(OMTLoading, RuntimePreparesStorageThenReportsTheLoadFailureAtEachAsk) {
    QTemporaryDir home;
    // Set before the first loadResult call, which is what creates the storage folder, so the test
    // writes to a temporary place and not to the user's data.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    LogCapture log;
    testhooks::setOMTFrameworksFolder(fakes("omt-no-vmx"));
    const auto& outcome = OMTRuntime::loadResult();
    ASSERT_FALSE(outcome.ok());
    EXPECT_NE(outcome.error().find("libvmx.so"), std::string::npos);
    // The runtime exports the path itself. The folder and its logs subfolder exist even though the
    // load fails, because storage is prepared first.
    const std::string storage = getenv("OMT_STORAGE_PATH");
    EXPECT_EQ(fs::path(storage).filename(), "OMT");
    EXPECT_TRUE(fs::is_directory(fs::path(storage) / "logs"));
    EXPECT_EQ(log.count("Loading OMT runtime from " + fakes("omt-no-vmx")), 1);
    EXPECT_EQ(log.count("OMT runtime load failed: "), 1);
    // Each ask returns the stored error and logs it again, so two asks give two lines, while the
    // load attempt itself was logged once.
    EXPECT_EQ(OMTRuntime::loadError(), outcome.error());
    EXPECT_EQ(OMTRuntime::loadError(), outcome.error());
    EXPECT_EQ(log.count("OMT: " + outcome.error()), 2);
}

TEST_F(OMTLoading, RuntimeLoadsFromTheGivenFolder) {
    QTemporaryDir home;
    // A folder of its own again, since an earlier test's temporary folder is deleted when that
    // test ends.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    LogCapture log;
    testhooks::setOMTFrameworksFolder(fakes("omt"));
    EXPECT_TRUE(OMTRuntime::loadResult().ok());
    EXPECT_EQ(OMTRuntime::loadError(), std::nullopt);
    EXPECT_EQ(log.count("OMT runtime loaded successfully"), 1);
}

TEST(OMTFrameworks, FolderIsBesideTheExecutable) {
    const std::string folder = OMTRuntime::frameworksFolder();
    // Must be absolute, as the loader turns down a relative folder.
    EXPECT_EQ(folder.front(), '/');
    EXPECT_TRUE(folder.ends_with("/lib/tolvek/frameworks")) << folder;
}

}  // namespace
}  // namespace tolvek::inputs

namespace tolvek::inputs {
namespace {

// Feeds browse replies straight into the shim's source table, with no library loaded. The table
// belongs to the process, so it is emptied before and after each test.
class OMTSourceTable : public ::testing::Test {
protected:
    void SetUp() override { testhooks::resetOMTShim(); }
    void TearDown() override { testhooks::resetOMTShim(); }
    static std::vector<std::string> names() {
        std::vector<std::string> out;
        char buffer[256];
        // Lists the names in table order and leaves out an entry whose copy fails.
        for (int32_t i = 0; i < omtShimSourceCount(); ++i)
            if (omtShimCopySourceName(i, buffer, sizeof buffer)) out.emplace_back(buffer);
        return out;
    }
};

TEST_F(OMTSourceTable, ANameSeenOnTwoInterfacesStaysUntilBothAreRemoved) {
    using Names = std::vector<std::string>;
    omtShimBrowseReply(true, 0, "Studio PC (Camera 1)");  // IPv4
    omtShimBrowseReply(true, 0, "Studio PC (Camera 1)");  // IPv6
    omtShimBrowseReply(true, 0, "Booth (Wide)");
    EXPECT_EQ(names(), (Names{"Studio PC (Camera 1)", "Booth (Wide)"}));
    // The name was added twice, so this removal takes its count from 2 to 1 and it stays listed.
    // The next takes it to 0 and it goes.
    omtShimBrowseReply(false, 0, "Studio PC (Camera 1)");
    EXPECT_EQ(names(), (Names{"Studio PC (Camera 1)", "Booth (Wide)"}));
    omtShimBrowseReply(false, 0, "Studio PC (Camera 1)");
    EXPECT_EQ(names(), (Names{"Booth (Wide)"}));
    // None of these three replies may change the table: a removal of an unknown name, an add that
    // carries an error code, and an add without a name.
    omtShimBrowseReply(false, 0, "Never Added");
    omtShimBrowseReply(true, -65537, "Errored");
    omtShimBrowseReply(true, 0, nullptr);
    EXPECT_EQ(names(), (Names{"Booth (Wide)"}));
}

TEST_F(OMTSourceTable, HoldsAHundredAndTwentyEightNamesAndCopiesOnlyWhatFits) {
    // One more than the table holds: Source 0 to Source 127 fill it, and Source 128 is dropped.
    for (int i = 0; i < 129; ++i) omtShimBrowseReply(true, 0, ("Source " + std::to_string(i)).c_str());
    EXPECT_EQ(omtShimSourceCount(), 128);
    // Frees one place, which the next add takes at the end. The remaining names keep their order,
    // so Source 1 moves to the front.
    omtShimBrowseReply(false, 0, "Source 0");
    omtShimBrowseReply(true, 0, "Source 200");
    EXPECT_EQ(omtShimSourceCount(), 128);
    EXPECT_EQ(names().front(), "Source 1");
    EXPECT_EQ(names().back(), "Source 200");

    testhooks::resetOMTShim();
    omtShimBrowseReply(true, 0, "twenty bytes, exact.");
    char buffer[21];
    // The name is 20 characters and needs 21 bytes with its terminator. A buffer of 20 is refused
    // rather than filled with a cut name.
    EXPECT_FALSE(omtShimCopySourceName(0, buffer, 20));
    EXPECT_TRUE(omtShimCopySourceName(0, buffer, 21));
    EXPECT_STREQ(buffer, "twenty bytes, exact.");
    // With one entry, index 0 is the only valid one, so both 1 and -1 are refused, as is a null
    // buffer.
    EXPECT_FALSE(omtShimCopySourceName(1, buffer, 21));
    EXPECT_FALSE(omtShimCopySourceName(-1, buffer, 21));
    EXPECT_FALSE(omtShimCopySourceName(0, nullptr, 21));
}

}  // namespace
}  // namespace tolvek::inputs
