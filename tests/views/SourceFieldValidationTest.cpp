// The source settings' field checks and port decisions: every message text,
// the edges of each range, and the differences between the fields (the Eos
// host counts pieces only, the Eos port accepts 65535, the timecode ports
// parse 16-bit values).

#include "views/settings/SourceFieldValidation.h"

#include <gtest/gtest.h>

#include <functional>

namespace tolvek::views {
namespace {

// Runs the settings' validators and port decisions over tables of typed text, so a new case is
// usually one more row. For a validator, a row pairs the text with the message it must produce,
// and no message means the text is accepted. The port decisions get their own table, because they
// also depend on the current value and on whether the field already shows an error, and they
// answer with set, clear or unchanged instead of a message.
struct Check {
    const char* text;
    std::optional<const char*> message;
};

// Uses EXPECT, so one wrong row does not hide the rest, and prints the field name and text to
// identify the failing row. An accepted text must give an empty optional; an empty message string
// would not compare equal.
void expectTable(const char* name, const std::function<FieldError(const QString&)>& validator,
                 std::initializer_list<Check> table) {
    for (const Check& row : table) {
        const FieldError got = validator(QString::fromUtf8(row.text));
        const FieldError want = row.message ? FieldError(QString::fromUtf8(*row.message)) : FieldError(std::nullopt);
        EXPECT_EQ(got, want) << name << " \"" << row.text << "\" gave " << got.value_or("<none>").toStdString();
    }
}

const char* const kAddress = "Invalid IP address format";
const char* const kNumber = "Port must be a number";

TEST(SourceFieldValidation, EosHostCountsPiecesOnly) {
    expectTable("host", validateEosHost,
                {{"", std::nullopt},
                 {"10.0.0.1", std::nullopt},
                 {"a.b.c.d", std::nullopt},
                 {"10.0.0.1.", std::nullopt},
                 {"1..2.3.4", std::nullopt},
                 {"999.1.1.1", std::nullopt},
                 {"10..0.1", kAddress},
                 {"10.0.1", kAddress},
                 {"1.2.3.4.5", kAddress},
                 {"localhost", kAddress},
                 {" ", kAddress}});
}

TEST(SourceFieldValidation, PortFieldsDifferInRangeAndParsing) {
    const char* const eosRange = "Port must be between 1024-65535";
    // A sign is part of a valid number, so "-5" parses and then fails the range, while a lone "+"
    // is no number. The twenty-digit text overflows and gets the number message as well. Spaces
    // are not trimmed.
    expectTable("eos port", validateEosPort,
                {{"", std::nullopt},
                 {"1024", std::nullopt},
                 {"65535", std::nullopt},
                 {"+3037", std::nullopt},
                 {"1023", eosRange},
                 {"70000", eosRange},
                 {"-5", eosRange},
                 {"12a", kNumber},
                 {" 3037", kNumber},
                 {"+", kNumber},
                 {"99999999999999999999", kNumber}});
    const char* const udpRange = "Port must be 1024-65534 and cannot be 8554";
    // Differs from the Eos port at two values: 65535 and 8554 are refused. 70000 still gets the
    // range message, so the text is parsed wider than 16 bits.
    expectTable("udp port", validateOSCUdpPort,
                {{"", std::nullopt},
                 {"3087", std::nullopt},
                 {"65534", std::nullopt},
                 {"65535", udpRange},
                 {"8554", udpRange},
                 {"70000", udpRange},
                 {"1023", udpRange},
                 {"x", kNumber}});
    const char* const receiverRange = "Port must be between 1024-65534";
    // Parsing into 16 bits decides which message appears: 70000 and -5 do not fit and count as no
    // number, whereas 65535 fits and fails the range.
    expectTable("receiver port", validateTimecodeReceiverPort,
                {{"", std::nullopt},
                 {"6454", std::nullopt},
                 {"+5004", std::nullopt},
                 {"65534", std::nullopt},
                 {"65535", receiverRange},
                 {"8554", receiverRange},
                 {"1023", receiverRange},
                 {"70000", kNumber},
                 {"-5", kNumber},
                 {"5004 ", kNumber}});
}

TEST(SourceFieldValidation, AddressesRxIDAndPasscode) {
    // The text is checked as typed, so one leading space makes a good address fail. Each part must
    // also fit a byte, which rules out 256.
    expectTable("multicast", validateTimecodeMulticastAddress,
                {{"", std::nullopt},
                 {"239.1.2.3", std::nullopt},
                 {" 239.1.2.3", kAddress},
                 {"239.1.2.256", kAddress},
                 {"239.1.2", kAddress}});
    // Trimmed before the check, unlike the multicast field, so a text of spaces counts as empty
    // and is accepted.
    expectTable("midi host", validateMIDIHost,
                {{"", std::nullopt},
                 {"   ", std::nullopt},
                 {" 10.0.0.5 ", std::nullopt},
                 {"10.0.0.5x", kAddress},
                 {"host.local", kAddress}});
    // The one field here where empty text is an error. It is trimmed first, so spaces alone give
    // the same "required" message.
    expectTable("rx id", validateTimecodeRxID,
                {{"1", std::nullopt},
                 {" 32 ", std::nullopt},
                 {"", "Timecode RX ID is required"},
                 {"  ", "Timecode RX ID is required"},
                 {"x1", "Timecode RX ID must be a number"},
                 {"0", "Timecode RX ID must be between 1-32"},
                 {"40", "Timecode RX ID must be between 1-32"}});
    const char* const passcode = "Passcode must be exactly 4 digits";
    // Length and content both count: " 123" has four characters, but the space is not a digit.
    expectTable("passcode", validateQLabPasscode,
                {{"", std::nullopt},
                 {"1234", std::nullopt},
                 {"\u0661\u0662\u0663\u0664", std::nullopt},  // Arabic-Indic digits are numbers too
                 {"123", passcode},
                 {"12345", passcode},
                 {"12a4", passcode},
                 {" 123", passcode}});
}

TEST(SourceFieldValidation, SanitizedPasscodeKeepsFirstFourNumbers) {
    EXPECT_EQ(sanitizedPasscodeInput(QStringLiteral("12a")), QStringLiteral("12"));
    // Separators are dropped before the cut, so the digits 1234567 are found first and then
    // shortened to 1234. A short result is not padded, as "12a" shows.
    EXPECT_EQ(sanitizedPasscodeInput(QStringLiteral("1 2-3x4567")), QStringLiteral("1234"));
    EXPECT_EQ(sanitizedPasscodeInput(QStringLiteral("\u0661\u0662")), QStringLiteral("\u0661\u0662"));
    EXPECT_EQ(sanitizedPasscodeInput(QStringLiteral("abc")), QString());
}

TEST(SourceFieldValidation, PortDecisions) {
    using C = PortTextCommit;
    struct Row {
        const char* text;
        std::optional<uint16_t> current;
        bool hasError;
        C expected;
    };
    // Text is trimmed here, although the port validators refuse spaces. Blank text clears only
    // when there is a value to clear: with 4000 stored it gives clear, with nothing stored it
    // gives unchanged. Bad or out-of-range text leaves the stored value alone, and an error on the
    // field blocks even a good 5000.
    const Row rows[] = {
        {" 5000 ", std::nullopt, false, C::set(5000)},
        {"5000", 5000, false, C::unchanged()},
        {"+5000", std::nullopt, false, C::set(5000)},
        {"1024", std::nullopt, false, C::set(1024)},
        {"65534", std::nullopt, false, C::set(65534)},
        {"1023", std::nullopt, false, C::unchanged()},
        {"8554", std::nullopt, false, C::unchanged()},
        {"65535", std::nullopt, false, C::unchanged()},
        {"70000", std::nullopt, false, C::unchanged()},
        {"-5", std::nullopt, false, C::unchanged()},
        {"50a0", std::nullopt, false, C::unchanged()},
        {"+", std::nullopt, false, C::unchanged()},
        {"", 4000, false, C::clear()},
        {"  ", 4000, false, C::clear()},
        {"", std::nullopt, false, C::unchanged()},
        {"5000", std::nullopt, true, C::unchanged()},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parsePortText(QString::fromUtf8(row.text), row.current, row.hasError), row.expected)
            << "\"" << row.text << "\"";
    }
    // This field falls back to 3087 on blank text instead of clearing. If 3087 is already stored,
    // as in the next case, there is nothing to change.
    EXPECT_EQ(commitOSCUdpPortText(QString(), std::nullopt, false), C::set(3087));
    EXPECT_EQ(commitOSCUdpPortText(QStringLiteral(" "), 3087, false), C::unchanged());
    EXPECT_EQ(commitOSCUdpPortText(QString(), 4000, false), C::set(3087));
    EXPECT_EQ(commitOSCUdpPortText(QStringLiteral("4000"), 3087, false), C::set(4000));
    EXPECT_EQ(commitOSCUdpPortText(QStringLiteral("4000"), 3087, true), C::unchanged());
    EXPECT_EQ(commitOSCUdpPortText(QStringLiteral("8554"), 3087, false), C::unchanged());
}

}  // namespace
}  // namespace tolvek::views
