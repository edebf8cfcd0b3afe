#pragma once
// OSCSettings: the one settings object for the show-control sources
// (lighting-cue source, Eos links, QLab, timecode inputs, OSC remote), the
// recording, the overlay, the optional features and the Eos cue-list
// selection.
//
// Persistence: every persisted setting lives in the defaults store under a
// key equal to its property name and is written at the moment it is set; an
// optional setting set to none removes its key. Settings that normalise
// (clamps, valid ports, trimming) store only the normalised value. The QLab
// passcode is kept in the secret store, never in the defaults store. The
// watermark image is kept in a file beside the defaults file.
//
// Observation: each setting notifies its own xChanged(newValue) signal when
// its value changes, then settingsChanged() for observers of the whole
// object.
//
// Loading: the constructor reads every setting once (see OSCSettingsLoad.cpp
// for the order and the few values written back), prints one summary line on
// standard output (never the passcode) and subscribes to the discovered
// consoles so that a console at eosHost lends its software version to
// eosVersion.
//
// Thread: main thread only (created, used and released there).

#include "model/ConsoleDiscoverySource.h"
#include "model/EosCueListOption.h"
#include "model/EosVersion.h"
#include "model/QLabCueMarker.h"
#include "model/RecordingSettings.h"
#include "model/SourceSettingTypes.h"
#include "model/TimecodeInputSource.h"
#include "platform/DefaultsStore.h"
#include "platform/ObservableValue.h"
#include "platform/SecretStore.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

namespace tolvek {

class OSCSettings : public QObject {
    Q_OBJECT

    // Sources
    Q_PROPERTY(
        tolvek::LXConsoleType lxConsoleType READ lxConsoleType WRITE setLxConsoleType NOTIFY lxConsoleTypeChanged)
    Q_PROPERTY(QString eosHost READ eosHost WRITE setEosHost NOTIFY eosHostChanged)
    Q_PROPERTY(std::optional<quint16> eosPort READ eosPort WRITE setEosPort NOTIFY eosPortChanged)
    Q_PROPERTY(
        std::optional<tolvek::EosVersion> eosVersion READ eosVersion WRITE setEosVersion NOTIFY eosVersionChanged)
    Q_PROPERTY(bool isEosVersionAtLeast3_3_9 READ isEosVersionAtLeast3_3_9 NOTIFY eosVersionChanged)
    Q_PROPERTY(bool autoConfigureEosRTSP READ autoConfigureEosRTSP WRITE setAutoConfigureEosRTSP NOTIFY
                   autoConfigureEosRTSPChanged)
    Q_PROPERTY(bool eosSceneEnabled READ eosSceneEnabled WRITE setEosSceneEnabled NOTIFY eosSceneEnabledChanged)
    Q_PROPERTY(bool eosFollowMasterPlayback READ eosFollowMasterPlayback WRITE setEosFollowMasterPlayback NOTIFY
                   eosFollowMasterPlaybackChanged)
    Q_PROPERTY(
        bool eosCommandLineShow READ eosCommandLineShow WRITE setEosCommandLineShow NOTIFY eosCommandLineShowChanged)
    Q_PROPERTY(
        int eosCommandLineUser READ eosCommandLineUser WRITE setEosCommandLineUser NOTIFY eosCommandLineUserChanged)
    Q_PROPERTY(bool eosSNTP READ eosSNTP WRITE setEosSNTP NOTIFY eosSNTPChanged)
    Q_PROPERTY(QString qlabHost READ qlabHost WRITE setQlabHost NOTIFY qlabHostChanged)
    Q_PROPERTY(quint16 qlabPort READ qlabPort WRITE setQlabPort NOTIFY qlabPortChanged)
    Q_PROPERTY(QString qlabPasscode READ qlabPasscode WRITE setQlabPasscode NOTIFY qlabPasscodeChanged)
    Q_PROPERTY(QString qlabPasscodeStatus READ qlabPasscodeStatus NOTIFY qlabPasscodeStatusChanged)
    Q_PROPERTY(tolvek::QLabDisplayMode qlabDisplayMode READ qlabDisplayMode WRITE setQlabDisplayMode NOTIFY
                   qlabDisplayModeChanged)
    Q_PROPERTY(
        tolvek::QLabTimerMode qlabTimerMode READ qlabTimerMode WRITE setQlabTimerMode NOTIFY qlabTimerModeChanged)
    Q_PROPERTY(std::optional<QString> preferredQLabWorkspaceID READ preferredQLabWorkspaceID WRITE
                   setPreferredQLabWorkspaceID NOTIFY preferredQLabWorkspaceIDChanged)
    Q_PROPERTY(bool qLabSuppressGroupChildren READ qLabSuppressGroupChildren WRITE setQLabSuppressGroupChildren NOTIFY
                   qLabSuppressGroupChildrenChanged)
    Q_PROPERTY(bool qLabSuppressUnnumbered READ qLabSuppressUnnumbered WRITE setQLabSuppressUnnumbered NOTIFY
                   qLabSuppressUnnumberedChanged)
    Q_PROPERTY(tolvek::TimecodeInputSource timecodeInputSource READ timecodeInputSource WRITE setTimecodeInputSource
                   NOTIFY timecodeInputSourceChanged)
    Q_PROPERTY(int timecodeRxID READ timecodeRxID WRITE setTimecodeRxID NOTIFY timecodeRxIDChanged)
    Q_PROPERTY(tolvek::ETCResponseGatewayType etcResponseGatewayType READ etcResponseGatewayType WRITE
                   setEtcResponseGatewayType NOTIFY etcResponseGatewayTypeChanged)
    Q_PROPERTY(QString midiTimecodeHost READ midiTimecodeHost WRITE setMidiTimecodeHost NOTIFY midiTimecodeHostChanged)
    Q_PROPERTY(quint16 midiTimecodePort READ midiTimecodePort WRITE setMidiTimecodePort NOTIFY midiTimecodePortChanged)
    Q_PROPERTY(
        quint16 artNetTimecodePort READ artNetTimecodePort WRITE setArtNetTimecodePort NOTIFY artNetTimecodePortChanged)
    Q_PROPERTY(std::optional<quint16> eosNetTimeCodePort READ eosNetTimeCodePort WRITE setEosNetTimeCodePort NOTIFY
                   eosNetTimeCodePortChanged)
    Q_PROPERTY(std::optional<QString> eosNetTimeCodeMulticastAddr READ eosNetTimeCodeMulticastAddr WRITE
                   setEosNetTimeCodeMulticastAddr NOTIFY eosNetTimeCodeMulticastAddrChanged)
    Q_PROPERTY(std::optional<quint16> oscUdpPort READ oscUdpPort WRITE setOscUdpPort NOTIFY oscUdpPortChanged)
    Q_PROPERTY(bool oscControlEnabled READ oscControlEnabled WRITE setOscControlEnabled NOTIFY oscControlEnabledChanged)
    Q_PROPERTY(bool webInterfaceEnabled READ webInterfaceEnabled WRITE setWebInterfaceEnabled NOTIFY
                   webInterfaceEnabledChanged)

