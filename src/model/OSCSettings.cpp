// OSCSettings: construction, write-through helpers and the source settings.
#include "OSCSettings.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace tolvek {

const QString OSCSettings::kQLabPasscodeSecretKey = QStringLiteral("qlabPasscode");

namespace {

// The watermark image file beside the defaults file ("<dir>/<base>.watermarkImageData").
QString watermarkImagePathFor(const DefaultsStore& defaults) {
    const QString storePath = defaults.filePath();
    // A store without a file gets no image path; going on with an empty path would name a file
    // relative to the current directory.
    if (storePath.isEmpty()) return {};
    const QFileInfo info(storePath);
    // completeBaseName() drops only the last suffix, so "show.main.conf" gives
    // "show.main.watermarkImageData" in the same directory.
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".watermarkImageData"));
}

}  // namespace

QString OSCSettings::rawValue(CameraInputSource source) {
    switch (source) {
        case CameraInputSource::device:
            return QStringLiteral("device");
        case CameraInputSource::ndi:
            return QStringLiteral("ndi");
        case CameraInputSource::omt:
            return QStringLiteral("omt");
    }
    // Reached only by a value outside the three enumerators; it falls back to the same source the
    // field starts with.
    return QStringLiteral("device");
}

std::optional<OSCSettings::CameraInputSource> OSCSettings::cameraInputSourceFromRawValue(const QString& rawValue) {
    if (rawValue == QLatin1String("device")) return CameraInputSource::device;
    if (rawValue == QLatin1String("ndi")) return CameraInputSource::ndi;
    if (rawValue == QLatin1String("omt")) return CameraInputSource::omt;
    return std::nullopt;
}

// Both stores are kept by reference and must outlive this object. The watermark path is worked out
// in the initialiser list, so it is already set when load() runs.
OSCSettings::OSCSettings(DefaultsStore& defaults, SecretStore& secrets, ConsoleDiscoverySource* discovery,
                         QObject* parent)
    : QObject(parent), defaults_(defaults), secrets_(secrets), watermarkImagePath_(watermarkImagePathFor(defaults)) {
    // Loading comes before subscribing because discovered consoles are matched against eosHost,
    // which is empty until the settings have been read.
    load();
    subscribeToDiscovery(discovery);
}

OSCSettings::~OSCSettings() = default;

void OSCSettings::store(const QString& key, const QVariant& value) { defaults_.setValue(key, value); }

void OSCSettings::storeOptionalPort(const QString& key, std::optional<quint16> port) {
    if (port) {
        // Widened to qint64, the type the integer setters below also store.
        store(key, qint64(*port));
    } else {
        removeKey(key);
    }
}

// A present but empty text is stored as an empty text. Callers for whom empty means none must pass
// nullopt, as the workspace ID and multicast address setters do.
void OSCSettings::storeOptionalText(const QString& key, const std::optional<QString>& text) {
    if (text) {
        store(key, *text);
    } else {
        removeKey(key);
    }
}

void OSCSettings::removeKey(const QString& key) {
    // commit() runs the write on every assignment, so setting none again gets here with the key
    // already gone; the check then leaves the store untouched.
    if (defaults_.contains(key)) defaults_.remove(key);
}

// --- Sources

void OSCSettings::setLxConsoleType(LXConsoleType value) {
    // The namespace qualifier is needed: inside this class a plain rawValue finds the static
    // member for CameraInputSource, which hides the free functions.
    commitStored(lxConsoleType_, value, &OSCSettings::lxConsoleTypeChanged, QStringLiteral("lxConsoleType"),
                 tolvek::rawValue(value));
}

void OSCSettings::setEosHost(const QString& value) {
    commitStored(eosHost_, value, &OSCSettings::eosHostChanged, QStringLiteral("eosHost"), value);
}

void OSCSettings::setEosPort(std::optional<quint16> value) {
    // commit() takes its own copy of the value, so the lambda still reads this parameter intact
    // after that copy has been moved into the field.
    commit(eosPort_, value, &OSCSettings::eosPortChanged, [&] { storeOptionalPort(QStringLiteral("eosPort"), value); });
}

void OSCSettings::setEosVersion(std::optional<EosVersion> value) {
    commit(eosVersion_, value, &OSCSettings::eosVersionChanged, [&] {
        if (value) {
            store(QStringLiteral("eosVersion"), versionText(*value));
        } else {
            removeKey(QStringLiteral("eosVersion"));
        }
    });
}

// Later than 3.3.8 means 3.3.9 or above, as patch numbers are whole. The first operand keeps an
// empty version from being dereferenced.
bool OSCSettings::isEosVersionAtLeast3_3_9() const { return eosVersion_ && isLaterThan(*eosVersion_, 3, 3, 8); }

void OSCSettings::setAutoConfigureEosRTSP(bool value) {
    commitStored(autoConfigureEosRTSP_, value, &OSCSettings::autoConfigureEosRTSPChanged,
                 QStringLiteral("autoConfigureEosRTSP"), value);
}

