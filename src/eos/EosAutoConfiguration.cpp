/*
 * Builds the console commands that set up two video streams and an OSC TCP server, as plain data
 * that a last step turns into OSC messages. A stream base is accepted only as a dotted IPv4
 * address with a non-zero port, whether it comes as parts or as text, and is written back in one
 * uniform form.
 */
#include "eos/EosAutoConfiguration.h"

#include "platform/NumberParse.h"

#include <arpa/inet.h>

namespace tolvek::eos {
namespace {

std::optional<uint32_t> parseDottedIPv4(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    if (bytes.size() != text.size() || bytes.isEmpty()) return std::nullopt;
    in_addr address{};
    if (inet_pton(AF_INET, bytes.constData(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

}  // namespace

QString RTSPDisplayBase::text() const {
    return QStringLiteral("rtsp://%1.%2.%3.%4:%5")
        .arg((ipv4 >> 24) & 0xFF)
        .arg((ipv4 >> 16) & 0xFF)
        .arg((ipv4 >> 8) & 0xFF)
        .arg(ipv4 & 0xFF)
        .arg(port);
}

std::optional<RTSPDisplayBase> RTSPDisplayBase::fromAddress(const QString& dottedIPv4, uint16_t port) {
    if (port == 0) return std::nullopt;
    const std::optional<uint32_t> address = parseDottedIPv4(dottedIPv4.trimmed());
    if (!address) return std::nullopt;
    return RTSPDisplayBase{*address, port};
}

std::optional<RTSPDisplayBase> RTSPDisplayBase::parse(const QString& baseURL) {
    static const QString scheme = QStringLiteral("rtsp://");
    if (!baseURL.startsWith(scheme)) return std::nullopt;
    QString rest = baseURL.mid(scheme.size());
    // One closing slash is tolerated, since the stream paths add their own.
    if (rest.endsWith(QLatin1Char('/'))) rest.chop(1);
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    // Covers both a missing colon (-1) and an empty host (0).
    if (colon <= 0) return std::nullopt;
    const QString portText = rest.mid(colon + 1);
    // Requiring a leading digit refuses a sign or a space whatever the number parser would accept.
    if (portText.isEmpty() || !portText.front().isDigit()) return std::nullopt;
    const std::optional<uint16_t> port = parseUInt16(portText);
    if (!port) return std::nullopt;
    const QString host = rest.left(colon);
    // fromAddress() trims its input, so spaces around the host have to be refused here.
    if (host.trimmed() != host) return std::nullopt;
    return fromAddress(host, *port);
}

QList<EosAutoConfigureCommand> makeRTSPAutoConfigureCommands(const RTSPDisplayBase& base) {
    const QString address = QString::fromLatin1(kConsoleNewCommandAddress);
    const QString url = base.text();
    // Blind comes first, and both labels go before both paths.
    return {
        {address, {QStringLiteral("Blind Video_Stream Enter")}},
        {address, {QStringLiteral("Video_Stream 91 Label Tolvek Live#")}},
        {address, {QStringLiteral("Video_Stream 92 Label Tolvek Status#")}},
        {address, {QStringLiteral("Video_Stream 91 Path ") + url + QStringLiteral("/video#")}},
        {address, {QStringLiteral("Video_Stream 92 Path ") + url + QStringLiteral("/status#")}},
    };
}

QList<EosAutoConfigureCommand> makeRTSPAutoConfigureCommands(const QString& baseURL) {
    const std::optional<RTSPDisplayBase> base = RTSPDisplayBase::parse(baseURL);
    // A base that cannot be parsed gives an empty list, which is how a caller can tell.
    if (!base) return {};
    return makeRTSPAutoConfigureCommands(*base);
}

QList<EosAutoConfigureCommand> makeOSCTCPServerCommands(uint16_t port) {
    // The first command carries its whole text in the address and has no argument; the second
    // passes its text as an argument.
    return {
        {QStringLiteral("/eos/user/993/cmd/OSC_TCP_Server_Ports/%1/Enter").arg(port), {}},
        {QStringLiteral("/eos/user/993/cmd"), {QStringLiteral("OSC_TCP_Mode SLIP_(v1.1) Enter Enter")}},
    };
}

osc::OscMessage oscMessage(const EosAutoConfigureCommand& command) {
    osc::OscMessage message{command.addressPattern, {}};
    // Each value becomes one argument, in order; no values give a message without arguments.
    for (const QString& value : command.values) message.arguments.emplace_back(value);
    return message;
}

}  // namespace tolvek::eos
