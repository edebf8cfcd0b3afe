/*
 * Decides from plain values which MIDI sources to listen to, what to call them and whether a
 * network set-up is usable. No state is kept, so equal arguments give equal results.
 */
#include "timecode/MIDISourceRouting.h"

#include "model/SourceSettingTypes.h"

namespace tolvek {

bool isNetworkMIDISource(const MIDISourceProperties& properties) {
    // The blanks keep a keyword from matching across the end of one property and the start of the
    // next.
    const QString text =
        properties.displayName.toLower() + u' ' + properties.name.toLower() + u' ' + properties.driverOwner.toLower();
    return text.contains(QLatin1String("network")) || text.contains(QLatin1String("session")) ||
           text.contains(QLatin1String("applemididriver"));
}

QString sourceDisplayName(MIDIEndpointRef source, const MIDISourceProperties& properties) {
    if (!properties.displayName.isEmpty()) return properties.displayName;
    if (!properties.name.isEmpty()) return properties.name;
    return QStringLiteral("Source %1").arg(source);
}

MIDIInputSelection selectInputSources(const std::vector<MIDIEndpointRef>& all, const QSet<MIDIEndpointRef>& usb,
                                      bool preferUSB) {
    // With no local source the preference lapses, so network sources stay usable.
    if (!preferUSB || usb.isEmpty()) return {all, false};
    MIDIInputSelection selection{{}, true};
    for (const MIDIEndpointRef source : all) {
        if (usb.contains(source)) selection.sources.push_back(source);
    }
    return selection;
}

std::optional<MIDINetworkConfiguration> normalizedNetworkConfiguration(const QString& host, uint16_t port) {
    // The port is checked first: a bad one yields nothing even when the host is blank, while a
    // blank host with a good port still yields a configuration.
    if (!isValidPort(port)) return std::nullopt;
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty()) return MIDINetworkConfiguration{std::nullopt, port};
    return MIDINetworkConfiguration{trimmed, port};
}

}  // namespace tolvek
