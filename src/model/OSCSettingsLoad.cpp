// OSCSettings: loading, the writes back made at load, the load summary line
// and the subscription to console discovery.
//
// Loading assigns the fields directly: nothing is announced and nothing is
// written except the bit rate, the two timecode ports, the removal of an
// invalid eosNetTimeCodePort and of "attemptSLPACNDiscovery", and the move of
// a legacy QLab passcode into the secret store.
#include "OSCSettings.h"

#include "platform/NumberParse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tolvek {

namespace {

class StoredValues {
public:
    explicit StoredValues(const DefaultsStore& defaults) : defaults_(defaults) {}

    bool boolean(const char* key, bool fallback) const {
        return defaults_.boolValue(QLatin1String(key)).value_or(fallback);
    }
    QString text(const char* key, const QString& fallback = {}) const {
        return defaults_.stringValue(QLatin1String(key)).value_or(fallback);
    }
    std::optional<QString> optionalText(const char* key) const { return defaults_.stringValue(QLatin1String(key)); }
    std::optional<int64_t> integer(const char* key) const { return defaults_.int64Value(QLatin1String(key)); }
    int clampedInteger(const char* key, int fallback, int low, int high) const {
        const auto value = integer(key);
        return value ? static_cast<int>(std::clamp<int64_t>(*value, low, high)) : fallback;
    }
    std::optional<double> number(const char* key) const { return defaults_.doubleValue(QLatin1String(key)); }
    std::optional<quint16> validPort(const char* key) const {
        const auto value = integer(key);
        if (value && isValidPort(*value)) return static_cast<quint16>(*value);
        return std::nullopt;
    }
    std::optional<QVariantList> list(const char* key) const { return defaults_.listValue(QLatin1String(key)); }

private:
    const DefaultsStore& defaults_;
};

// One element of a stored cue-list selection: an integer, a number by its
// integer value (truncated), or a decimal text with optional sign; anything
// else is skipped.
std::optional<int64_t> selectionElement(const QVariant& element) {
    switch (element.typeId()) {
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return element.toLongLong();
        case QMetaType::Double: {
            const double value = element.toDouble();
            if (!std::isfinite(value)) return std::nullopt;
            // Clamped first so the truncation stays in range; the selection
            // clamps to 1..9999 anyway.
            return static_cast<int64_t>(std::clamp(value, -1.0e6, 1.0e6));
        }
        case QMetaType::QString:
            return parseInt64(element.toString());
        default:
            return std::nullopt;
    }
}

QSet<int> loadedSelection(const QVariantList& stored) {
    QList<int64_t> numbers;
    for (const QVariant& element : stored) {
        if (const auto number = selectionElement(element)) numbers.append(*number);
    }
    return normalizedEosCueListSelection(numbers);
}

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString portText(std::optional<quint16> port) { return port ? QString::number(*port) : QStringLiteral("nil"); }

QString timecodeSourceText(TimecodeInputSource source) {
    switch (source) {
        case TimecodeInputSource::off:
            return QStringLiteral("Off");
        case TimecodeInputSource::udp:
            return QStringLiteral("ETC Response UDP");
        case TimecodeInputSource::coreMIDI:
            return QStringLiteral("MIDI");
        case TimecodeInputSource::artNet:
            return QStringLiteral("Art-Net");
        case TimecodeInputSource::etcResponseGW:
            return QStringLiteral("ETC Response");
    }
    return QStringLiteral("Off");
}

QString chapterModeCaseName(ChapterMarkerMode mode) {
    switch (mode) {
        case ChapterMarkerMode::none:
            return QStringLiteral("none");
        case ChapterMarkerMode::cues:
            return QStringLiteral("cues");
        case ChapterMarkerMode::markers:
            return QStringLiteral("markers");
        case ChapterMarkerMode::both:
            return QStringLiteral("both");
    }
    return QStringLiteral("both");
}

}  // namespace

