/*
 * Turns typed text into a message for its field or into a decision about the stored port. Except
 * for the required RX ID, the validators accept empty text, because emptying a field is how a user
 * unsets a value or asks for its default. The port decisions parse and range-check the text again
 * and take the error flag as an argument, so they depend on nothing but their inputs.
 */
#include "views/settings/SourceFieldValidation.h"

#include "model/GraphemeText.h"
#include "model/SourceSettingTypes.h"
#include "platform/NumberParse.h"
#include "qlab/QLabWorkspaces.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace tolvek::views {

namespace {

// These strings are built during static initialisation, so no validator may be called from the
// initialiser of another global.
const QString kInvalidAddress = QStringLiteral("Invalid IP address format");
const QString kPortNotANumber = QStringLiteral("Port must be a number");

}  // namespace

QString trimmedText(const QString& text) { return text.trimmed(); }

PortTextCommit parsePortText(const QString& text, std::optional<uint16_t> currentPort, bool hasError) {
    // The error flag wins over everything else, even over blank text that would otherwise clear
    // the port.
    if (hasError) return PortTextCommit::unchanged();
    const QString trimmed = trimmedText(text);
    if (trimmed.isEmpty()) return currentPort ? PortTextCommit::clear() : PortTextCommit::unchanged();
    const std::optional<int64_t> value = parseInt64(trimmed);
    // The range is tested on the 64-bit value, before the cast: 70000 cut to 16 bits would be 4464
    // and pass for a valid port.
    if (!value || *value < 0 || *value > 65535) return PortTextCommit::unchanged();
    if (!isValidPort(*value)) return PortTextCommit::unchanged();
    const auto port = static_cast<uint16_t>(*value);
    if (currentPort && *currentPort == port) return PortTextCommit::unchanged();
    return PortTextCommit::set(port);
}

PortTextCommit commitOSCUdpPortText(const QString& text, std::optional<uint16_t> currentPort, bool hasError) {
    constexpr uint16_t kDefault = 3087;
    if (hasError) return PortTextCommit::unchanged();
    if (trimmedText(text).isEmpty()) {
        // An unset port is not equal to 3087, so blank text then stores the default explicitly;
        // with 3087 already stored nothing changes.
        return currentPort == kDefault ? PortTextCommit::unchanged() : PortTextCommit::set(kDefault);
    }
    return parsePortText(text, currentPort, false);
}

FieldError validateEosHost(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    if (text.split(u'.', Qt::SkipEmptyParts).size() == 4) return std::nullopt;
    return kInvalidAddress;
}

FieldError validateEosPort(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    const std::optional<int64_t> value = parseInt64(text);
    if (!value) return kPortNotANumber;
    // This range admits 65535 and 8554, both of which isValidPort() refuses for the other port
    // fields.
    if (*value < 1024 || *value > 65535) return QStringLiteral("Port must be between 1024-65535");
    return std::nullopt;
}

FieldError validateOSCUdpPort(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    const std::optional<int64_t> value = parseInt64(text);
    if (!value) return kPortNotANumber;
    if (!isValidPort(*value)) return QStringLiteral("Port must be 1024-65534 and cannot be 8554");
    return std::nullopt;
}

FieldError validateTimecodeReceiverPort(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    // Text that does not fit 16 bits yields no value, so "70000" gets the not-a-number message
    // while "80" gets the range message.
    const std::optional<uint16_t> value = parseUInt16(text);
    if (!value) return kPortNotANumber;
    if (!isValidPort(*value)) return QStringLiteral("Port must be between %1-%2").arg(1024).arg(65534);
    return std::nullopt;
}

FieldError validateTimecodeMulticastAddress(const QString& text) {
    if (text.isEmpty() || isValidIPv4Address(text)) return std::nullopt;
    return kInvalidAddress;
}

FieldError validateTimecodeRxID(const QString& text) {
    // Trimmed first, so a field holding only spaces counts as missing rather than as a wrong
    // number.
    const QString trimmed = trimmedText(text);
    if (trimmed.isEmpty()) return QStringLiteral("Timecode RX ID is required");
    const std::optional<int64_t> value = parseInt64(trimmed);
    if (!value) return QStringLiteral("Timecode RX ID must be a number");
    if (*value < 1 || *value > 32) return QStringLiteral("Timecode RX ID must be between %1-%2").arg(1).arg(32);
    return std::nullopt;
}

FieldError validateMIDIHost(const QString& text) {
    const QString trimmed = trimmedText(text);
    if (trimmed.isEmpty() || isValidIPv4Address(trimmed)) return std::nullopt;
    return kInvalidAddress;
}

QString sanitizedPasscodeInput(const QString& text) {
    QString result;
    int kept = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size() && kept < 4) {
        // The finder starts at the first character and returns -1 once no boundary is left; the
        // rest of the text is then taken as one last piece, so the loop ends.
        const qsizetype next = finder.toNextBoundary();
        const qsizetype end = next < 0 ? text.size() : next;
        const QStringView character = QStringView(text).mid(start, end - start);
        // Decoding to a full code point lets digits outside the 16-bit range be recognised. For
        // "1a2b345" the pieces 1, 2, 3 and 4 are kept, the letters are dropped, and the loop stops
        // before the 5.
        const char32_t first = character.toUcs4().value(0);
        if (QChar::isNumber(first)) {
            result += character;
            ++kept;
        }
        start = end;
    }
    return result;
}

FieldError validateQLabPasscode(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    // User-perceived characters are counted, not UTF-16 units, since one digit of some scripts
    // takes two units.
    if (graphemes::count(text) == 4 && qlab::isAllDigits(text)) return std::nullopt;
    return QStringLiteral("Passcode must be exactly 4 digits");
}

QString draftText(int64_t value) { return QString::number(value); }

QString draftText(std::optional<uint16_t> value) { return value ? QString::number(*value) : QString(); }

}  // namespace tolvek::views
