#pragma once
// The software version of an Eos console as major, minor and patch. Equality
// compares all three; there is no ordering of its own (callers compare major,
// then minor, then patch).
//
// The model owns this type because the settings persist it; the overlay and
// the Eos link use it from here.
//
// A plain value; any thread.

#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek {

struct EosVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;

    // Splits the text at every "." that stands as a whole user-perceived
    // character (empty pieces dropped); the first three pieces must each be a
    // whole strict decimal integer (optional sign, no spaces, signed 64-bit
    // range); further pieces are ignored. Nothing with fewer than three pieces
    // or on any piece that is not such an integer.
    static std::optional<EosVersion> fromString(const QString& text);

    friend bool operator==(const EosVersion&, const EosVersion&) = default;
};

// "major.minor.patch" in decimal, the form the settings store.
QString versionText(const EosVersion& version);

// True when the version is later than major.minor.patch given, compared
// major first, then minor, then patch.
bool isLaterThan(const EosVersion& version, int64_t major, int64_t minor, int64_t patch);

}  // namespace tolvek
