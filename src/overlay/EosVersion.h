#pragma once
// The software version of an Eos console as major, minor and patch. Equality
// compares all three; there is no ordering of its own (callers compare major,
// then minor, then patch).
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

    // Splits the text at every "." (empty pieces dropped); the first three
    // pieces must each be a whole strict decimal integer (optional sign, no
    // spaces, signed 64-bit range); further pieces are ignored. Nothing with
    // fewer than three pieces or on any piece that is not such an integer.
    static std::optional<EosVersion> fromString(const QString& text);

    friend bool operator==(const EosVersion&, const EosVersion&) = default;
};

}  // namespace tolvek