void OSCSettings::load() {
    const StoredValues stored(defaults_);

    // Cue-list discovery starts afresh.
    expectedDiscoveredCueListCount_ = std::nullopt;

    // Console host and camera source.
    eosHost_ = stored.text("eosHost");
    cameraInputSource_ =
        cameraInputSourceFromRawValue(stored.text("cameraInputSource")).value_or(CameraInputSource::device);
    networkInputAudioDelay_ = normalizedAudioDelay(stored.number("networkInputAudioDelay").value_or(0.05));
    selectedNDISourceName_ = stored.optionalText("selectedNDISourceName");
    selectedOMTSourceAddress_ = stored.optionalText("selectedOMTSourceAddress");
    useInternalMicForExtRecording_ = stored.boolean("useInternalMicForExtRecording", false);

    // Eos port, console version and OSC UDP port: a stored eosPort outside 1..65535 (0 included) reads as none.
    if (const auto port = stored.integer("eosPort"); port && *port >= 1 && *port <= 65535) {
        eosPort_ = static_cast<quint16>(*port);
    }
    if (const auto version = stored.optionalText("eosVersion")) eosVersion_ = EosVersion::fromString(*version);
    oscUdpPort_ = stored.validPort("oscUdpPort").value_or(quint16(3087));

    // Cue snapshots, RTSP auto-configuration, cue elapsed time and scenes.
    eosCueSnaps_ = stored.boolean("eosCueSnaps", false);
    eosCueSnapsOnlyWhileRecording_ = stored.boolean("eosCueSnapsOnlyWhileRecording", false);
    autoConfigureEosRTSP_ = stored.boolean("autoConfigureEosRTSP", false);
    eosCueElapsedEnabled_ = stored.boolean("eosCueElapsedEnabled", false);
    eosSceneEnabled_ = stored.boolean("eosSceneEnabled", true);

    // Following the master playback: never read.
    eosFollowMasterPlayback_ = false;

    // Eos command line.
    eosCommandLineShow_ = stored.boolean("eosCommandLineShow", false);
    eosCommandLineUser_ = stored.clampedInteger("eosCommandLineUser", 1, 1, 99);

    // Displayed cue list and cue-list selection.
    eosCueList_ = normalizedCueListNumber(stored.integer("eosCueList").value_or(1));
    if (const auto selection = stored.list("eosCueListSelection")) {
        eosCueListSelection_ = loadedSelection(*selection);
    } else {
        eosCueListSelection_ = QSet<int>{eosCueList_};
    }
    discoveredEosCueLists_.clear();

    // OSC control, web interface and clean recordings.
    oscControlEnabled_ = stored.boolean("oscControlEnabled", true);
    webInterfaceEnabled_ = stored.boolean("webInterfaceEnabled", false);
    recordCleanVideo_ = stored.boolean("recordCleanVideo", false);
    recordCleanVideoWithMetadata_ = stored.boolean("recordCleanVideoWithMetadata", true);
    writeLTCTimecodeTrack_ = stored.boolean("writeLTCTimecodeTrack", false);

    // Overlay background and watermark.
    overlayBackgroundOpacity_ = stored.number("overlayBackgroundOpacity").value_or(0.0);
    watermarkText_ = stored.text("watermarkText");
    watermarkOpacity_ = stored.number("watermarkOpacity").value_or(0.0);
    watermarkImageData_ = readWatermarkImage();

    // Chapter markers, video codec and resolution.
    const auto chapterMode = stored.integer("chapterMarkerMode");
    chapterMarkerMode_ = chapterMode ? chapterMarkerModeFromRawValue(*chapterMode).value_or(ChapterMarkerMode::both)
                                     : ChapterMarkerMode::both;
    recordingVideoCodec_ =
        recordingVideoCodecFromRawValue(stored.text("recordingVideoCodec")).value_or(RecordingVideoCodecSetting::h264);
    recordingVideoResolution_ = recordingVideoResolutionFromRawValue(stored.text("recordingVideoResolution"))
                                    .value_or(RecordingVideoResolutionSetting::r1080p);

    // Video bit rate: fitted to the loaded resolution and codec, always written back.
    const auto storedKbps = stored.integer("recordingVideoBitRate");
    const RecordingVideoBitRateSetting bitRate =
        (storedKbps ? recordingVideoBitRateFromKbps(*storedKbps) : std::nullopt)
            .value_or(defaultRecordingVideoBitRate());
    recordingVideoBitRate_ = fitted(bitRate, recordingVideoResolution_, recordingVideoCodec_);
    store(QStringLiteral("recordingVideoBitRate"), qint64(kbps(recordingVideoBitRate_)));

    // Data time offset, SNTP and uploads.
    recordingDataTimeOffsetFrames_ = stored.clampedInteger("recordingDataTimeOffsetFrames", 0, 0, 30);
    eosSNTP_ = stored.boolean("eosSNTP", false);
    dropboxUploadPath_ = stored.text("dropboxUploadPath", QStringLiteral("/"));
    enableUploads_ = stored.boolean("enableUploads", false);

    // Storage provider and lock mode: neither has a stored key (isStorageProviderAvailable starts false).

    // Location data and venue overlay.
    addLocationDataToMedia_ = stored.boolean("addLocationDataToMedia", false);
    showVenueOverlay_ = stored.boolean("showVenueOverlay", false);

    // Network timecode port: an invalid one is removed.
    eosNetTimeCodePort_ = stored.validPort("eosNetTimeCodePort");
    if (!eosNetTimeCodePort_) removeKey(QStringLiteral("eosNetTimeCodePort"));

    // Network timecode multicast address, timecode input and receiver ID: a stored udp (1) input reads as off
    // without a write.
    const auto multicast = stored.optionalText("eosNetTimeCodeMulticastAddr");
    eosNetTimeCodeMulticastAddr_ = multicast && !multicast->isEmpty() ? multicast : std::nullopt;
    const auto source = stored.integer("timecodeInputSource");
    timecodeInputSource_ =
        source ? timecodeInputSourceFromRawValue(*source).value_or(TimecodeInputSource::off) : TimecodeInputSource::off;
    if (timecodeInputSource_ == TimecodeInputSource::udp) timecodeInputSource_ = TimecodeInputSource::off;
    timecodeRxID_ = stored.clampedInteger("timecodeRxID", 1, 1, 32);

    // The retired SLP/ACN discovery key is removed.
    removeKey(QStringLiteral("attemptSLPACNDiscovery"));

    // ETC Response gateway type.
    etcResponseGatewayType_ =
        stored.integer("etcResponseGatewayType") == 1 ? ETCResponseGatewayType::midi : ETCResponseGatewayType::smpte;

    // MIDI timecode host.
    midiTimecodeHost_ = stored.text("midiTimecodeHost").trimmed();

    // MIDI and Art-Net timecode ports: a missing or invalid port gets its default, written back.
    const auto midiPort = stored.validPort("midiTimecodePort");
    midiTimecodePort_ = midiPort.value_or(quint16(5004));
    if (!midiPort) store(QStringLiteral("midiTimecodePort"), qint64(midiTimecodePort_));
    const auto artNetPort = stored.validPort("artNetTimecodePort");
    artNetTimecodePort_ = artNetPort.value_or(quint16(6454));
    if (!artNetPort) store(QStringLiteral("artNetTimecodePort"), qint64(artNetTimecodePort_));

    // QLab link and display, lighting console type.
    qlabHost_ = stored.text("qlabHost", QStringLiteral("127.0.0.1"));
    const auto qlabPort = stored.integer("qlabPort");
    qlabPort_ = qlabPort && *qlabPort >= 1 && *qlabPort <= 65535 ? static_cast<quint16>(*qlabPort) : quint16(53000);
    loadQLabPasscode();
    const auto displayMode = stored.integer("qlabDisplayMode");
    qlabDisplayMode_ = displayMode && *displayMode >= 0 && *displayMode <= 2
                           ? qlabDisplayModeFromRawValue(static_cast<int>(*displayMode)).value()
                           : QLabDisplayMode::bottomHorizontal;
    const auto timerMode = stored.integer("qlabTimerMode");
    qlabTimerMode_ = timerMode && *timerMode >= 0 && *timerMode <= 1
                         ? qlabTimerModeFromRawValue(static_cast<int>(*timerMode)).value()
                         : QLabTimerMode::qlabTimerShowRemaining;
    preferredQLabWorkspaceID_ = stored.optionalText("preferredQLabWorkspaceID");
    qLabSuppressGroupChildren_ = stored.boolean("qLabSuppressGroupChildren", false);
    qLabSuppressUnnumbered_ = stored.boolean("qLabSuppressUnnumbered", false);
    lxConsoleType_ = lxConsoleTypeFromRawValue(stored.text("lxConsoleType")).value_or(LXConsoleType::eos);

    // The load summary line, on standard output.
    loadSummaryLine_ = makeLoadSummaryLine();
    const QByteArray line = loadSummaryLine_.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

void OSCSettings::loadQLabPasscode() {
    const QString& key = kQLabPasscodeSecretKey;
    // A copy an earlier version left in the defaults store moves to the secret
    // store and leaves the file in every case, also when the secret store
    // keeps it in memory only: the file never holds the secret, and a later
    // launch never brings back an older passcode than the user's last one.
    const auto legacy = defaults_.stringValue(key);
    removeKey(key);
    if (legacy && !legacy->isEmpty()) {
        qlabPasscode_ = *legacy;
        notePasscodeStorage(secrets_.writeSecret(key, *legacy));
        return;
    }
    qlabPasscode_ = secrets_.readSecret(key).value_or(QString());
    notePasscodeStorage(secrets_.isPersistent() ? SecretStore::Storage::secretService
                                                : SecretStore::Storage::memoryOnly);
}

QString OSCSettings::makeLoadSummaryLine() const {
    const QString port = eosPort_ ? QString::number(*eosPort_) : QStringLiteral("nil (default 3037)");
    return QStringLiteral("OSCSettings: Loaded host='") + eosHost_ + QStringLiteral("', port=") + port +
           QStringLiteral(", udpPort=") + portText(oscUdpPort_) + QStringLiteral(", timecodeSource=") +
           timecodeSourceText(timecodeInputSource_) + QStringLiteral(", timecodeUdpPort=") +
           portText(eosNetTimeCodePort_) + QStringLiteral(", timecodeRxID=") + QString::number(timecodeRxID_) +
           QStringLiteral(", etcResponseGatewayType=") + displayText(etcResponseGatewayType_) +
           QStringLiteral(", midiHost='") + midiTimecodeHost_ + QStringLiteral("', midiPort=") +
           QString::number(midiTimecodePort_) + QStringLiteral(", artNetPort=") + QString::number(artNetTimecodePort_) +
           QStringLiteral(", cueSnaps=") + flag(eosCueSnaps_) + QStringLiteral(", cueSnapsOnlyWhileRecording=") +
           flag(eosCueSnapsOnlyWhileRecording_) + QStringLiteral(", elapsed=") + flag(eosCueElapsedEnabled_) +
           QStringLiteral(", scene=") + flag(eosSceneEnabled_) + QStringLiteral(", followMaster=") +
           flag(eosFollowMasterPlayback_) + QStringLiteral(", control=") + flag(oscControlEnabled_) +
           QStringLiteral(", recordClean=") + flag(recordCleanVideo_) + QStringLiteral(", recordCleanWithMetadata=") +
           flag(recordCleanVideoWithMetadata_) + QStringLiteral(", ltcTrack=") + flag(writeLTCTimecodeTrack_) +
           QStringLiteral(", chapterMarkers=") + chapterModeCaseName(chapterMarkerMode_) + QStringLiteral(", codec=") +
           tolvek::rawValue(recordingVideoCodec_) + QStringLiteral(", bitRate=") +
           QString::number(kbps(recordingVideoBitRate_)) + QStringLiteral("kbps, sntp=") + flag(eosSNTP_) +
           QStringLiteral(", uploadPath='") + dropboxUploadPath_ + QStringLiteral("', uploadsEnabled=") +
           flag(enableUploads_) + QStringLiteral(", lockModeAvailable=") + flag(isLockModeAvailable());
}

void OSCSettings::subscribeToDiscovery(ConsoleDiscoverySource* discovery) {
    if (!discovery) return;
    discovery_ = discovery;
    // `this` as context: the connection ends with the object.
    connect(discovery, &ConsoleDiscoverySource::discoveredHostsChanged, this, [this] {
        if (discovery_) adoptConsoleVersion(discovery_->discoveredHosts());
    });
    // The current list, delivered on the next turn of the main loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (discovery_) adoptConsoleVersion(discovery_->discoveredHosts());
        },
        Qt::QueuedConnection);
}

void OSCSettings::adoptConsoleVersion(const QList<eos::EosDiscoveredHost>& hosts) {
    const auto host = std::find_if(hosts.cbegin(), hosts.cend(), [this](const eos::EosDiscoveredHost& candidate) {
        return candidate.ip == eosHost_;
    });
    if (host == hosts.cend() || !host->eosVersion) return;
    if (eosVersion_ == host->eosVersion) return;
    setEosVersion(host->eosVersion);
}

}  // namespace tolvek