    // Recording, overlay and features
    Q_PROPERTY(tolvek::OSCSettings::CameraInputSource cameraInputSource READ cameraInputSource WRITE
                   setCameraInputSource NOTIFY cameraInputSourceChanged)
    Q_PROPERTY(std::optional<QString> selectedNDISourceName READ selectedNDISourceName WRITE setSelectedNDISourceName
                   NOTIFY selectedNDISourceNameChanged)
    Q_PROPERTY(std::optional<QString> selectedOMTSourceAddress READ selectedOMTSourceAddress WRITE
                   setSelectedOMTSourceAddress NOTIFY selectedOMTSourceAddressChanged)
    Q_PROPERTY(double networkInputAudioDelay READ networkInputAudioDelay WRITE setNetworkInputAudioDelay NOTIFY
                   networkInputAudioDelayChanged)
    Q_PROPERTY(bool useInternalMicForExtRecording READ useInternalMicForExtRecording WRITE
                   setUseInternalMicForExtRecording NOTIFY useInternalMicForExtRecordingChanged)
    Q_PROPERTY(bool recordCleanVideo READ recordCleanVideo WRITE setRecordCleanVideo NOTIFY recordCleanVideoChanged)
    Q_PROPERTY(bool recordCleanVideoWithMetadata READ recordCleanVideoWithMetadata WRITE setRecordCleanVideoWithMetadata
                   NOTIFY recordCleanVideoWithMetadataChanged)
    Q_PROPERTY(bool writeLTCTimecodeTrack READ writeLTCTimecodeTrack WRITE setWriteLTCTimecodeTrack NOTIFY
                   writeLTCTimecodeTrackChanged)
    Q_PROPERTY(tolvek::ChapterMarkerMode chapterMarkerMode READ chapterMarkerMode WRITE setChapterMarkerMode NOTIFY
                   chapterMarkerModeChanged)
    Q_PROPERTY(tolvek::RecordingVideoCodecSetting recordingVideoCodec READ recordingVideoCodec WRITE
                   setRecordingVideoCodec NOTIFY recordingVideoCodecChanged)
    Q_PROPERTY(tolvek::RecordingVideoResolutionSetting recordingVideoResolution READ recordingVideoResolution WRITE
                   setRecordingVideoResolution NOTIFY recordingVideoResolutionChanged)
    Q_PROPERTY(tolvek::RecordingVideoBitRateSetting recordingVideoBitRate READ recordingVideoBitRate WRITE
                   setRecordingVideoBitRate NOTIFY recordingVideoBitRateChanged)
    Q_PROPERTY(int recordingDataTimeOffsetFrames READ recordingDataTimeOffsetFrames WRITE
                   setRecordingDataTimeOffsetFrames NOTIFY recordingDataTimeOffsetFramesChanged)
    Q_PROPERTY(double overlayBackgroundOpacity READ overlayBackgroundOpacity WRITE setOverlayBackgroundOpacity NOTIFY
                   overlayBackgroundOpacityChanged)
    Q_PROPERTY(QString watermarkText READ watermarkText WRITE setWatermarkText NOTIFY watermarkTextChanged)
    Q_PROPERTY(double watermarkOpacity READ watermarkOpacity WRITE setWatermarkOpacity NOTIFY watermarkOpacityChanged)
    Q_PROPERTY(std::optional<QByteArray> watermarkImageData READ watermarkImageData WRITE setWatermarkImageData NOTIFY
                   watermarkImageDataChanged)
    Q_PROPERTY(bool showVenueOverlay READ showVenueOverlay WRITE setShowVenueOverlay NOTIFY showVenueOverlayChanged)
    Q_PROPERTY(bool eosCueElapsedEnabled READ eosCueElapsedEnabled WRITE setEosCueElapsedEnabled NOTIFY
                   eosCueElapsedEnabledChanged)
    Q_PROPERTY(bool eosCueSnaps READ eosCueSnaps WRITE setEosCueSnaps NOTIFY eosCueSnapsChanged)
    Q_PROPERTY(bool eosCueSnapsOnlyWhileRecording READ eosCueSnapsOnlyWhileRecording WRITE
                   setEosCueSnapsOnlyWhileRecording NOTIFY eosCueSnapsOnlyWhileRecordingChanged)
    Q_PROPERTY(bool addLocationDataToMedia READ addLocationDataToMedia WRITE setAddLocationDataToMedia NOTIFY
                   addLocationDataToMediaChanged)
    Q_PROPERTY(
        QString dropboxUploadPath READ dropboxUploadPath WRITE setDropboxUploadPath NOTIFY dropboxUploadPathChanged)
    Q_PROPERTY(bool enableUploads READ enableUploads WRITE setEnableUploads NOTIFY enableUploadsChanged)
    Q_PROPERTY(bool isStorageProviderAvailable READ isStorageProviderAvailable WRITE setIsStorageProviderAvailable NOTIFY
                   isStorageProviderAvailableChanged)
    Q_PROPERTY(bool isLockModeAvailable READ isLockModeAvailable CONSTANT)

