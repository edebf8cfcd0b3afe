// OSCSettings over a defaults store in a temporary file, without a Secret
// Service (the session bus address points nowhere).
#include "model/OSCSettings.h"

#include "SettingsTestSupport.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>

#include <cmath>
#include <functional>
#include <limits>

using namespace tolvek;
using namespace std::chrono_literals;

namespace {

// Before the first secret-store request of the process.
const bool kNoSessionBus = qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tolvek-settings-no-bus");

// The whole summary line is compared as one string, so each literal piece has to keep its trailing
// space. An unset console port prints as nil with the default 3037 beside it, although the getter
// returns no value.
const QString kEmptyStoreLine = QStringLiteral(
    "OSCSettings: Loaded host='', port=nil (default 3037), udpPort=3087, timecodeSource=Off, timecodeUdpPort=nil, "
    "timecodeRxID=1, etcResponseGatewayType=SMPTE, midiHost='', midiPort=5004, artNetPort=6454, cueSnaps=false, "
    "cueSnapsOnlyWhileRecording=false, elapsed=false, scene=true, followMaster=false, control=true, "
    "recordClean=false, recordCleanWithMetadata=true, ltcTrack=false, chapterMarkers=both, codec=h264, "
    "bitRate=6000kbps, sntp=false, uploadPath='/', uploadsEnabled=false, lockModeAvailable=true");

// GoogleTest builds a new fixture for each test, so the store file, the secret store and the
// discovery source start fresh. Settings objects borrow all three. The tests hold those objects as
// locals, which are destroyed before the fixture's members.
class OSCSettingsTest : public ::testing::Test {
protected:
    // Builds settings over the store as it is now, without reopening the file. May be called
    // several times in one test; the objects then share the secret store and the discovery source.
    std::unique_ptr<OSCSettings> load() { return std::make_unique<OSCSettings>(file.store(), secrets, &discovery); }
    // Reopens the file before loading, so values come from what was written to disk. The secret
    // store is kept, so a secret held in memory is still there afterwards; a test that wants a new
    // process has to create its own SecretStore.
    std::unique_ptr<OSCSettings> restart() {
        file.reopen();
        return load();
    }
    // The map is walked in key order, not in the order written in the test. A failed ASSERT here
    // leaves this function only, and the test body carries on after the call.
    void seed(const QVariantMap& values) {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            ASSERT_TRUE(file.store().setValue(it.key(), it.value()));
    }
    // Gives an invalid QVariant when the key is absent, which differs from a stored empty string
    // or zero.
    QVariant stored(const QString& key) { return file.store().value(key); }
    // Returns the raw bytes of the settings file, used to check that a secret or an image did not
    // end up in it. The result is empty if the file cannot be opened.
    QByteArray fileText() {
        QFile f(file.path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    test::SettingsStoreFile file;
    SecretStore secrets{QStringLiteral("TolvekSettingsTest"), 2s};
    test::FakeConsoleDiscovery discovery;
};

// Sorting makes the comparison independent of the order in which the store returns its keys.
QStringList sortedKeys(const DefaultsStore& store) {
    QStringList keys = store.allKeys();
    keys.sort();
    return keys;
}

// ---------------------------------------------------------------- loading

TEST_F(OSCSettingsTest, EmptyStoreLoadsEveryDefaultAndWritesBackThreeKeys) {
    // Holds the result of qputenv, which ran during static initialisation. If the variable could
    // not be set, the test stops here and does not go on to use a real session bus.
    ASSERT_TRUE(kNoSessionBus);
    QStringList writes;
    // Connected before load(), because the writes of interest happen inside the constructor and
    // would otherwise be missed.
    QObject::connect(&file.store(), &DefaultsStore::valueChanged, [&](const QString& key) { writes << key; });
    // The capture spans just the construction, so the comparison below fails if loading prints
    // anything besides the one summary line.
    testing::internal::CaptureStdout();
    auto settings = load();
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(QString::fromStdString(printed), kEmptyStoreLine + u'\n');
    EXPECT_EQ(settings->loadSummaryLine(), kEmptyStoreLine);
    // The list keeps order and repeats, so it also shows that each of the three keys is written
    // once. Every other default stays out of the store and is worked out again at the next load.
    EXPECT_EQ(writes, (QStringList{"recordingVideoBitRate", "midiTimecodePort", "artNetTimecodePort"}));
    EXPECT_EQ(sortedKeys(file.store()),
              (QStringList{"artNetTimecodePort", "midiTimecodePort", "recordingVideoBitRate"}));
    EXPECT_EQ(stored("recordingVideoBitRate"), QVariant(qint64(6000)));
    EXPECT_EQ(stored("midiTimecodePort"), QVariant(qint64(5004)));
    EXPECT_EQ(stored("artNetTimecodePort"), QVariant(qint64(6454)));

    const OSCSettings& s = *settings;
    EXPECT_EQ(s.lxConsoleType(), LXConsoleType::eos);
    EXPECT_EQ(s.eosHost(), "");
    // An unset port stays empty here even though the summary line mentions 3037. Callers have to
    // apply the default themselves.
    EXPECT_EQ(s.eosPort(), std::nullopt);
    EXPECT_EQ(s.eosVersion(), std::nullopt);
    EXPECT_FALSE(s.isEosVersionAtLeast3_3_9());
    EXPECT_FALSE(s.autoConfigureEosRTSP());
    EXPECT_TRUE(s.eosSceneEnabled());
    EXPECT_FALSE(s.eosFollowMasterPlayback());
    EXPECT_FALSE(s.eosCommandLineShow());
    EXPECT_EQ(s.eosCommandLineUser(), 1);
    EXPECT_FALSE(s.eosSNTP());
    EXPECT_EQ(s.qlabHost(), "127.0.0.1");
    EXPECT_EQ(s.qlabPort(), 53000);
    EXPECT_EQ(s.qlabPasscode(), "");
    EXPECT_EQ(s.qlabDisplayMode(), QLabDisplayMode::bottomHorizontal);
    EXPECT_EQ(s.qlabTimerMode(), QLabTimerMode::qlabTimerShowRemaining);
    EXPECT_EQ(s.preferredQLabWorkspaceID(), std::nullopt);
    EXPECT_FALSE(s.qLabSuppressGroupChildren());
    EXPECT_FALSE(s.qLabSuppressUnnumbered());
    EXPECT_EQ(s.timecodeInputSource(), TimecodeInputSource::off);
    EXPECT_EQ(s.timecodeRxID(), 1);
    EXPECT_EQ(s.etcResponseGatewayType(), ETCResponseGatewayType::smpte);
    EXPECT_EQ(s.midiTimecodeHost(), "");
    EXPECT_EQ(s.midiTimecodePort(), 5004);
    EXPECT_EQ(s.artNetTimecodePort(), 6454);
    EXPECT_EQ(s.eosNetTimeCodePort(), std::nullopt);
    EXPECT_EQ(s.eosNetTimeCodeMulticastAddr(), std::nullopt);
    // Unlike the console port, the UDP port falls back to a real value at load: an absent key
    // reads as 3087 and is not written back.
    EXPECT_EQ(s.oscUdpPort(), std::optional<quint16>(3087));
    EXPECT_TRUE(s.oscControlEnabled());
    EXPECT_FALSE(s.webInterfaceEnabled());

    EXPECT_EQ(s.cameraInputSource(), OSCSettings::CameraInputSource::device);
    EXPECT_EQ(s.selectedNDISourceName(), std::nullopt);
    EXPECT_EQ(s.selectedOMTSourceAddress(), std::nullopt);
    // Compares within a few units in the last place, not bit for bit.
    EXPECT_DOUBLE_EQ(s.networkInputAudioDelay(), 0.05);
    EXPECT_FALSE(s.useInternalMicForExtRecording());
    EXPECT_FALSE(s.recordCleanVideo());
    EXPECT_TRUE(s.recordCleanVideoWithMetadata());
    EXPECT_FALSE(s.writeLTCTimecodeTrack());
    EXPECT_EQ(s.chapterMarkerMode(), ChapterMarkerMode::both);
    EXPECT_EQ(s.recordingVideoCodec(), RecordingVideoCodecSetting::h264);
    EXPECT_EQ(s.recordingVideoResolution(), RecordingVideoResolutionSetting::r1080p);
    EXPECT_EQ(s.recordingVideoBitRate(), RecordingVideoBitRateSetting::kbps6000);
    EXPECT_EQ(s.recordingDataTimeOffsetFrames(), 0);
    EXPECT_EQ(s.overlayBackgroundOpacity(), 0.0);
    EXPECT_EQ(s.watermarkText(), "");
    EXPECT_EQ(s.watermarkOpacity(), 0.0);
    EXPECT_EQ(s.watermarkImageData(), std::nullopt);
    EXPECT_FALSE(s.showVenueOverlay());
    EXPECT_FALSE(s.eosCueElapsedEnabled());
    EXPECT_FALSE(s.eosCueSnaps());
    EXPECT_FALSE(s.eosCueSnapsOnlyWhileRecording());
    EXPECT_FALSE(s.addLocationDataToMedia());
    EXPECT_EQ(s.dropboxUploadPath(), "/");
    EXPECT_FALSE(s.enableUploads());
    EXPECT_FALSE(s.isStorageProviderAvailable());
    EXPECT_TRUE(s.isLockModeAvailable());

    EXPECT_EQ(s.eosCueList(), 1);
    // The single cue list and the selection have to agree: list 1 goes with the set {1}. The
    // full-store test checks the same for list 12.
    EXPECT_EQ(s.eosCueListSelection(), QSet<int>{1});
    EXPECT_TRUE(s.discoveredEosCueLists().isEmpty());
    EXPECT_EQ(s.expectedDiscoveredCueListCount(), std::nullopt);
}

TEST_F(OSCSettingsTest, FullStoreLoadsInOrderWithItsMigrationsAndLine) {
    // Many values are out of range on purpose: delay -0.2 loads as 0, user 150 as 99, receiver 40
    // as 32, offset 45 as 30 and UDP port 0 as 3087. The others are valid but differ from the
    // defaults, so a setting that is never read would show up.
    seed({
        {"eosHost", "10.101.1.100"},
        {"cameraInputSource", "ndi"},
        {"networkInputAudioDelay", -0.2},
        {"selectedNDISourceName", "CAM (NDI)"},
        {"selectedOMTSourceAddress", "omt://stage:6400"},
        {"useInternalMicForExtRecording", true},
        {"eosPort", qint64(8000)},
        {"eosVersion", "3.3.9"},
        {"oscUdpPort", qint64(0)},
        {"eosCueSnaps", true},
        {"eosCueSnapsOnlyWhileRecording", true},
        {"autoConfigureEosRTSP", true},
        {"eosCueElapsedEnabled", true},
        {"eosSceneEnabled", false},
        {"eosFollowMasterPlayback", true},
        {"eosCommandLineShow", true},
        {"eosCommandLineUser", qint64(150)},
        {"eosCueList", qint64(12)},
        {"oscControlEnabled", false},
        {"webInterfaceEnabled", true},
        {"recordCleanVideo", true},
        {"recordCleanVideoWithMetadata", false},
        {"writeLTCTimecodeTrack", true},
        {"overlayBackgroundOpacity", 0.4},
        {"watermarkText", "Dress rehearsal"},
        {"watermarkOpacity", 0.25},
        {"chapterMarkerMode", qint64(1)},
        {"recordingVideoCodec", "h265"},
        {"recordingVideoResolution", "r4K"},
        {"recordingVideoBitRate", qint64(9999)},
        {"recordingDataTimeOffsetFrames", qint64(45)},
        {"eosSNTP", true},
        {"dropboxUploadPath", "/Shows"},
        {"enableUploads", true},
        {"addLocationDataToMedia", true},
        {"showVenueOverlay", true},
        {"eosNetTimeCodePort", qint64(8554)},
        {"eosNetTimeCodeMulticastAddr", "239.1.2.3"},
        {"timecodeInputSource", qint64(3)},
        {"timecodeRxID", qint64(40)},
        {"attemptSLPACNDiscovery", true},
        {"etcResponseGatewayType", qint64(1)},
        {"midiTimecodeHost", "  10.0.0.9\n"},
        {"midiTimecodePort", qint64(80)},
        {"artNetTimecodePort", qint64(6455)},
        {"qlabHost", "192.168.0.5"},
        {"qlabPort", qint64(53535)},
        {"qlabDisplayMode", qint64(2)},
        {"qlabTimerMode", qint64(1)},
        {"preferredQLabWorkspaceID", "WS-1"},
        {"qLabSuppressGroupChildren", true},
        {"qLabSuppressUnnumbered", true},
        {"lxConsoleType", "qlab"},
    });
    // Reopening makes the load read from the file. The listener is attached to the reopened store
    // afterwards, so the seeding writes are not in the list.
    file.reopen();
    QStringList writes;
    QObject::connect(&file.store(), &DefaultsStore::valueChanged, [&](const QString& key) { writes << key; });
    auto settings = load();
    const OSCSettings& s = *settings;

    // Steps 11, 15, 17 and 20 in that order; nothing else is written.
    EXPECT_EQ(writes, (QStringList{"recordingVideoBitRate", "eosNetTimeCodePort", "attemptSLPACNDiscovery",
                                   "midiTimecodePort"}));
    // The line shows the values after correction, not the stored ones: midiPort=5004 although 80
    // was stored, the MIDI host without its surrounding blanks, and timecodeUdpPort=nil because
    // port 8554 was refused.
    EXPECT_EQ(settings->loadSummaryLine(),
              QStringLiteral(
                  "OSCSettings: Loaded host='10.101.1.100', port=8000, udpPort=3087, timecodeSource=Art-Net, "
                  "timecodeUdpPort=nil, timecodeRxID=32, etcResponseGatewayType=MIDI, midiHost='10.0.0.9', "
                  "midiPort=5004, artNetPort=6455, cueSnaps=true, cueSnapsOnlyWhileRecording=true, elapsed=true, "
                  "scene=false, followMaster=false, control=false, recordClean=true, recordCleanWithMetadata=false, "
                  "ltcTrack=true, chapterMarkers=cues, codec=h265, bitRate=12000kbps, sntp=true, "
                  "uploadPath='/Shows', uploadsEnabled=true, lockModeAvailable=true"));

    EXPECT_EQ(s.eosHost(), "10.101.1.100");
    EXPECT_EQ(s.cameraInputSource(), OSCSettings::CameraInputSource::ndi);
    // A negative delay is raised to zero; it does not fall back to the default of 0.05.
    EXPECT_EQ(s.networkInputAudioDelay(), 0.0);
    EXPECT_EQ(s.selectedNDISourceName(), std::optional<QString>("CAM (NDI)"));
    EXPECT_EQ(s.selectedOMTSourceAddress(), std::optional<QString>("omt://stage:6400"));
    EXPECT_TRUE(s.useInternalMicForExtRecording());
    EXPECT_EQ(s.eosPort(), std::optional<quint16>(8000));
    // Exactly 3.3.9 is the lowest version for which the check on the next line is true.
    EXPECT_EQ(s.eosVersion(), (EosVersion{3, 3, 9}));
    EXPECT_TRUE(s.isEosVersionAtLeast3_3_9());
    EXPECT_EQ(s.oscUdpPort(), std::optional<quint16>(3087));
    EXPECT_FALSE(s.eosSceneEnabled());
    // A stored true loads as false, and loading does not correct the store. The next set, even to
    // false, overwrites it.
    EXPECT_FALSE(s.eosFollowMasterPlayback());
    EXPECT_EQ(stored("eosFollowMasterPlayback"), QVariant(true));  // kept until next set
    EXPECT_EQ(s.eosCommandLineUser(), 99);
    EXPECT_EQ(s.eosCueList(), 12);
    EXPECT_EQ(s.eosCueListSelection(), QSet<int>{12});
    // 9999 is not an offered rate, so the load picks the one for the resolution and codec, here
    // 12000 for r4K with h265, and writes it back. Resolution and codec therefore have to be known
    // before the rate is settled.
    EXPECT_EQ(s.recordingVideoBitRate(), RecordingVideoBitRateSetting::kbps12000);
    EXPECT_EQ(stored("recordingVideoBitRate"), QVariant(qint64(12000)));
    EXPECT_EQ(s.recordingDataTimeOffsetFrames(), 30);
    EXPECT_EQ(s.eosNetTimeCodePort(), std::nullopt);
    // The refused port is removed from the store as well as ignored, so a later load no longer
    // meets it.
    EXPECT_FALSE(file.store().contains("eosNetTimeCodePort"));
    EXPECT_EQ(s.eosNetTimeCodeMulticastAddr(), std::optional<QString>("239.1.2.3"));
    EXPECT_EQ(s.timecodeInputSource(), TimecodeInputSource::artNet);
    // This key is dropped at load whatever its value, here true. No getter for it is checked.
    EXPECT_FALSE(file.store().contains("attemptSLPACNDiscovery"));
    EXPECT_EQ(s.etcResponseGatewayType(), ETCResponseGatewayType::midi);
    EXPECT_EQ(s.midiTimecodeHost(), "10.0.0.9");
    // The corrected port replaces the stored 80. The clamped user number, receiver and frame
    // offset are not written back, as the list of writes above shows.
    EXPECT_EQ(stored("midiTimecodePort"), QVariant(qint64(5004)));
    EXPECT_EQ(s.artNetTimecodePort(), 6455);
    EXPECT_EQ(s.qlabHost(), "192.168.0.5");
    EXPECT_EQ(s.qlabPort(), 53535);
    EXPECT_EQ(s.qlabDisplayMode(), QLabDisplayMode::bottomVertical);
    EXPECT_EQ(s.qlabTimerMode(), QLabTimerMode::qlabTimerShowElapsed);
    EXPECT_EQ(s.preferredQLabWorkspaceID(), std::optional<QString>("WS-1"));
    EXPECT_TRUE(s.qLabSuppressGroupChildren());
    EXPECT_TRUE(s.qLabSuppressUnnumbered());
    EXPECT_EQ(s.lxConsoleType(), LXConsoleType::qlab);
    EXPECT_EQ(s.overlayBackgroundOpacity(), 0.4);
    EXPECT_EQ(s.watermarkText(), "Dress rehearsal");
    EXPECT_EQ(s.watermarkOpacity(), 0.25);
    EXPECT_TRUE(s.showVenueOverlay());
    EXPECT_TRUE(s.addLocationDataToMedia());
    EXPECT_TRUE(s.enableUploads());
    EXPECT_EQ(s.dropboxUploadPath(), "/Shows");
}

// One stored value and what the load makes of it.
struct LoadCase {
    const char* name;
    QVariantMap stored;
    // The check gets the store as well as the settings, so a case can tell a value corrected in
    // memory from one that was also written back or removed.
    std::function<void(const OSCSettings&, const DefaultsStore&)> check;
};

// A stored value can be of the wrong kind, out of range or an unknown name. Each case states what
// the getter returns then, and some also state what happens to the stored key. Loading has to cope
// with all of them without failing.
TEST_F(OSCSettingsTest, StoredValuesOfTheWrongKindOrRangeReadAsTheirFallback) {
    using S = OSCSettings;
    // Two policies meet here. Numbers with a lower or upper bound are clamped, such as user 0 to
    // 1, while ports, enum values and wrong kinds take the fallback. Kinds are not converted: the
    // text "3037" is no port and integer 0 is no boolean. An integer is accepted where a double is
    // wanted, so 1 gives a delay of 1.0.
    const std::vector<LoadCase> cases = {
        {"eosPort 0 is none",
         {{"eosPort", qint64(0)}},
         [](const S& s, auto&) { EXPECT_EQ(s.eosPort(), std::nullopt); }},
        {"eosPort above 65535 is none",
         {{"eosPort", qint64(70000)}},
         [](const S& s, auto&) { EXPECT_EQ(s.eosPort(), std::nullopt); }},
        {"eosPort negative is none",
         {{"eosPort", qint64(-1)}},
         [](const S& s, auto&) { EXPECT_EQ(s.eosPort(), std::nullopt); }},
        {"eosPort as text is none",
         {{"eosPort", "3037"}},
         [](const S& s, auto&) { EXPECT_EQ(s.eosPort(), std::nullopt); }},
        {"eosPort 1 is taken",
         {{"eosPort", qint64(1)}},
         [](const S& s, auto&) { EXPECT_EQ(s.eosPort(), std::optional<quint16>(1)); }},
        {"eosVersion unparsable",
         {{"eosVersion", "3.x.9"}},
         [](const S& s, auto&) { EXPECT_EQ(s.eosVersion(), std::nullopt); }},
        {"eosVersion as integer",
         {{"eosVersion", qint64(339)}},
         [](const S& s, auto&) { EXPECT_EQ(s.eosVersion(), std::nullopt); }},
        {"oscUdpPort 8554",
         {{"oscUdpPort", qint64(8554)}},
         [](const S& s, auto&) { EXPECT_EQ(s.oscUdpPort(), std::optional<quint16>(3087)); }},
        {"oscUdpPort 5000",
         {{"oscUdpPort", qint64(5000)}},
         [](const S& s, auto&) { EXPECT_EQ(s.oscUdpPort(), std::optional<quint16>(5000)); }},
        {"qlabPort 0", {{"qlabPort", qint64(0)}}, [](const S& s, auto&) { EXPECT_EQ(s.qlabPort(), 53000); }},
        {"qlabPort 70000", {{"qlabPort", qint64(70000)}}, [](const S& s, auto&) { EXPECT_EQ(s.qlabPort(), 53000); }},
        {"qlabPort 1", {{"qlabPort", qint64(1)}}, [](const S& s, auto&) { EXPECT_EQ(s.qlabPort(), 1); }},
        {"lxConsoleType upper case",
         {{"lxConsoleType", "QLAB"}},
         [](const S& s, auto&) { EXPECT_EQ(s.lxConsoleType(), LXConsoleType::eos); }},
        {"cameraInputSource unknown",
         {{"cameraInputSource", "usb"}},
         [](const S& s, auto&) { EXPECT_EQ(s.cameraInputSource(), S::CameraInputSource::device); }},
        {"cameraInputSource omt",
         {{"cameraInputSource", "omt"}},
         [](const S& s, auto&) { EXPECT_EQ(s.cameraInputSource(), S::CameraInputSource::omt); }},
        {"timecodeInputSource udp reads off, no write",
         {{"timecodeInputSource", qint64(1)}},
         [](const S& s, const DefaultsStore& d) {
             // Raw value 1 is a known source but loads as off. The stored 1 must survive the load,
             // in contrast to the ports that are written back.
             EXPECT_EQ(s.timecodeInputSource(), TimecodeInputSource::off);
             EXPECT_EQ(d.value("timecodeInputSource"), QVariant(qint64(1)));
         }},
        {"timecodeInputSource 5",
         {{"timecodeInputSource", qint64(5)}},
         [](const S& s, auto&) { EXPECT_EQ(s.timecodeInputSource(), TimecodeInputSource::off); }},
        {"timecodeInputSource 4",
         {{"timecodeInputSource", qint64(4)}},
         [](const S& s, auto&) { EXPECT_EQ(s.timecodeInputSource(), TimecodeInputSource::etcResponseGW); }},
        {"gateway type 2",
         {{"etcResponseGatewayType", qint64(2)}},
         [](const S& s, auto&) { EXPECT_EQ(s.etcResponseGatewayType(), ETCResponseGatewayType::smpte); }},
        {"qlabDisplayMode 3",
         {{"qlabDisplayMode", qint64(3)}},
         [](const S& s, auto&) { EXPECT_EQ(s.qlabDisplayMode(), QLabDisplayMode::bottomHorizontal); }},
        {"qlabDisplayMode 0",
         {{"qlabDisplayMode", qint64(0)}},
         [](const S& s, auto&) { EXPECT_EQ(s.qlabDisplayMode(), QLabDisplayMode::topHorizontal); }},
        {"qlabTimerMode -1",
         {{"qlabTimerMode", qint64(-1)}},
         [](const S& s, auto&) { EXPECT_EQ(s.qlabTimerMode(), QLabTimerMode::qlabTimerShowRemaining); }},
        {"chapterMarkerMode 7",
         {{"chapterMarkerMode", qint64(7)}},
         [](const S& s, auto&) { EXPECT_EQ(s.chapterMarkerMode(), ChapterMarkerMode::both); }},
        {"chapterMarkerMode -1",
         {{"chapterMarkerMode", qint64(-1)}},
         [](const S& s, auto&) { EXPECT_EQ(s.chapterMarkerMode(), ChapterMarkerMode::both); }},
        {"chapterMarkerMode 0",
         {{"chapterMarkerMode", qint64(0)}},
         [](const S& s, auto&) { EXPECT_EQ(s.chapterMarkerMode(), ChapterMarkerMode::none); }},
        {"recordingDataTimeOffsetFrames -4",
         {{"recordingDataTimeOffsetFrames", qint64(-4)}},
         [](const S& s, auto&) { EXPECT_EQ(s.recordingDataTimeOffsetFrames(), 0); }},
        {"eosCommandLineUser 0",
         {{"eosCommandLineUser", qint64(0)}},
         [](const S& s, auto&) { EXPECT_EQ(s.eosCommandLineUser(), 1); }},
        {"timecodeRxID 0", {{"timecodeRxID", qint64(0)}}, [](const S& s, auto&) { EXPECT_EQ(s.timecodeRxID(), 1); }},
        {"codec upper case",
         {{"recordingVideoCodec", "H265"}},
         [](const S& s, auto&) { EXPECT_EQ(s.recordingVideoCodec(), RecordingVideoCodecSetting::h264); }},
        {"resolution unknown",
         {{"recordingVideoResolution", "r8K"}},
         [](const S& s, auto&) { EXPECT_EQ(s.recordingVideoResolution(), RecordingVideoResolutionSetting::r1080p); }},
        {"audio delay as text",
         {{"networkInputAudioDelay", "0.3"}},
         [](const S& s, auto&) { EXPECT_DOUBLE_EQ(s.networkInputAudioDelay(), 0.05); }},
        {"audio delay as integer",
         {{"networkInputAudioDelay", qint64(1)}},
         [](const S& s, auto&) { EXPECT_DOUBLE_EQ(s.networkInputAudioDelay(), 1.0); }},
        {"boolean as text", {{"eosSceneEnabled", "no"}}, [](const S& s, auto&) { EXPECT_TRUE(s.eosSceneEnabled()); }},
        {"boolean as integer",
         {{"oscControlEnabled", qint64(0)}},
         [](const S& s, auto&) { EXPECT_TRUE(s.oscControlEnabled()); }},
        {"text as number", {{"qlabHost", qint64(5)}}, [](const S& s, auto&) { EXPECT_EQ(s.qlabHost(), "127.0.0.1"); }},
        {"bit rate snapped for 720p",
         {{"recordingVideoBitRate", qint64(6000)}, {"recordingVideoResolution", "r720p"}},
         [](const S& s, const DefaultsStore& d) {
             // 6000 is a valid rate by itself, yet not for 720p. The load changes it to 3000 and
             // stores that, so the rate depends on the resolution loaded with it.
             EXPECT_EQ(s.recordingVideoBitRate(), RecordingVideoBitRateSetting::kbps3000);
             EXPECT_EQ(d.value("recordingVideoBitRate"), QVariant(qint64(3000)));
         }},
        {"bit rate as text",
         {{"recordingVideoBitRate", "12000"}},
         [](const S& s, auto&) { EXPECT_EQ(s.recordingVideoBitRate(), RecordingVideoBitRateSetting::kbps6000); }},
        {"eosNetTimeCodePort 5000 kept",
         {{"eosNetTimeCodePort", qint64(5000)}},
         [](const S& s, const DefaultsStore& d) {
             // A port in range stays in the store. This is the counterpart of the next case, where
             // the key is removed.
             EXPECT_EQ(s.eosNetTimeCodePort(), std::optional<quint16>(5000));
             EXPECT_TRUE(d.contains("eosNetTimeCodePort"));
         }},
        {"eosNetTimeCodePort as text removed",
         {{"eosNetTimeCodePort", "5000"}},
         [](const S& s, const DefaultsStore& d) {
             // The text "5000" is not read as a number. The key is deleted, just as it is for the
             // refused port 8554.
             EXPECT_EQ(s.eosNetTimeCodePort(), std::nullopt);
             EXPECT_FALSE(d.contains("eosNetTimeCodePort"));
         }},
        {"empty multicast address",
         {{"eosNetTimeCodeMulticastAddr", ""}},
         [](const S& s, auto&) { EXPECT_EQ(s.eosNetTimeCodeMulticastAddr(), std::nullopt); }},
        {"blank MIDI host",
         {{"midiTimecodeHost", "  \t"}},
         [](const S& s, auto&) { EXPECT_EQ(s.midiTimecodeHost(), ""); }},
        {"artNet port 1023 written back",
         {{"artNetTimecodePort", qint64(1023)}},
         [](const S& s, const DefaultsStore& d) {
             // 1023 lies just under the lowest accepted port, 1024. The default takes its place
             // both in memory and in the store.
             EXPECT_EQ(s.artNetTimecodePort(), 6454);
             EXPECT_EQ(d.value("artNetTimecodePort"), QVariant(qint64(6454)));
         }},
        {"workspace ID taken as stored",
         {{"preferredQLabWorkspaceID", " WS "}},
         [](const S& s, auto&) { EXPECT_EQ(s.preferredQLabWorkspaceID(), std::optional<QString>(" WS ")); }},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own file, so keys left by one case, or written back by its load,
        // cannot affect the next.
        test::SettingsStoreFile caseFile;
        for (auto it = c.stored.cbegin(); it != c.stored.cend(); ++it)
            ASSERT_TRUE(caseFile.store().setValue(it.key(), it.value()));
        // Reopening sends the values through the file first, so the load sees the kinds that
        // survive storage. A null discovery source means no console can supply a version during
        // the case.
        OSCSettings settings(caseFile.reopen(), secrets, nullptr);
        // Asks for the store again after the load, so the check sees any keys that the constructor
        // changed or removed.
        c.check(settings, caseFile.store());
    }
}

// ---------------------------------------------------------------- setters

struct SetCase {
    const char* name;
    // Makes one setter call on settings loaded from an empty store, so the result does not depend
    // on earlier cases.
    std::function<void(OSCSettings&)> set;
    // Serves as the store key and also as the Qt property name in the restart comparison. The two
    // names have to match: QObject::property returns an invalid value for an unknown name, and two
    // invalid values would compare equal.
    const char* key;
    QVariant expectedStored;  // invalid: the key is absent
    // False marks values that a load corrects differently from the setter. Console port 0 is one:
    // it is stored as 0 but loads as no port.
    bool sameAfterRestart = true;
};

// Covers the rules applied on set and the form that reaches the store. Each case also reloads the
// file, which shows whether the setter and the load agree on the value.
TEST_F(OSCSettingsTest, SettersNormaliseAndWriteThrough) {
    using S = OSCSettings;
    // The timecode ports accept 1024 to 65534 except 8554, and anything else becomes the default
    // or removes the key. Blank text and a missing value remove the key as well. An empty NDI
    // source name is the exception and is stored as an empty string. Opacity 1.7 and console port
    // 0 show setters that do not check the range.
    const std::vector<SetCase> cases = {
        {"midi port 8554", [](S& s) { s.setMidiTimecodePort(8554); }, "midiTimecodePort", qint64(5004)},
        {"midi port 1023", [](S& s) { s.setMidiTimecodePort(1023); }, "midiTimecodePort", qint64(5004)},
        {"midi port 65535", [](S& s) { s.setMidiTimecodePort(65535); }, "midiTimecodePort", qint64(5004)},
        {"midi port 1024", [](S& s) { s.setMidiTimecodePort(1024); }, "midiTimecodePort", qint64(1024)},
        {"midi port 65534", [](S& s) { s.setMidiTimecodePort(65534); }, "midiTimecodePort", qint64(65534)},
        {"artNet port 80", [](S& s) { s.setArtNetTimecodePort(80); }, "artNetTimecodePort", qint64(6454)},
        {"osc udp port 8554", [](S& s) { s.setOscUdpPort(8554); }, "oscUdpPort", QVariant(), false},
        {"osc udp port 9000", [](S& s) { s.setOscUdpPort(9000); }, "oscUdpPort", qint64(9000)},
        {"command line user 0", [](S& s) { s.setEosCommandLineUser(0); }, "eosCommandLineUser", qint64(1)},
        {"command line user 150", [](S& s) { s.setEosCommandLineUser(150); }, "eosCommandLineUser", qint64(99)},
        {"rx id 40", [](S& s) { s.setTimecodeRxID(40); }, "timecodeRxID", qint64(32)},
        {"rx id -2", [](S& s) { s.setTimecodeRxID(-2); }, "timecodeRxID", qint64(1)},
        {"timecode source udp", [](S& s) { s.setTimecodeInputSource(TimecodeInputSource::udp); }, "timecodeInputSource",
         qint64(0)},
        {"timecode source artNet", [](S& s) { s.setTimecodeInputSource(TimecodeInputSource::artNet); },
         "timecodeInputSource", qint64(3)},
        {"midi host padded", [](S& s) { s.setMidiTimecodeHost("  10.0.0.5\n"); }, "midiTimecodeHost", "10.0.0.5"},
        {"midi host blank", [](S& s) { s.setMidiTimecodeHost(" \n "); }, "midiTimecodeHost", QVariant()},
        {"workspace blank", [](S& s) { s.setPreferredQLabWorkspaceID(QString("   ")); }, "preferredQLabWorkspaceID",
         QVariant()},
        {"workspace padded", [](S& s) { s.setPreferredQLabWorkspaceID(QString(" ab ")); }, "preferredQLabWorkspaceID",
         "ab"},
        {"text timecode port 80", [](S& s) { s.setEosNetTimeCodePort(80); }, "eosNetTimeCodePort", QVariant()},
        {"text timecode port 5000", [](S& s) { s.setEosNetTimeCodePort(5000); }, "eosNetTimeCodePort", qint64(5000)},
        {"multicast empty", [](S& s) { s.setEosNetTimeCodeMulticastAddr(QString()); }, "eosNetTimeCodeMulticastAddr",
         QVariant()},
        {"multicast group", [](S& s) { s.setEosNetTimeCodeMulticastAddr(QString("239.0.0.1")); },
         "eosNetTimeCodeMulticastAddr", "239.0.0.1"},
        {"eos port none", [](S& s) { s.setEosPort(std::nullopt); }, "eosPort", QVariant()},
        {"eos port 0 unchecked", [](S& s) { s.setEosPort(0); }, "eosPort", qint64(0), false},
        {"eos version",
         [](S& s) {
             // The version is stored as the text "3.2.9", which the load parses again, and not as
             // three numbers.
             s.setEosVersion(EosVersion{3, 2, 9});
         },
         "eosVersion", "3.2.9"},
        {"eos version none", [](S& s) { s.setEosVersion(std::nullopt); }, "eosVersion", QVariant()},
        {"audio delay negative", [](S& s) { s.setNetworkInputAudioDelay(-0.2); }, "networkInputAudioDelay", 0.0},
        {"audio delay infinite", [](S& s) { s.setNetworkInputAudioDelay(std::numeric_limits<double>::infinity()); },
         "networkInputAudioDelay", 0.05},
        {"audio delay NaN", [](S& s) { s.setNetworkInputAudioDelay(std::nan("")); }, "networkInputAudioDelay", 0.05},
        {"data offset -3", [](S& s) { s.setRecordingDataTimeOffsetFrames(-3); }, "recordingDataTimeOffsetFrames",
         qint64(0)},
        {"data offset 45", [](S& s) { s.setRecordingDataTimeOffsetFrames(45); }, "recordingDataTimeOffsetFrames",
         qint64(30)},
        {"cue list 0", [](S& s) { s.setEosCueList(0); }, "eosCueList", qint64(0)},
        {"cue list 10000", [](S& s) { s.setEosCueList(10000); }, "eosCueList", qint64(9999)},
        {"opacity unchecked", [](S& s) { s.setOverlayBackgroundOpacity(1.7); }, "overlayBackgroundOpacity", 1.7},
        {"qlab port unchecked", [](S& s) { s.setQlabPort(80); }, "qlabPort", qint64(80)},
        {"lx console type", [](S& s) { s.setLxConsoleType(LXConsoleType::qlab); }, "lxConsoleType", "qlab"},
        {"camera input", [](S& s) { s.setCameraInputSource(S::CameraInputSource::omt); }, "cameraInputSource", "omt"},
        {"gateway type", [](S& s) { s.setEtcResponseGatewayType(ETCResponseGatewayType::midi); },
         "etcResponseGatewayType", qint64(1)},
        {"display mode", [](S& s) { s.setQlabDisplayMode(QLabDisplayMode::topHorizontal); }, "qlabDisplayMode",
         qint64(0)},
        {"chapter mode", [](S& s) { s.setChapterMarkerMode(ChapterMarkerMode::markers); }, "chapterMarkerMode",
         qint64(2)},
        {"codec", [](S& s) { s.setRecordingVideoCodec(RecordingVideoCodecSetting::h265); }, "recordingVideoCodec",
         "h265"},
        {"resolution", [](S& s) { s.setRecordingVideoResolution(RecordingVideoResolutionSetting::r4K); },
         "recordingVideoResolution", "r4K"},
        {"NDI source none", [](S& s) { s.setSelectedNDISourceName(std::nullopt); }, "selectedNDISourceName",
         QVariant()},
        {"NDI source empty kept", [](S& s) { s.setSelectedNDISourceName(QString()); }, "selectedNDISourceName", ""},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::SettingsStoreFile caseFile;
        // Built over an empty store, so loading has already written the bit rate and the two port
        // defaults before the setter runs. The null source keeps discovery out of the case.
        OSCSettings settings(caseFile.store(), secrets, nullptr);
        c.set(settings);
        // An expected invalid QVariant matches when the key is absent, so cases that clear a value
        // check the removal here.
        EXPECT_EQ(caseFile.store().value(QLatin1String(c.key)), c.expectedStored);
        // What was stored is what a restart reads back, normalised once more.
        OSCSettings reloaded(caseFile.reopen(), secrets, nullptr);
        // Compares the reloaded object with the first one, which still holds what its setter left
        // in memory. The expected answer is false for two cases: UDP port 8554 and console port 0.
        EXPECT_EQ(reloaded.property(c.key) == settings.property(c.key), c.sameAfterRestart) << "after restart";
    }
}

TEST_F(OSCSettingsTest, ValuesNormalisedAtSetAreNormalisedAgainAtLoad) {
    auto settings = load();
    settings->setOscUdpPort(8554);
    settings->setEosPort(0);
    // The order matters for what the test shows: with 720p already chosen, a rate of 32000 is
    // still accepted, because the setter does not look at the resolution.
    settings->setRecordingVideoResolution(RecordingVideoResolutionSetting::r720p);
    settings->setRecordingVideoBitRate(RecordingVideoBitRateSetting::kbps32000);
    // The setter turns port 8554 into no value at all and removes the key. The next load finds
    // nothing stored and supplies 3087, so the two sides differ until a restart.
    EXPECT_EQ(settings->oscUdpPort(), std::nullopt);
    EXPECT_EQ(settings->recordingVideoBitRate(), RecordingVideoBitRateSetting::kbps32000);  // no snapping on set

    auto reloaded = restart();
    EXPECT_EQ(reloaded->oscUdpPort(), std::optional<quint16>(3087));
    EXPECT_EQ(reloaded->eosPort(), std::nullopt);
    // The load does look at the resolution: 32000 does not suit 720p and becomes 3000, as it does
    // for a stored 6000.
    EXPECT_EQ(reloaded->recordingVideoBitRate(), RecordingVideoBitRateSetting::kbps3000);
}

TEST_F(OSCSettingsTest, NotifiesOnceWithTheNormalisedValueAndWritesEveryAssignment) {
    // The stored true loads as false, so memory and store disagree from the start. The last part
    // of the test relies on that.
    seed({{"eosFollowMasterPlayback", true}});
    auto settings = restart();
    QSignalSpy port(settings.get(), &OSCSettings::midiTimecodePortChanged);
    // The general signal is counted next to the specific one, to check that one real change emits
    // it once.
    QSignalSpy any(settings.get(), &OSCSettings::settingsChanged);

    // The comparison with the old value must come after normalising. Comparing the raw 8554 with
    // 5004 would announce a change that did not happen.
    settings->setMidiTimecodePort(8554);  // normalises to the current 5004
    EXPECT_EQ(port.count(), 0);
    settings->setMidiTimecodePort(6000);
    settings->setMidiTimecodePort(6000);
    // Guards the read of the first recorded signal below, which needs at least one entry. The
    // second assignment of 6000 must not add another.
    ASSERT_EQ(port.count(), 1);
    EXPECT_EQ(port.at(0).at(0).value<quint16>(), 6000);
    EXPECT_EQ(any.count(), 1);

    // An equal assignment still goes to the store.
    QSignalSpy follow(settings.get(), &OSCSettings::eosFollowMasterPlaybackChanged);
    // Memory already holds false, so no signal may be sent. The write must still happen, because
    // the store holds true and would otherwise keep it.
    settings->setEosFollowMasterPlayback(false);
    EXPECT_EQ(follow.count(), 0);
    EXPECT_EQ(stored("eosFollowMasterPlayback"), QVariant(false));
}

TEST_F(OSCSettingsTest, NonFiniteOpacitiesAreIgnored) {
    auto settings = load();
    // A valid value goes in first, so the test can tell an ignored NaN from one replaced by the
    // default of 0.0. The audio delay behaves differently: a non-finite delay is replaced with
    // 0.05.
    settings->setWatermarkOpacity(0.5);
    settings->setWatermarkOpacity(std::nan(""));
    settings->setOverlayBackgroundOpacity(std::numeric_limits<double>::infinity());
    EXPECT_EQ(settings->watermarkOpacity(), 0.5);
    // The store is checked as well as the getter, since a NaN that was ignored in memory could
    // still have been written.
    EXPECT_EQ(stored("watermarkOpacity"), QVariant(0.5));
    EXPECT_EQ(settings->overlayBackgroundOpacity(), 0.0);
}

TEST_F(OSCSettingsTest, WatermarkImageLivesInAFileBesideTheStore) {
    auto settings = load();
    // The length counts eight signature bytes and sixteen of text, 24 in all. The first byte,
    // 0x89, is not valid UTF-8 on its own, so the image has to be handled as raw bytes and not as
    // text.
    const QByteArray image("\x89PNG\r\n\x1a\n-watermark-bytes", 24);
    settings->setWatermarkImageData(image);
    const QString imagePath = settings->watermarkImageFilePath();
    // An empty path would make the checks on the file below meaningless, so the test stops here.
    ASSERT_FALSE(imagePath.isEmpty());
    EXPECT_TRUE(imagePath.startsWith(file.folder()));
    // The store must hold neither a key for the image nor its bytes. The image has a file of its
    // own in the same folder.
    EXPECT_FALSE(file.store().contains("watermarkImageData"));
    EXPECT_FALSE(fileText().contains("watermark-bytes"));

    EXPECT_EQ(restart()->watermarkImageData(), std::optional<QByteArray>(image));
    // The first settings object is still in use after a restart was simulated beside it. Clearing
    // the image must delete the file itself, so that the next load finds none.
    settings->setWatermarkImageData(std::nullopt);
    EXPECT_FALSE(QFile::exists(imagePath));
    EXPECT_EQ(restart()->watermarkImageData(), std::nullopt);
}

// After a failed or refused save, a restart must not bring back the previous image as if it were
// the current one. The earlier file therefore has to go even when the new image cannot take its
// place.
TEST_F(OSCSettingsTest, ARefusedOrFailedWatermarkWriteNeverLeavesTheEarlierImage) {
    const QByteArray earlier("\x89PNG\r\n\x1a\n-earlier-image", 22);
    const struct {
        const char* name;
        QByteArray image;
        rlim_t fileSizeLimit;  // 0: none
    } rows[] = {
        {"above the size bound", QByteArray(OSCSettings::kMaxWatermarkImageBytes + 1, 'x'), 0},
        {"write fails", QByteArray(64 * 1024, 'y'), 1024},
        {"buffered write fails", QByteArray(4 * 1024, 'z'), 1024},  // below the file buffer's size
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto settings = restart();
        // Every row starts with a good image on disk, since the row before it ended with none.
        settings->setWatermarkImageData(earlier);
        // Confirms through a reload that the earlier image was really saved. Without this, finding
        // no image later would prove nothing.
        ASSERT_EQ(restart()->watermarkImageData(), std::optional<QByteArray>(earlier));
        {
            // The optional lets the first row run without a limit. It ends with this block, before
            // the checks reload the settings, and a reload may need to write.
            std::optional<test::FileSizeLimit> limit;
            if (row.fileSizeLimit) limit.emplace(row.fileSizeLimit);
            settings->setWatermarkImageData(row.image);
        }
        // This process keeps the new image; the file holds no image at all.
        EXPECT_EQ(settings->watermarkImageData(), std::optional<QByteArray>(row.image));
        EXPECT_FALSE(QFile::exists(settings->watermarkImageFilePath()));
        // Memory and disk differ on purpose after a failure: the running object still returns the
        // new image, while a reload finds none.
        EXPECT_EQ(restart()->watermarkImageData(), std::nullopt);
    }
}

TEST_F(OSCSettingsTest, RecommendedBitRateAndCueSnapSuppression) {
    auto settings = load();
    // Changing the resolution or codec does not move the bit rate; the call to
    // applyRecommendedBitRate does. For r4K with h265 it gives 12000, the same rate the load
    // chooses for that pair.
    settings->setRecordingVideoResolution(RecordingVideoResolutionSetting::r4K);
    settings->setRecordingVideoCodec(RecordingVideoCodecSetting::h265);
    settings->applyRecommendedBitRate();
    EXPECT_EQ(settings->recordingVideoBitRate(), RecordingVideoBitRateSetting::kbps12000);
    EXPECT_EQ(stored("recordingVideoBitRate"), QVariant(qint64(12000)));

    struct Row {
        bool snaps, onlyWhileRecording, recording, suppressed;
    };
    // Snaps are suppressed in one case here: they are on, limited to recording, and nothing is
    // being recorded. With snaps switched off the answer is false, so a caller has to test that
    // switch separately.
    for (const Row& row : {Row{true, true, false, true}, Row{true, true, true, false}, Row{true, false, false, false},
                           Row{false, true, false, false}, Row{false, false, false, false}}) {
        // The same settings object serves all rows, so both switches are set each time and nothing
        // carries over from the row before.
        settings->setEosCueSnaps(row.snaps);
        settings->setEosCueSnapsOnlyWhileRecording(row.onlyWhileRecording);
        EXPECT_EQ(settings->shouldSuppressCueSnaps(row.recording), row.suppressed)
            << row.snaps << row.onlyWhileRecording << row.recording;
    }
}

// ---------------------------------------------------------------- rules

TEST(SettingsRules, IPv4AddressesNeedFourNonEmptyPiecesUpTo255) {
    struct Row {
        const char* text;
        bool valid;
    };
    // Four pieces are required, and an empty piece counts, so "1..2.3.4" and "10.0.0.1." fail. A
    // leading plus sign is accepted, while spaces and negative numbers are not. The last row is
    // too large for a 64-bit integer and must be refused rather than wrapped.
    for (const Row& row : {Row{"192.168.1.10", true}, Row{"0.0.0.0", true}, Row{"255.255.255.255", true},
                           Row{"+10.0.0.1", true}, Row{"192.168.1", false}, Row{"192.168.1.256", false},
                           Row{"1..2.3.4", false}, Row{"10.0.0.1.", false}, Row{".10.0.0.1", false},
                           Row{"1.2.3.4.5", false}, Row{"", false}, Row{"a.b.c.d", false}, Row{"1.2.3.-1", false},
                           Row{" 1.2.3.4", false}, Row{"1.2.3.4 ", false}, Row{"1.2.3.99999999999999999999", false}}) {
        EXPECT_EQ(isValidIPv4Address(QString::fromUtf8(row.text)), row.valid) << row.text;
    }
}

TEST(SettingsRules, PortsAndVersionComparison) {
    // These sit on the edges of the range: 1024 and 65534 are the outermost accepted ports, and
    // 8553 and 8555 surround the one excluded in the middle.
    for (int64_t port : {1024, 3037, 8553, 8555, 65534}) EXPECT_TRUE(isValidPort(port)) << port;
    for (int64_t port : {-1, 0, 1023, 8554, 65535, 70000}) EXPECT_FALSE(isValidPort(port)) << port;

    test::SettingsStoreFile storeFile;
    SecretStore secrets(QStringLiteral("TolvekSettingsTest"), 2s);
    // One settings object takes every version in turn. With no discovery source, nothing but the
    // setter can change the version.
    OSCSettings settings(storeFile.store(), secrets, nullptr);
    struct Row {
        std::optional<EosVersion> version;
        bool atLeast;
    };
    // Major decides first, then minor, then patch. So 2.9.99 and 3.2.10 are both too old even
    // though their later parts are larger, and 4.0.0 is new enough although its parts after the
    // first are 0. No version counts as too old.
    for (const Row& row : {Row{std::nullopt, false}, Row{EosVersion{3, 3, 8}, false}, Row{EosVersion{3, 3, 9}, true},
                           Row{EosVersion{3, 4, 0}, true}, Row{EosVersion{4, 0, 0}, true},
                           Row{EosVersion{2, 9, 99}, false}, Row{EosVersion{3, 2, 10}, false}}) {
        settings.setEosVersion(row.version);
        EXPECT_EQ(settings.isEosVersionAtLeast3_3_9(), row.atLeast)
            << (row.version ? versionText(*row.version).toStdString() : "none");
    }
}

TEST(SettingsRules, EnumerationRawValues) {
    EXPECT_EQ(timecodeInputSourceFromRawValue(5), std::nullopt);
    EXPECT_EQ(timecodeInputSourceFromRawValue(-1), std::nullopt);
    // Raw value 1 still converts to udp here, although the settings load it as off and the
    // selectable list below leaves it out. The conversion must keep knowing the value.
    EXPECT_EQ(timecodeInputSourceFromRawValue(1), TimecodeInputSource::udp);
    EXPECT_EQ(timecodeInputSourceFromRawValue(4), TimecodeInputSource::etcResponseGW);
    // The order of the list is checked as well as its contents, since QList equality compares
    // position by position.
    EXPECT_EQ(selectableTimecodeInputSources(),
              (QList<TimecodeInputSource>{TimecodeInputSource::off, TimecodeInputSource::coreMIDI,
                                          TimecodeInputSource::artNet, TimecodeInputSource::etcResponseGW}));
    EXPECT_EQ(etcResponseGatewayTypeFromRawValue(1), ETCResponseGatewayType::midi);
    EXPECT_EQ(etcResponseGatewayTypeFromRawValue(2), std::nullopt);
    EXPECT_EQ(displayText(ETCResponseGatewayType::smpte), "SMPTE");
    EXPECT_EQ(lxConsoleTypeFromRawValue("qlab"), LXConsoleType::qlab);
    // Names match by exact case: "Eos" is refused, as "NDI" is for the camera input below.
    EXPECT_EQ(lxConsoleTypeFromRawValue("Eos"), std::nullopt);
    EXPECT_EQ(OSCSettings::cameraInputSourceFromRawValue("ndi"), OSCSettings::CameraInputSource::ndi);
    EXPECT_EQ(OSCSettings::cameraInputSourceFromRawValue("NDI"), std::nullopt);
}

TEST(SettingsRules, EosVersionParsing) {
    EXPECT_EQ(EosVersion::fromString("3.3.9"), (EosVersion{3, 3, 9}));
    // Empty pieces are skipped and anything after the third number is ignored, so this reads as 3,
    // 3, 9. With fewer than three numbers there is no version.
    EXPECT_EQ(EosVersion::fromString("3..3.9.42"), (EosVersion{3, 3, 9}));
    // Signs are parsed as part of the number, so a piece can even be negative. No range is applied
    // to the parts.
    EXPECT_EQ(EosVersion::fromString("+3.-1.0"), (EosVersion{3, -1, 0}));
    EXPECT_EQ(EosVersion::fromString("3.3"), std::nullopt);
    EXPECT_EQ(EosVersion::fromString("3.3.9b"), std::nullopt);
    // A dot carrying a combining mark is a character of its own, not a separator.
    EXPECT_EQ(EosVersion::fromString(QString::fromUtf8("3.3.9.\u0301")), std::nullopt);
    EXPECT_EQ(versionText(EosVersion{3, 2, 9}), "3.2.9");
}

// ---------------------------------------------------------------- discovery

TEST_F(OSCSettingsTest, AdoptsTheVersionOfTheConsoleAtEosHost) {
    // The host has to be stored before the settings are built, because the version is taken from
    // the console whose address equals it.
    seed({{"eosHost", "10.0.0.7"}});
    // Published before any settings object exists, so the version can only be learnt from the list
    // that the source already holds. The console with another address comes first and must be
    // passed over.
    discovery.publish({test::discoveredConsole("10.0.0.8", EosVersion{9, 9, 9}),
                       test::discoveredConsole("10.0.0.7", EosVersion{3, 3, 9})});
    auto settings = restart();
    EXPECT_EQ(settings->eosVersion(), std::nullopt);  // the current list arrives on the next turn
    // Runs the queued delivery. Until the event loop turns, the version stays unset even though
    // the console is already known.
    QCoreApplication::processEvents();
    EXPECT_EQ(settings->eosVersion(), (EosVersion{3, 3, 9}));
    EXPECT_EQ(stored("eosVersion"), QVariant("3.3.9"));

    // Created after the first adoption, so the count covers only the four publications that
    // follow, of which one brings a different version.
    QSignalSpy changes(settings.get(), &OSCSettings::eosVersionChanged);
    discovery.publish({test::discoveredConsole("10.0.0.7", EosVersion{3, 3, 9})});
    EXPECT_EQ(changes.count(), 0);
    // A console at the right address that reports no version must not erase the one already known.
    discovery.publish({test::discoveredConsole("10.0.0.7", std::nullopt)});
    EXPECT_EQ(settings->eosVersion(), (EosVersion{3, 3, 9}));
    discovery.publish({test::discoveredConsole("10.0.0.70", EosVersion{3, 4, 0})});
    EXPECT_EQ(settings->eosVersion(), (EosVersion{3, 3, 9}));
    discovery.publish({test::discoveredConsole("10.0.0.7", EosVersion{3, 4, 0}),
                       test::discoveredConsole("10.0.0.7", EosVersion{2, 0, 0})});
    EXPECT_EQ(settings->eosVersion(), (EosVersion{3, 4, 0}));  // the first console at the address
    EXPECT_EQ(changes.count(), 1);

    settings->setEosHost("10.0.0.8");
    // Appends the new console to the current list, so the old host's entries are still there and
    // still first. The version also goes down from 3.4.0 to 3.1.0: discovery follows the console
    // and does not merely upgrade.
    discovery.publish(discovery.discoveredHosts() + QList{test::discoveredConsole("10.0.0.8", EosVersion{3, 1, 0})});
    EXPECT_EQ(settings->eosVersion(), (EosVersion{3, 1, 0}));
}

TEST_F(OSCSettingsTest, SubscriptionEndsWithEitherSide) {
    {
        auto settings = load();
        // Destroys the settings while their first delivery is still queued. Neither the event loop
        // below nor a later publication may reach the dead object.
        settings.reset();
        QCoreApplication::processEvents();  // the queued first delivery finds no object
        // The address is empty to match the default host, so a subscription that was still alive
        // would act on this console and not skip it.
        discovery.publish({test::discoveredConsole("", EosVersion{3, 3, 9})});
    }
    auto source = std::make_unique<test::FakeConsoleDiscovery>();
    OSCSettings settings(file.store(), secrets, source.get());
    // Now the source goes first, again before the queued delivery has run. The settings must
    // outlive it and simply end up with no version.
    source.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(settings.eosVersion(), std::nullopt);
}

TEST_F(OSCSettingsTest, SharedDiscoveryIsCreatedWhenTheSettingsAreBuilt) {
    int created = 0;
    test::FakeConsoleDiscovery shared;
    // The lambda refers to locals of this test, so the provider has to be removed before the test
    // returns. The counter shows how often the settings ask for the shared source.
    ConsoleDiscoverySource::setSharedProvider([&]() -> ConsoleDiscoverySource& {
        ++created;
        return shared;
    });
    seed({{"eosHost", "10.0.0.9"}});
    shared.publish({test::discoveredConsole("10.0.0.9", EosVersion{3, 3, 9})});
    {
        // Leaving out the third argument selects the shared source, whereas the other tests pass
        // nullptr to have none. The inner block ends the settings before the provider is taken
        // away.
        OSCSettings settings(file.reopen(), secrets);
        // Checked before the event loop runs: the shared source must be requested during
        // construction, once, and not on first use.
        EXPECT_EQ(created, 1);
        QCoreApplication::processEvents();
        EXPECT_EQ(settings.eosVersion(), (EosVersion{3, 3, 9}));
    }
    // Restores the state without a provider for later tests in this process. With none set, asking
    // for the shared source gives null and creates nothing.
    ConsoleDiscoverySource::setSharedProvider(nullptr);
    EXPECT_EQ(ConsoleDiscoverySource::shared(), nullptr);
}

// ---------------------------------------------------------------- passcode and file

// jq's answer to whether the settings file has a "qlabPasscode" member.
bool fileHasPasscode(const QString& path) {
    // With -e, jq exits with 0 when the last result is true and with another code when it is false
    // or an error occurs. A false result therefore also covers an unreadable file or no jq at all.
    // The path stands in single quotes and must not contain one.
    return test::runCommand(QStringLiteral("jq -e 'has(\"qlabPasscode\")' '%1'").arg(path)) == 0;
}

TEST_F(OSCSettingsTest, WithoutASecretServiceThePasscodeLeavesTheFileAndStaysInMemory) {
    // A missing jq would make fileHasPasscode answer false, and the checks for absence would pass
    // for the wrong reason. The test therefore needs the program and does not skip.
    ASSERT_TRUE(test::haveProgram("jq"));
    seed({{"qlabPasscode", "legacy-7788"}});
    // Shows first that the helper can see a passcode in this file, which gives the later negative
    // answers their meaning.
    ASSERT_TRUE(fileHasPasscode(file.path()));
    auto settings = restart();
    // The premise of the whole test: with no secret service on the bus, secrets live in memory
    // only.
    EXPECT_FALSE(secrets.isPersistent());
    EXPECT_EQ(settings->qlabPasscode(), "legacy-7788");
    // Moved to memory: the file no longer holds it, and the status says it
    // will not survive a restart.
    EXPECT_FALSE(fileHasPasscode(file.path()));
    EXPECT_FALSE(fileText().contains("legacy-7788"));
    EXPECT_TRUE(settings->qlabPasscodeStatus().contains("will not survive a restart"));
    // The status is text for the user and the summary line is printed, so neither may contain the
    // passcode itself.
    EXPECT_FALSE(settings->qlabPasscodeStatus().contains("legacy-7788"));
    EXPECT_FALSE(settings->loadSummaryLine().contains("legacy-7788"));

    // The user's change is the one the next load of this process finds, never
    // the older copy; a new process (a new secret store) starts without one.
    settings->setQlabPasscode("fresh-4321");
    EXPECT_EQ(secrets.readSecret(OSCSettings::kQLabPasscodeSecretKey), std::optional<QString>("fresh-4321"));
    EXPECT_FALSE(fileText().contains("fresh-4321"));
    // restart() keeps the fixture's secret store, so this is a second load in the same process. It
    // finds the new passcode in memory and not the one that was once in the file.
    EXPECT_EQ(restart()->qlabPasscode(), "fresh-4321");
    {
        // A second SecretStore stands for a new process, because it does not have the first one's
        // memory. The passcode is then gone, and with nothing to lose there is no status to show
        // either.
        SecretStore newProcess{QStringLiteral("TolvekSettingsTest"), 2s};
        OSCSettings relaunched(file.reopen(), newProcess, &discovery);
        EXPECT_EQ(relaunched.qlabPasscode(), "");
        EXPECT_TRUE(relaunched.qlabPasscodeStatus().isEmpty());
    }

    // A copy that reappears in the file (an earlier version run meanwhile)
    // goes at the next set too.
    ASSERT_TRUE(file.store().setValue("qlabPasscode", "stale-1111"));
    // Setting the passcode must clear the file again, not just the first load. Otherwise the
    // reappeared copy would stay on disk.
    settings->setQlabPasscode("newest-2222");
    EXPECT_FALSE(fileHasPasscode(file.path()));
    EXPECT_EQ(restart()->qlabPasscode(), "newest-2222");

    // Clearing it leaves no copy anywhere, and nothing to warn about.
    QSignalSpy statusChanges(settings.get(), &OSCSettings::qlabPasscodeStatusChanged);
    settings->setQlabPasscode("");
    EXPECT_FALSE(fileHasPasscode(file.path()));
    // Clearing deletes the entry and does not store an empty string, so reading it gives no value
    // at all.
    EXPECT_EQ(secrets.readSecret(OSCSettings::kQLabPasscodeSecretKey), std::nullopt);
    EXPECT_TRUE(settings->qlabPasscodeStatus().isEmpty());
    EXPECT_EQ(statusChanges.count(), 1);
    EXPECT_EQ(restart()->qlabPasscode(), "");
}

TEST_F(OSCSettingsTest, SettingsFileIsJsonThatKeepsKinds) {
    // Skips where the passcode test above would fail, because this test is about the file format
    // as a separate tool sees it.
    if (!test::haveProgram("jq")) GTEST_SKIP() << "needs jq";
    {
        // The settings object is gone before the file is read, but the store is still open. Every
        // setter's value must have reached the disk by then, without waiting for the store to
        // close.
        auto settings = load();
        settings->setEosHost("10.0.0.1");
        settings->setEosPort(3032);
        settings->setEosVersion(EosVersion{3, 3, 9});
        settings->setRecordCleanVideo(true);
        settings->setNetworkInputAudioDelay(1.0);
        settings->setOverlayBackgroundOpacity(0.5);
        // The set has no order of its own, yet the filter below expects the array [1,2,3], so it
        // is sorted when written. Choosing several lists also leaves the single cue list at 0.
        settings->setEosCueListSelection({3, 1, 2});
        settings->setTimecodeInputSource(TimecodeInputSource::artNet);
        settings->setSelectedNDISourceName(QString("CAM"));
        settings->setQlabPasscode("never-in-the-file-5150");
    }
    const QString filter = QStringLiteral(
        "(.eosHost == \"10.0.0.1\") and (.eosPort == 3032) and (.eosVersion == \"3.3.9\") and "
        "(.recordCleanVideo == true) and (.networkInputAudioDelay == 1) and (.overlayBackgroundOpacity == 0.5) and "
        "(.eosCueListSelection == [1,2,3]) and (.timecodeInputSource == 3) and (.eosCueList == 0) and "
        "(.recordingVideoBitRate == 6000) and (.selectedNDISourceName == \"CAM\") and (has(\"qlabPasscode\") | not)");
    QByteArray output;
    // The two-argument form of arg fills both places in one pass, so a percent sign inside the
    // filter would not be replaced again. On failure jq's output goes into the message.
    EXPECT_EQ(test::runCommand(QStringLiteral("jq -e '%1' '%2'").arg(filter, file.path()), &output), 0)
        << output.constData();
    EXPECT_FALSE(fileText().contains("never-in-the-file"));

    // Doubles stay doubles and integers integers across a reopen.
    DefaultsStore& reopened = file.reopen();
    // The delay was set to 1.0, a whole number, which plain JSON does not separate from the
    // integer 1. It must still come back as a double, while the port comes back as a 64-bit
    // integer.
    EXPECT_EQ(reopened.value("networkInputAudioDelay").typeId(), QMetaType::Double);
    EXPECT_EQ(reopened.value("eosPort").typeId(), QMetaType::LongLong);
    EXPECT_EQ(reopened.value("recordCleanVideo").typeId(), QMetaType::Bool);
    EXPECT_EQ(reopened.value("eosVersion").typeId(), QMetaType::QString);
}

}  // namespace
