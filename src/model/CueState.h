#pragma once
// What each cue list of the lighting console is doing: the running cue of one
// list (CueListCurrentCueState) and the parameters the console reports for one
// cue (CurrentCueParameters), with the lenient reader of the console's cue
// reply and the cue-list key rules.
//
// Plain values, copied on assignment; every function here is pure and may be
// called from any thread.

#include "platform/osc/OscTypes.h"

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace tolvek {

// A number as an OSC message carries it: an integer or a floating point value.
// An integer never equals a double, even of the same value; a NaN double is
// unequal to itself.
class CueOSCNumber {
public:
    static CueOSCNumber makeInt(int64_t value) { return CueOSCNumber(Payload(std::in_place_index<0>, value)); }
    static CueOSCNumber makeDouble(double value) { return CueOSCNumber(Payload(std::in_place_index<1>, value)); }

    bool isInt() const { return payload_.index() == 0; }
    bool isDouble() const { return payload_.index() == 1; }
    std::optional<int64_t> intValue() const;
    std::optional<double> doubleValue() const;

    friend bool operator==(const CueOSCNumber&, const CueOSCNumber&) = default;

private:
    using Payload = std::variant<int64_t, double>;
    explicit CueOSCNumber(Payload payload) : payload_(payload) {}
    Payload payload_;
};

// The link target of a cue: a number or a text.
class CueLinkValue {
public:
    static CueLinkValue makeNumber(CueOSCNumber number) {
        return CueLinkValue(Payload(std::in_place_index<0>, number));
    }
    static CueLinkValue makeText(QString text) {
        return CueLinkValue(Payload(std::in_place_index<1>, std::move(text)));
    }

    bool isNumber() const { return payload_.index() == 0; }
    bool isText() const { return payload_.index() == 1; }
    std::optional<CueOSCNumber> number() const;
    std::optional<QString> text() const;

    friend bool operator==(const CueLinkValue&, const CueLinkValue&) = default;

private:
    using Payload = std::variant<CueOSCNumber, QString>;
    explicit CueLinkValue(Payload payload) : payload_(std::move(payload)) {}
    Payload payload_;
};

// The lenient readers of a cue-reply argument. Text (a string or a symbol) is
// trimmed of white space and line breaks first; integers from text take an
// optional sign.
namespace cueargs {
// Integers; finite floating point values without a fractional part inside the
// int64 range; text holding a decimal integer (absent when it overflows 64
// bits) or such a floating point number. Booleans and anything else: absent.
std::optional<int64_t> readInteger(const osc::OscArgument& argument);
// A Boolean; else a readable integer (true when not 0); else the text form,
// lower-cased: "true" or "false".
std::optional<bool> readBoolean(const osc::OscArgument& argument);
// Integers as int; finite floating point as double; text as int when it is a
// decimal integer, else as double when finite.
std::optional<CueOSCNumber> readNumber(const osc::OscArgument& argument);
// The argument's plain text form: text unchanged, integers in decimal, Booleans
// "true"/"false", floating point in shortest round-trip form ("2.0", "1e+16"),
// a character as itself, a blob as "<n> bytes", nil as "nil".
QString textForm(const osc::OscArgument& argument);
}  // namespace cueargs

// The parameters of one cue, in the order of the console's cue reply
// (argument position in the comment). Times and delays are milliseconds.
struct CurrentCueParameters {
    std::optional<uint32_t> idx;          // 0
    std::optional<QString> guid;          // 1
    std::optional<QString> label;         // 2
    std::optional<uint32_t> upTime;       // 3
    std::optional<uint32_t> upDelay;      // 4
    std::optional<uint32_t> downTime;     // 5
    std::optional<uint32_t> downDelay;    // 6
    std::optional<uint32_t> focusTime;    // 7
    std::optional<uint32_t> focusDelay;   // 8
    std::optional<uint32_t> colourTime;   // 9
    std::optional<uint32_t> colourDelay;  // 10
    std::optional<uint32_t> beamTime;     // 11
    std::optional<uint32_t> beamDelay;    // 12
    std::optional<bool> preheat;          // 13
    std::optional<CueOSCNumber> curve;    // 14
    std::optional<uint32_t> rate;         // 15
    std::optional<QString> mark;          // 16
    std::optional<QString> block;         // 17
    std::optional<QString> assert;        // 18
    std::optional<CueLinkValue> link;     // 19
    std::optional<uint32_t> followTime;   // 20
    std::optional<uint32_t> hangTime;     // 21
    std::optional<bool> allFade;          // 22
    std::optional<uint32_t> loop;         // 23
    std::optional<bool> solo;             // 24
    std::optional<QString> timeCode;      // 25
    std::optional<uint32_t> parts;        // 26
    std::optional<QString> notes;         // 27
    std::optional<QString> scene;         // 28
    bool isSceneStartCue = false;         // not read from the reply; set by the console link
    std::optional<bool> endScene;         // 29
    std::optional<int64_t> partIdx;       // 30

    // The number of reply positions read.
    static constexpr int64_t positionCount = 31;

    // Reads min(count, 31) positions, and no more than there are arguments; a
    // count below 1 reads none. An unusable argument leaves its field absent.
    static CurrentCueParameters parse(std::span<const osc::OscArgument> arguments, int64_t count);

    friend bool operator==(const CurrentCueParameters&, const CurrentCueParameters&) = default;
};

// The running cue of one cue list. The empty state of a list has only
// cueListNumber set.
struct CueListCurrentCueState {
    QString cueListNumber;
    QString cueNumber;
    QString cueText;
    QString cueTextRemainder;
    QString cueLabel;
    double percentComplete = 0;
    int32_t timeRemainingMs = 0;
    int32_t timeTotalMs = 0;
    int32_t eosCueFollowTimeMs = 0;
    int32_t eosCueHangTimeMs = 0;
    int32_t followHangRemainingMs = 0;
    CurrentCueParameters parameters;

    static CueListCurrentCueState empty(const QString& cueListKey);

    friend bool operator==(const CueListCurrentCueState&, const CueListCurrentCueState&) = default;
};

// Cue-list states keyed by normalizedCueListKey().
using CueStatesByList = QMap<QString, CueListCurrentCueState>;

// The key a cue list's state is stored under: the trimmed text, "1" when that
// is empty. No numeric normalisation ("01" and "1" differ).
QString normalizedCueListKey(const QString& key);

// Whether a key denotes cue list 1: a trimmed decimal integer (optional sign)
// equal to 1, or else the trimmed text "1". Empty text is not list 1.
bool isMainCueListKey(const QString& key);

}  // namespace tolvek

Q_DECLARE_METATYPE(tolvek::CueStatesByList)
