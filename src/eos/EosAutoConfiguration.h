#pragma once
// The console set-up commands the second console link sends: the RTSP
// auto-configuration (two video streams on the console that play the
// program's RTSP streams) and the OSC TCP server commands (the console's OSC
// TCP port and SLIP framing).
//
// The command texts reach the console's command line, so they are built only
// from numbers: the RTSP base is an IPv4 address and a port held as integers
// and formatted here, never text taken from elsewhere.
//
// Plain values and pure functions; any thread.

#include "platform/osc/OscTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tolvek::eos {

inline constexpr uint16_t kRTSPServerPort = 8554;
inline constexpr char kConsoleNewCommandAddress[] = "/eos/user/0/newcmd";

struct EosAutoConfigureCommand {
    QString addressPattern;
    QStringList values;  // each sent as an OSC string
    friend bool operator==(const EosAutoConfigureCommand&, const EosAutoConfigureCommand&) = default;
};

// "rtsp://" + dotted IPv4 + ":" + port.
struct RTSPDisplayBase {
    uint32_t ipv4 = 0;  // host order
    uint16_t port = kRTSPServerPort;

    QString text() const;
    // A dotted IPv4 address (trimmed) and a port; none for any other text.
    static std::optional<RTSPDisplayBase> fromAddress(const QString& dottedIPv4, uint16_t port = kRTSPServerPort);
    // "rtsp://<dotted IPv4>:<port>", optionally with one trailing "/"; none
    // for any other text.
    static std::optional<RTSPDisplayBase> parse(const QString& baseURL);
    friend bool operator==(const RTSPDisplayBase&, const RTSPDisplayBase&) = default;
};

// The five RTSP commands, all to "/eos/user/0/newcmd".
QList<EosAutoConfigureCommand> makeRTSPAutoConfigureCommands(const RTSPDisplayBase& base);
// The same for a base URL that RTSPDisplayBase::parse() accepts; an empty
// list for any other text.
QList<EosAutoConfigureCommand> makeRTSPAutoConfigureCommands(const QString& baseURL);

// The two OSC TCP server commands for the port.
QList<EosAutoConfigureCommand> makeOSCTCPServerCommands(uint16_t port);

// The OSC message of a command: its address and one string per value.
osc::OscMessage oscMessage(const EosAutoConfigureCommand& command);

}  // namespace tolvek::eos
