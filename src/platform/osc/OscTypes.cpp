/*
 * Derives each OSC type tag from the variant alternative an argument holds, so no tag is stored
 * that could disagree with its value. The readers here unwrap a wrapper struct to its bare field,
 * and the equality defined here is what comparing messages, and so bundles and packets, comes down
 * to.
 */
#include "OscTypes.h"

#include <bit>

namespace tolvek::osc {
namespace {

// Bool is the one type whose tag depends on the value. A new numeric alternative needs its own
// overload, or it could convert silently to one of these.
struct TagOf {
    char operator()(int32_t) const { return 'i'; }
    char operator()(float) const { return 'f'; }
    char operator()(int64_t) const { return 'h'; }
    char operator()(double) const { return 'd'; }
    char operator()(const OscTimeTag&) const { return 't'; }
    char operator()(const QString&) const { return 's'; }
    char operator()(const OscSymbol&) const { return 'S'; }
    char operator()(bool v) const { return v ? 'T' : 'F'; }
    char operator()(const OscNil&) const { return 'N'; }
    char operator()(const OscImpulse&) const { return 'I'; }
    char operator()(const QByteArray&) const { return 'b'; }
    char operator()(const OscMidi&) const { return 'm'; }
    char operator()(const OscChar&) const { return 'c'; }
};

}  // namespace

char OscArgument::tag() const { return std::visit(TagOf{}, value_); }

std::optional<uint64_t> OscArgument::asTimeTag() const {
    if (const auto* v = std::get_if<OscTimeTag>(&value_)) return v->value;
    return std::nullopt;
}

std::optional<QString> OscArgument::asSymbol() const {
    if (const auto* v = std::get_if<OscSymbol>(&value_)) return v->text;
    return std::nullopt;
}

std::optional<char32_t> OscArgument::asChar() const {
    if (const auto* v = std::get_if<OscChar>(&value_)) return v->value;
    return std::nullopt;
}

bool operator==(const OscArgument& a, const OscArgument& b) {
    // Must come first: std::get below would throw if b held another type than a.
    if (a.value_.index() != b.value_.index()) return false;
    if (const auto* fa = std::get_if<float>(&a.value_))
        return std::bit_cast<uint32_t>(*fa) == std::bit_cast<uint32_t>(std::get<float>(b.value_));
    if (const auto* da = std::get_if<double>(&a.value_))
        return std::bit_cast<uint64_t>(*da) == std::bit_cast<uint64_t>(std::get<double>(b.value_));
    return a.value_ == b.value_;
}

// Arguments 7 (int32_t), "a" and true give "isT"; no arguments give an empty array.
QByteArray OscMessage::typeTags() const {
    QByteArray tags;
    tags.reserve(static_cast<qsizetype>(arguments.size()));
    for (const OscArgument& argument : arguments) tags.append(argument.tag());
    return tags;
}

}  // namespace tolvek::osc