    // Eos cue lists
    Q_PROPERTY(int eosCueList READ eosCueList WRITE setEosCueList NOTIFY eosCueListChanged)
    Q_PROPERTY(QSet<int> eosCueListSelection READ eosCueListSelection WRITE setEosCueListSelection NOTIFY
                   eosCueListSelectionChanged)
    Q_PROPERTY(QList<tolvek::EosCueListOption> discoveredEosCueLists READ discoveredEosCueLists WRITE
                   setDiscoveredEosCueLists NOTIFY discoveredEosCueListsChanged)
    Q_PROPERTY(std::optional<int> expectedDiscoveredCueListCount READ expectedDiscoveredCueListCount WRITE
                   setExpectedDiscoveredCueListCount NOTIFY expectedDiscoveredCueListCountChanged)

public:
    // The recorded video input. Stored by raw value: "device", "ndi", "omt".
    enum class CameraInputSource { device, ndi, omt };
    Q_ENUM(CameraInputSource)

    static QString rawValue(CameraInputSource source);
    // Exactly one of the three raw values; anything else gives nothing.
    static std::optional<CameraInputSource> cameraInputSourceFromRawValue(const QString& rawValue);

    // The name of the secret-store entry that holds the QLab passcode; also
    // the legacy defaults key the passcode is moved away from.
    static const QString kQLabPasscodeSecretKey;