void OSCSettings::setEosSceneEnabled(bool value) {
    commitStored(eosSceneEnabled_, value, &OSCSettings::eosSceneEnabledChanged, QStringLiteral("eosSceneEnabled"),
                 value);
}

void OSCSettings::setEosFollowMasterPlayback(bool value) {
    commitStored(eosFollowMasterPlayback_, value, &OSCSettings::eosFollowMasterPlaybackChanged,
                 QStringLiteral("eosFollowMasterPlayback"), value);
}

void OSCSettings::setEosCommandLineShow(bool value) {
    commitStored(eosCommandLineShow_, value, &OSCSettings::eosCommandLineShowChanged,
                 QStringLiteral("eosCommandLineShow"), value);
}

void OSCSettings::setEosCommandLineUser(int value) {
    // Clamped before the commit so that field, store and signal agree: 0 becomes 1 and 150 becomes
    // 99. Passing 150 when the user is already 99 writes again but notifies no change.
    const int user = std::clamp(value, 1, 99);
    commitStored(eosCommandLineUser_, user, &OSCSettings::eosCommandLineUserChanged,
                 QStringLiteral("eosCommandLineUser"), qint64(user));
}

void OSCSettings::setEosSNTP(bool value) {
    commitStored(eosSNTP_, value, &OSCSettings::eosSNTPChanged, QStringLiteral("eosSNTP"), value);
}

void OSCSettings::setQlabHost(const QString& value) {
    commitStored(qlabHost_, value, &OSCSettings::qlabHostChanged, QStringLiteral("qlabHost"), value);
}

void OSCSettings::setQlabPort(quint16 value) {
    commitStored(qlabPort_, value, &OSCSettings::qlabPortChanged, QStringLiteral("qlabPort"), qint64(value));
}

void OSCSettings::setQlabPasscode(const QString& value) {
    commit(qlabPasscode_, value, &OSCSettings::qlabPasscodeChanged, [&] {
        // This starting value stands when the passcode is empty and nothing is written; the status
        // then comes out empty as well.
        SecretStore::Storage storage = SecretStore::Storage::secretService;
        if (value.isEmpty()) {
            secrets_.removeSecret(kQLabPasscodeSecretKey);
        } else {
            storage = secrets_.writeSecret(kQLabPasscodeSecretKey, value);
        }
        // A copy left in the defaults store by an earlier version goes in
        // every case: it would come back in place of this one at the next
        // launch.
        removeKey(kQLabPasscodeSecretKey);
        // Relies on commit() having replaced qlabPasscode_ before it runs this lambda, since the
        // status depends on the new passcode. The status is thus up to date before
        // qlabPasscodeChanged goes out.
        notePasscodeStorage(storage);
    });
}

void OSCSettings::notePasscodeStorage(SecretStore::Storage storage) {
    // An empty passcode has nothing to lose at a restart, so it gives no warning even when storage
    // is memory only.
    const QString status = storage == SecretStore::Storage::memoryOnly && !qlabPasscode_.isEmpty()
                               ? QStringLiteral(
                                     "No Secret Service: the QLab passcode is kept in memory only and "
                                     "will not survive a restart.")
                               : QString();
    // Bypasses commit() because the status is derived and must not be written to a store.
    assignAndNotify(this, qlabPasscodeStatus_, status, &OSCSettings::qlabPasscodeStatusChanged);
}

void OSCSettings::setQlabDisplayMode(QLabDisplayMode value) {
    // The raw number is what lands in the store, so changing the enum's raw values would change
    // the meaning of settings already saved.
    commitStored(qlabDisplayMode_, value, &OSCSettings::qlabDisplayModeChanged, QStringLiteral("qlabDisplayMode"),
                 qint64(tolvek::rawValue(value)));
}

void OSCSettings::setQlabTimerMode(QLabTimerMode value) {
    commitStored(qlabTimerMode_, value, &OSCSettings::qlabTimerModeChanged, QStringLiteral("qlabTimerMode"),
                 qint64(tolvek::rawValue(value)));
}

void OSCSettings::setPreferredQLabWorkspaceID(const std::optional<QString>& value) {
    std::optional<QString> id;
    // " A1 " becomes "A1", while a text of spaces leaves id empty, which removes the key below.
    if (value && !value->trimmed().isEmpty()) id = value->trimmed();
    commit(preferredQLabWorkspaceID_, id, &OSCSettings::preferredQLabWorkspaceIDChanged,
           [&] { storeOptionalText(QStringLiteral("preferredQLabWorkspaceID"), id); });
}

void OSCSettings::setQLabSuppressGroupChildren(bool value) {
    commitStored(qLabSuppressGroupChildren_, value, &OSCSettings::qLabSuppressGroupChildrenChanged,
                 QStringLiteral("qLabSuppressGroupChildren"), value);
}

