#pragma once
// The debug lines of the emulated ETC Response gateway and the two switches
// that turn them on.
//
// A switch is on when the launch arguments hold its argument, else when its
// environment variable is exactly "1", else when its user defaults key holds
// true; the verbose switch also turns the debug switch on. No source turns a
// switch off. The process's switches are read once, on first use, and kept
// for the life of the process.
//
// Lines are "[ETCResponseGW] " + the message (a message that already starts
// with the prefix is printed as it stands), written through the receivers'
// line printer only while the debug switch is on; verbose lines also need the
// verbose switch. Callers that build costly messages pass a builder, which
// runs only when the line is printed.
//
// Any thread: lines of the listener queue and the main thread never
// interleave (the standard output stream is locked around each line).

#include "timecode/TimecodeReceiverEnvironment.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>

namespace tolvek {

struct ETCResponseGWDebugSwitches {
    bool debug = false;
    bool verbose = false;
    friend bool operator==(const ETCResponseGWDebugSwitches&, const ETCResponseGWDebugSwitches&) = default;
};

// What the switches are read from.
struct ETCResponseGWDebugSources {
    QStringList arguments;
    std::optional<QByteArray> debugEnvironment;    // ETC_RESPONSE_GW_DEBUG
    std::optional<QByteArray> verboseEnvironment;  // ETC_RESPONSE_GW_VERBOSE
    std::optional<bool> debugDefault;              // etcResponseGWDebugLogging
    std::optional<bool> verboseDefault;            // etcResponseGWVerboseLogging
};

inline constexpr char kETCResponseGWDebugArgument[] = "--etc-response-gw-debug";
inline constexpr char kETCResponseGWVerboseArgument[] = "--etc-response-gw-verbose";
inline constexpr char kETCResponseGWDebugVariable[] = "ETC_RESPONSE_GW_DEBUG";
inline constexpr char kETCResponseGWVerboseVariable[] = "ETC_RESPONSE_GW_VERBOSE";
inline constexpr char kETCResponseGWDebugKey[] = "etcResponseGWDebugLogging";
inline constexpr char kETCResponseGWVerboseKey[] = "etcResponseGWVerboseLogging";

ETCResponseGWDebugSwitches resolveETCResponseGWDebugSwitches(const ETCResponseGWDebugSources& sources);

// The process's switches: QCoreApplication::arguments(), the environment and
// the standard defaults store, read on the first call.
ETCResponseGWDebugSwitches processETCResponseGWDebugSwitches();

class ETCResponseGWLog {
public:
    static constexpr char kPrefix[] = "[ETCResponseGW] ";

    ETCResponseGWLog(ETCResponseGWDebugSwitches switches, TimecodeLinePrinter printer);

    bool debugEnabled() const { return switches_.debug || switches_.verbose; }
    bool verboseEnabled() const { return switches_.verbose; }

    void debug(const QString& message) const {
        if (debugEnabled()) print(message);
    }
    void verbose(const QString& message) const {
        if (verboseEnabled()) print(message);
    }
    // Builds the message only when it is printed.
    template <typename Builder, std::enable_if_t<std::is_invocable_r_v<QString, Builder>, int> = 0>
    void debug(Builder&& build) const {
        if (debugEnabled()) print(build());
    }
    template <typename Builder, std::enable_if_t<std::is_invocable_r_v<QString, Builder>, int> = 0>
    void verbose(Builder&& build) const {
        if (verboseEnabled()) print(build());
    }

private:
    void print(const QString& message) const;

    ETCResponseGWDebugSwitches switches_;
    TimecodeLinePrinter printer_;
};

}  // namespace tolvek