    // Loads every setting from the stores; cannot fail. The discovery source
    // may be null (no console discovery in this process).
    explicit OSCSettings(DefaultsStore& defaults = DefaultsStore::standard(),
                         SecretStore& secrets = SecretStore::standard(),
                         ConsoleDiscoverySource* discovery = ConsoleDiscoverySource::shared(),
                         QObject* parent = nullptr);
    ~OSCSettings() override;

    // The one line the load printed on standard output.
    QString loadSummaryLine() const { return loadSummaryLine_; }
    // The file that holds the watermark image; empty for a store without a file.
    QString watermarkImageFilePath() const { return watermarkImagePath_; }

    // --- Sources
    LXConsoleType lxConsoleType() const { return lxConsoleType_; }
    void setLxConsoleType(LXConsoleType value);
    QString eosHost() const { return eosHost_; }
    void setEosHost(const QString& value);
    // None removes the key; any port is stored as given.
    std::optional<quint16> eosPort() const { return eosPort_; }
    void setEosPort(std::optional<quint16> value);
    // Stored as "major.minor.patch"; none removes the key.
    std::optional<EosVersion> eosVersion() const { return eosVersion_; }
    void setEosVersion(std::optional<EosVersion> value);
    // False without a version; else true from 3.3.9 on.
    bool isEosVersionAtLeast3_3_9() const;
    bool autoConfigureEosRTSP() const { return autoConfigureEosRTSP_; }
    void setAutoConfigureEosRTSP(bool value);
    bool eosSceneEnabled() const { return eosSceneEnabled_; }
    void setEosSceneEnabled(bool value);
    // Stored when set, but every launch starts with false.
    bool eosFollowMasterPlayback() const { return eosFollowMasterPlayback_; }
    void setEosFollowMasterPlayback(bool value);
    bool eosCommandLineShow() const { return eosCommandLineShow_; }
    void setEosCommandLineShow(bool value);
    // Clamped to 1 to 99.
    int eosCommandLineUser() const { return eosCommandLineUser_; }
    void setEosCommandLineUser(int value);
    bool eosSNTP() const { return eosSNTP_; }
    void setEosSNTP(bool value);
    QString qlabHost() const { return qlabHost_; }
    void setQlabHost(const QString& value);
    quint16 qlabPort() const { return qlabPort_; }
    void setQlabPort(quint16 value);
    // Kept in the secret store; an empty passcode removes the entry. Never in
    // the defaults store: a copy an earlier version left there is moved out at
    // load and removed at every set.
    QString qlabPasscode() const { return qlabPasscode_; }
    void setQlabPasscode(const QString& value);
    // The status line of the passcode: empty while it is kept by the Secret
    // Service (or empty); otherwise says that it is kept in memory only and
    // will not survive a restart. Not persisted.
    QString qlabPasscodeStatus() const { return qlabPasscodeStatus_; }
    QLabDisplayMode qlabDisplayMode() const { return qlabDisplayMode_; }
    void setQlabDisplayMode(QLabDisplayMode value);
    QLabTimerMode qlabTimerMode() const { return qlabTimerMode_; }
    void setQlabTimerMode(QLabTimerMode value);
    // Trimmed; an empty result is none, which removes the key.
    std::optional<QString> preferredQLabWorkspaceID() const { return preferredQLabWorkspaceID_; }
    void setPreferredQLabWorkspaceID(const std::optional<QString>& value);
    bool qLabSuppressGroupChildren() const { return qLabSuppressGroupChildren_; }
    void setQLabSuppressGroupChildren(bool value);
    bool qLabSuppressUnnumbered() const { return qLabSuppressUnnumbered_; }
    void setQLabSuppressUnnumbered(bool value);
    // udp becomes off.
    TimecodeInputSource timecodeInputSource() const { return timecodeInputSource_; }
    void setTimecodeInputSource(TimecodeInputSource value);
    // Clamped to 1 to 32.
    int timecodeRxID() const { return timecodeRxID_; }
    void setTimecodeRxID(int value);
    ETCResponseGatewayType etcResponseGatewayType() const { return etcResponseGatewayType_; }
    void setEtcResponseGatewayType(ETCResponseGatewayType value);
    // Trimmed; an empty result removes the key.
    QString midiTimecodeHost() const { return midiTimecodeHost_; }
    void setMidiTimecodeHost(const QString& value);
    // A port that is not valid becomes 5004.
    quint16 midiTimecodePort() const { return midiTimecodePort_; }
    void setMidiTimecodePort(quint16 value);
    // A port that is not valid becomes 6454.
    quint16 artNetTimecodePort() const { return artNetTimecodePort_; }
    void setArtNetTimecodePort(quint16 value);
    // A port that is not valid becomes none, which removes the key.
    std::optional<quint16> eosNetTimeCodePort() const { return eosNetTimeCodePort_; }
    void setEosNetTimeCodePort(std::optional<quint16> value);
    // None or an empty text removes the key.
    std::optional<QString> eosNetTimeCodeMulticastAddr() const { return eosNetTimeCodeMulticastAddr_; }
    void setEosNetTimeCodeMulticastAddr(const std::optional<QString>& value);
    // A port that is not valid becomes none (the control server then uses 3087).
    std::optional<quint16> oscUdpPort() const { return oscUdpPort_; }
    void setOscUdpPort(std::optional<quint16> value);
    bool oscControlEnabled() const { return oscControlEnabled_; }
    void setOscControlEnabled(bool value);
    bool webInterfaceEnabled() const { return webInterfaceEnabled_; }
    void setWebInterfaceEnabled(bool value);