void OSCSettings::setQLabSuppressUnnumbered(bool value) {
    commitStored(qLabSuppressUnnumbered_, value, &OSCSettings::qLabSuppressUnnumberedChanged,
                 QStringLiteral("qLabSuppressUnnumbered"), value);
}

void OSCSettings::setTimecodeInputSource(TimecodeInputSource value) {
    // A request for udp is not ignored: it replaces whatever source was selected with off, in the
    // field and in the store.
    const TimecodeInputSource source = value == TimecodeInputSource::udp ? TimecodeInputSource::off : value;
    commitStored(timecodeInputSource_, source, &OSCSettings::timecodeInputSourceChanged,
                 QStringLiteral("timecodeInputSource"), qint64(tolvek::rawValue(source)));
}

void OSCSettings::setTimecodeRxID(int value) {
    // 0 becomes 1 and 40 becomes 32; the clamped number is both kept and stored.
    const int id = std::clamp(value, 1, 32);
    commitStored(timecodeRxID_, id, &OSCSettings::timecodeRxIDChanged, QStringLiteral("timecodeRxID"), qint64(id));
}

void OSCSettings::setEtcResponseGatewayType(ETCResponseGatewayType value) {
    commitStored(etcResponseGatewayType_, value, &OSCSettings::etcResponseGatewayTypeChanged,
                 QStringLiteral("etcResponseGatewayType"), qint64(tolvek::rawValue(value)));
}

void OSCSettings::setMidiTimecodeHost(const QString& value) {
    // The field is a plain string, so an empty host stands for "not set". Trimming first makes a
    // host of spaces count as empty too, and its key is removed instead of an empty text being
    // stored.
    const QString host = value.trimmed();
    commit(midiTimecodeHost_, host, &OSCSettings::midiTimecodeHostChanged, [&] {
        if (host.isEmpty()) {
            removeKey(QStringLiteral("midiTimecodeHost"));
        } else {
            store(QStringLiteral("midiTimecodeHost"), host);
        }
    });
}

void OSCSettings::setMidiTimecodePort(quint16 value) {
    // The fallback is written to the store like a chosen port, not expressed by removing the key.
    // It equals the field's initial value in the header, so the two should change together.
    const quint16 port = isValidPort(value) ? value : quint16(5004);
    commitStored(midiTimecodePort_, port, &OSCSettings::midiTimecodePortChanged, QStringLiteral("midiTimecodePort"),
                 qint64(port));
}

void OSCSettings::setArtNetTimecodePort(quint16 value) {
    // Same scheme as the MIDI port: 6454 is also the field's initial value, and the replacement is
    // stored.
    const quint16 port = isValidPort(value) ? value : quint16(6454);
    commitStored(artNetTimecodePort_, port, &OSCSettings::artNetTimecodePortChanged,
                 QStringLiteral("artNetTimecodePort"), qint64(port));
}

void OSCSettings::setEosNetTimeCodePort(std::optional<quint16> value) {
    // An optional port has a way to say "none", so a port that is not valid clears the setting
    // here instead of being replaced by a number. The value is tested for presence before it is
    // read.
    const std::optional<quint16> port = value && isValidPort(*value) ? value : std::nullopt;
    commit(eosNetTimeCodePort_, port, &OSCSettings::eosNetTimeCodePortChanged,
           [&] { storeOptionalPort(QStringLiteral("eosNetTimeCodePort"), port); });
}

void OSCSettings::setEosNetTimeCodeMulticastAddr(const std::optional<QString>& value) {
    // Turns an empty text into none, because storeOptionalText() would otherwise store it under
    // the key. The address is not trimmed.
    const std::optional<QString> address = value && !value->isEmpty() ? value : std::nullopt;
    commit(eosNetTimeCodeMulticastAddr_, address, &OSCSettings::eosNetTimeCodeMulticastAddrChanged,
           [&] { storeOptionalText(QStringLiteral("eosNetTimeCodeMulticastAddr"), address); });
}

void OSCSettings::setOscUdpPort(std::optional<quint16> value) {
    // Clearing leaves the field at none, not at the 3087 it is initialised with, so readers of
    // oscUdpPort() must handle the missing port themselves.
    const std::optional<quint16> port = value && isValidPort(*value) ? value : std::nullopt;
    commit(oscUdpPort_, port, &OSCSettings::oscUdpPortChanged,
           [&] { storeOptionalPort(QStringLiteral("oscUdpPort"), port); });
}

void OSCSettings::setOscControlEnabled(bool value) {
    commitStored(oscControlEnabled_, value, &OSCSettings::oscControlEnabledChanged, QStringLiteral("oscControlEnabled"),
                 value);
}

// Only records the choice and signals it; starting or stopping the interface is left to observers
// of the signal.
void OSCSettings::setWebInterfaceEnabled(bool value) {
    commitStored(webInterfaceEnabled_, value, &OSCSettings::webInterfaceEnabledChanged,
                 QStringLiteral("webInterfaceEnabled"), value);
}

}  // namespace tolvek