    // --- Recording, overlay and features
    CameraInputSource cameraInputSource() const { return cameraInputSource_; }
    void setCameraInputSource(CameraInputSource value);
    std::optional<QString> selectedNDISourceName() const { return selectedNDISourceName_; }
    void setSelectedNDISourceName(const std::optional<QString>& value);
    std::optional<QString> selectedOMTSourceAddress() const { return selectedOMTSourceAddress_; }
    void setSelectedOMTSourceAddress(const std::optional<QString>& value);
    // Seconds; a negative value becomes 0, a value that is not finite 0.05.
    double networkInputAudioDelay() const { return networkInputAudioDelay_; }
    void setNetworkInputAudioDelay(double value);
    bool useInternalMicForExtRecording() const { return useInternalMicForExtRecording_; }
    void setUseInternalMicForExtRecording(bool value);
    bool recordCleanVideo() const { return recordCleanVideo_; }
    void setRecordCleanVideo(bool value);
    bool recordCleanVideoWithMetadata() const { return recordCleanVideoWithMetadata_; }
    void setRecordCleanVideoWithMetadata(bool value);
    bool writeLTCTimecodeTrack() const { return writeLTCTimecodeTrack_; }
    void setWriteLTCTimecodeTrack(bool value);
    ChapterMarkerMode chapterMarkerMode() const { return chapterMarkerMode_; }
    void setChapterMarkerMode(ChapterMarkerMode value);
    RecordingVideoCodecSetting recordingVideoCodec() const { return recordingVideoCodec_; }
    void setRecordingVideoCodec(RecordingVideoCodecSetting value);
    RecordingVideoResolutionSetting recordingVideoResolution() const { return recordingVideoResolution_; }
    void setRecordingVideoResolution(RecordingVideoResolutionSetting value);
    // Stored as given; the next load fits it to the resolution and codec.
    RecordingVideoBitRateSetting recordingVideoBitRate() const { return recordingVideoBitRate_; }
    void setRecordingVideoBitRate(RecordingVideoBitRateSetting value);
    // Frames, clamped to 0 to 30.
    int recordingDataTimeOffsetFrames() const { return recordingDataTimeOffsetFrames_; }
    void setRecordingDataTimeOffsetFrames(int value);
    // No range check; a value that is not finite is ignored.
    double overlayBackgroundOpacity() const { return overlayBackgroundOpacity_; }
    void setOverlayBackgroundOpacity(double value);
    QString watermarkText() const { return watermarkText_; }
    void setWatermarkText(const QString& value);
    // No range check; a value that is not finite is ignored.
    double watermarkOpacity() const { return watermarkOpacity_; }
    void setWatermarkOpacity(double value);
    // Kept in watermarkImageFilePath(); none removes the file. An image larger
    // than kMaxWatermarkImageBytes, or one whose file cannot be written, is
    // kept for this process only and removes the file, so no earlier image
    // comes back at the next launch.
    std::optional<QByteArray> watermarkImageData() const { return watermarkImageData_; }
    void setWatermarkImageData(const std::optional<QByteArray>& value);
    bool showVenueOverlay() const { return showVenueOverlay_; }
    void setShowVenueOverlay(bool value);
    bool eosCueElapsedEnabled() const { return eosCueElapsedEnabled_; }
    void setEosCueElapsedEnabled(bool value);
    bool eosCueSnaps() const { return eosCueSnaps_; }
    void setEosCueSnaps(bool value);
    bool eosCueSnapsOnlyWhileRecording() const { return eosCueSnapsOnlyWhileRecording_; }
    void setEosCueSnapsOnlyWhileRecording(bool value);
    bool addLocationDataToMedia() const { return addLocationDataToMedia_; }
    void setAddLocationDataToMedia(bool value);
    QString dropboxUploadPath() const { return dropboxUploadPath_; }
    void setDropboxUploadPath(const QString& value);
    bool enableUploads() const { return enableUploads_; }
    void setEnableUploads(bool value);
    // Not persisted: false at start; the main window keeps it equal to the
    // selected storage provider's availability.
    bool isStorageProviderAvailable() const { return isStorageProviderAvailable_; }
    void setIsStorageProviderAvailable(bool value);
    // Not persisted; true for the life of the object.
    bool isLockModeAvailable() const { return true; }

    // Sets the bit rate to the medium preset of the current resolution and
    // codec (kbps6000 when the list has none).
    void applyRecommendedBitRate();
    // True when Cue Snaps are on, restricted to recordings, and none runs.
    bool shouldSuppressCueSnaps(bool isRecording) const;

    // --- Eos cue lists
    // 0 is kept; any other number is clamped to 1 to 9999.
    int eosCueList() const { return eosCueList_; }
    void setEosCueList(int value);
    // Stores the normalised selection, then sets eosCueList to 0 (all or
    // several lists) or to the one selected list when that differs.
    QSet<int> eosCueListSelection() const { return eosCueListSelection_; }
    void setEosCueListSelection(const QSet<int>& selection);
    // In cue-list order with proxy numbers; not persisted.
    QList<EosCueListOption> discoveredEosCueLists() const { return discoveredEosCueLists_; }
    void setDiscoveredEosCueLists(const QList<EosCueListOption>& lists);
    std::optional<int> expectedDiscoveredCueListCount() const { return expectedDiscoveredCueListCount_; }
    void setExpectedDiscoveredCueListCount(std::optional<int> count);

    // Inserts or updates one reported list (number clamped, name trimmed,
    // "Cue List <n>" when it has none), then re-sorts and renumbers proxies.
    void upsertDiscoveredCueList(int number, const std::optional<QString>& name, std::optional<int> index);
    // Stores the lists sorted and renumbered; true when that changed the store.
    bool updateDiscoveredCueLists(const QList<EosCueListOption>& lists);
    // Drops selected lists the console does not have; true only when the
    // selection had to fall back to list 1.
    bool reconcileCueListSelection();
    // "All" (0), then the discovered lists (or Cue List 1 when none) plus any
    // selected number they lack, in cue-list order.
    QList<EosCueListOption> availableCueListOptions() const;
    // Proxy number to cue-list number; on a repeated proxy the later list wins.
    QHash<int, int> cueListNumberByProxyNumber() const;
    // True once at least the expected number (1 or more) of lists is stored.
    bool isCueListDiscoveryComplete() const;

    static constexpr qint64 kMaxWatermarkImageBytes = 64 * 1024 * 1024;

signals:
    void settingsChanged();

    void lxConsoleTypeChanged(tolvek::LXConsoleType lxConsoleType);
    void eosHostChanged(const QString& eosHost);
    void eosPortChanged(std::optional<quint16> eosPort);
    void eosVersionChanged(std::optional<tolvek::EosVersion> eosVersion);
    void autoConfigureEosRTSPChanged(bool autoConfigureEosRTSP);
    void eosSceneEnabledChanged(bool eosSceneEnabled);
    void eosFollowMasterPlaybackChanged(bool eosFollowMasterPlayback);
    void eosCommandLineShowChanged(bool eosCommandLineShow);
    void eosCommandLineUserChanged(int eosCommandLineUser);
    void eosSNTPChanged(bool eosSNTP);
    void qlabHostChanged(const QString& qlabHost);
    void qlabPortChanged(quint16 qlabPort);
    void qlabPasscodeChanged(const QString& qlabPasscode);
    void qlabPasscodeStatusChanged(const QString& qlabPasscodeStatus);
    void qlabDisplayModeChanged(tolvek::QLabDisplayMode qlabDisplayMode);
    void qlabTimerModeChanged(tolvek::QLabTimerMode qlabTimerMode);
    void preferredQLabWorkspaceIDChanged(const std::optional<QString>& preferredQLabWorkspaceID);
    void qLabSuppressGroupChildrenChanged(bool qLabSuppressGroupChildren);
    void qLabSuppressUnnumberedChanged(bool qLabSuppressUnnumbered);
    void timecodeInputSourceChanged(tolvek::TimecodeInputSource timecodeInputSource);
    void timecodeRxIDChanged(int timecodeRxID);
    void etcResponseGatewayTypeChanged(tolvek::ETCResponseGatewayType etcResponseGatewayType);
    void midiTimecodeHostChanged(const QString& midiTimecodeHost);
    void midiTimecodePortChanged(quint16 midiTimecodePort);
    void artNetTimecodePortChanged(quint16 artNetTimecodePort);
    void eosNetTimeCodePortChanged(std::optional<quint16> eosNetTimeCodePort);
    void eosNetTimeCodeMulticastAddrChanged(const std::optional<QString>& eosNetTimeCodeMulticastAddr);
    void oscUdpPortChanged(std::optional<quint16> oscUdpPort);
    void oscControlEnabledChanged(bool oscControlEnabled);
    void webInterfaceEnabledChanged(bool webInterfaceEnabled);

    void cameraInputSourceChanged(tolvek::OSCSettings::CameraInputSource cameraInputSource);
    void selectedNDISourceNameChanged(const std::optional<QString>& selectedNDISourceName);
    void selectedOMTSourceAddressChanged(const std::optional<QString>& selectedOMTSourceAddress);
    void networkInputAudioDelayChanged(double networkInputAudioDelay);
    void useInternalMicForExtRecordingChanged(bool useInternalMicForExtRecording);
    void recordCleanVideoChanged(bool recordCleanVideo);
    void recordCleanVideoWithMetadataChanged(bool recordCleanVideoWithMetadata);
    void writeLTCTimecodeTrackChanged(bool writeLTCTimecodeTrack);
    void chapterMarkerModeChanged(tolvek::ChapterMarkerMode chapterMarkerMode);
    void recordingVideoCodecChanged(tolvek::RecordingVideoCodecSetting recordingVideoCodec);
    void recordingVideoResolutionChanged(tolvek::RecordingVideoResolutionSetting recordingVideoResolution);
    void recordingVideoBitRateChanged(tolvek::RecordingVideoBitRateSetting recordingVideoBitRate);
    void recordingDataTimeOffsetFramesChanged(int recordingDataTimeOffsetFrames);
    void overlayBackgroundOpacityChanged(double overlayBackgroundOpacity);
    void watermarkTextChanged(const QString& watermarkText);
    void watermarkOpacityChanged(double watermarkOpacity);
    void watermarkImageDataChanged(const std::optional<QByteArray>& watermarkImageData);
    void showVenueOverlayChanged(bool showVenueOverlay);
    void eosCueElapsedEnabledChanged(bool eosCueElapsedEnabled);
    void eosCueSnapsChanged(bool eosCueSnaps);
    void eosCueSnapsOnlyWhileRecordingChanged(bool eosCueSnapsOnlyWhileRecording);
    void addLocationDataToMediaChanged(bool addLocationDataToMedia);
    void dropboxUploadPathChanged(const QString& dropboxUploadPath);
    void enableUploadsChanged(bool enableUploads);
    void isStorageProviderAvailableChanged(bool available);

    void eosCueListChanged(int eosCueList);
    void eosCueListSelectionChanged(const QSet<int>& eosCueListSelection);
    void discoveredEosCueListsChanged(const QList<tolvek::EosCueListOption>& discoveredEosCueLists);
    void expectedDiscoveredCueListCountChanged(std::optional<int> expectedDiscoveredCueListCount);

private:
    // Replaces the value, runs the write-through, then notifies when the
    // value differs. The write runs on every assignment.
    template <class T, class Signal, class Persist>
    void commit(T& field, T value, Signal signal, Persist&& persist) {
        if (assignPersistAndNotify(this, field, std::move(value), std::forward<Persist>(persist), signal)) {
            emit settingsChanged();
        }
    }
    template <class T, class Signal>
    void commitStored(T& field, T value, Signal signal, const QString& key, const QVariant& stored) {
        commit(field, std::move(value), signal, [&] { store(key, stored); });
    }

    // Write-through to the defaults store; results are not awaited.
    void store(const QString& key, const QVariant& value);
    void storeOptionalPort(const QString& key, std::optional<quint16> port);
    void storeOptionalText(const QString& key, const std::optional<QString>& text);
    void removeKey(const QString& key);

    // Loading (OSCSettingsLoad.cpp).
    void load();
    void loadQLabPasscode();
    // Sets qlabPasscodeStatus for the current passcode kept as `storage` says.
    void notePasscodeStorage(SecretStore::Storage storage);
    QString makeLoadSummaryLine() const;
    void subscribeToDiscovery(ConsoleDiscoverySource* discovery);
    void adoptConsoleVersion(const QList<eos::EosDiscoveredHost>& hosts);
    std::optional<QByteArray> readWatermarkImage() const;

    // A negative delay is 0; a delay that is not finite is 0.05.
    static double normalizedAudioDelay(double seconds);

    DefaultsStore& defaults_;
    SecretStore& secrets_;
    QPointer<ConsoleDiscoverySource> discovery_;
    QString loadSummaryLine_;
    QString watermarkImagePath_;

    LXConsoleType lxConsoleType_ = LXConsoleType::eos;
    QString eosHost_;
    std::optional<quint16> eosPort_;
    std::optional<EosVersion> eosVersion_;
    bool autoConfigureEosRTSP_ = false;
    bool eosSceneEnabled_ = true;
    bool eosFollowMasterPlayback_ = false;
    bool eosCommandLineShow_ = false;
    int eosCommandLineUser_ = 1;
    bool eosSNTP_ = false;
    QString qlabHost_ = QStringLiteral("127.0.0.1");
    quint16 qlabPort_ = 53000;
    QString qlabPasscode_;
    QString qlabPasscodeStatus_;
    QLabDisplayMode qlabDisplayMode_ = QLabDisplayMode::bottomHorizontal;
    QLabTimerMode qlabTimerMode_ = QLabTimerMode::qlabTimerShowRemaining;
    std::optional<QString> preferredQLabWorkspaceID_;
    bool qLabSuppressGroupChildren_ = false;
    bool qLabSuppressUnnumbered_ = false;
    TimecodeInputSource timecodeInputSource_ = TimecodeInputSource::off;
    int timecodeRxID_ = 1;
    ETCResponseGatewayType etcResponseGatewayType_ = ETCResponseGatewayType::smpte;
    QString midiTimecodeHost_;
    quint16 midiTimecodePort_ = 5004;
    quint16 artNetTimecodePort_ = 6454;
    std::optional<quint16> eosNetTimeCodePort_;
    std::optional<QString> eosNetTimeCodeMulticastAddr_;
    std::optional<quint16> oscUdpPort_ = quint16(3087);
    bool oscControlEnabled_ = true;
    bool webInterfaceEnabled_ = false;

    CameraInputSource cameraInputSource_ = CameraInputSource::device;
    std::optional<QString> selectedNDISourceName_;
    std::optional<QString> selectedOMTSourceAddress_;
    double networkInputAudioDelay_ = 0.05;
    bool useInternalMicForExtRecording_ = false;
    bool recordCleanVideo_ = false;
    bool recordCleanVideoWithMetadata_ = true;
    bool writeLTCTimecodeTrack_ = false;
    ChapterMarkerMode chapterMarkerMode_ = ChapterMarkerMode::both;
    RecordingVideoCodecSetting recordingVideoCodec_ = RecordingVideoCodecSetting::h264;
    RecordingVideoResolutionSetting recordingVideoResolution_ = RecordingVideoResolutionSetting::r1080p;
    RecordingVideoBitRateSetting recordingVideoBitRate_ = RecordingVideoBitRateSetting::kbps6000;
    int recordingDataTimeOffsetFrames_ = 0;
    double overlayBackgroundOpacity_ = 0.0;
    QString watermarkText_;
    double watermarkOpacity_ = 0.0;
    std::optional<QByteArray> watermarkImageData_;
    bool showVenueOverlay_ = false;
    bool eosCueElapsedEnabled_ = false;
    bool eosCueSnaps_ = false;
    bool eosCueSnapsOnlyWhileRecording_ = false;
    bool addLocationDataToMedia_ = false;
    QString dropboxUploadPath_ = QStringLiteral("/");
    bool isStorageProviderAvailable_ = false;
    bool enableUploads_ = false;

    int eosCueList_ = 1;
    QSet<int> eosCueListSelection_{1};
    QList<EosCueListOption> discoveredEosCueLists_;
    std::optional<int> expectedDiscoveredCueListCount_;
};

}  // namespace tolvek
