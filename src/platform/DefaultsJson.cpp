/*
 * Converts a map of settings to indented JSON text and back, keeping integers, doubles, strings
 * and byte arrays distinct. Encoding first reduces each value to a few QVariant kinds (bool,
 * qlonglong, finite double, QString, QByteArray, list, map), then a recursive writer prints them.
 * Decoding is a recursive descent over a borrowed byte range, with the same nesting limit. Either
 * direction gives a whole result or nothing. Fetching the text from a device is a separate step
 * with its own size limit, and its result can be handed to the decoder.
 */
#include "DefaultsJson.h"

#include "NumberParse.h"

#include <QIODevice>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace tolvek {
namespace {

// Marks an object that stands for a byte array, as JSON has no such kind. A dictionary key spelled
// the same way is written with a second dollar sign, see escapedName.
const QString kDataMember = QStringLiteral("$data");

// `depth` counts the containers around the value, the top-level object
// included; a list or dictionary adds one more level.
std::optional<QVariant> canonical(const QVariant& value, int depth) {
    // A list or dictionary found here would sit one level below its surroundings, hence the + 1.
    // Numbers, booleans and strings add no level and pass even where a container no longer does.
    const bool tooDeepForAContainer = depth + 1 > kMaxDefaultsNesting;
    switch (value.typeId()) {
        case QMetaType::Bool:
            return QVariant(value.toBool());
        // These kinds all fit in a signed 64-bit integer, so unlike the unsigned 64-bit case below
        // they need no range check.
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::LongLong:
            return QVariant(static_cast<qlonglong>(value.toLongLong()));
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const qulonglong u = value.toULongLong();
            // 9223372036854775807 is the largest value that passes. One more would turn negative
            // in the cast, so it is refused instead.
            if (u > static_cast<qulonglong>(std::numeric_limits<qlonglong>::max())) return std::nullopt;
            return QVariant(static_cast<qlonglong>(u));
        }
        case QMetaType::Float:
        case QMetaType::Double: {
            const double d = value.toDouble();
            // JSON has no spelling for infinity or NaN.
            if (!std::isfinite(d)) return std::nullopt;
            return QVariant(d);
        }
        case QMetaType::QString:
            return value;
        case QMetaType::QByteArray:
            return value;
        case QMetaType::QStringList: {
            if (tooDeepForAContainer) return std::nullopt;
            QVariantList list;
            // Strings are already canonical, so the items are wrapped directly, without a
            // recursive call.
            for (const QString& s : value.toStringList()) list.append(QVariant(s));
            return QVariant(list);
        }
        case QMetaType::QVariantList: {
            if (tooDeepForAContainer) return std::nullopt;
            QVariantList list;
            for (const QVariant& item : value.toList()) {
                auto c = canonical(item, depth + 1);
                // One item that cannot be stored fails the whole list; dropping it would shift the
                // positions of those after it.
                if (!c) return std::nullopt;
                list.append(*c);
            }
            return QVariant(list);
        }
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash: {
            if (tooDeepForAContainer) return std::nullopt;
            QVariantMap map;
            // A hash is copied into a map first. Both kinds then share the loop below, and the
            // unspecified order of the hash gives way to key order, so equal contents give equal
            // text.
            const QVariantMap source = value.typeId() == QMetaType::QVariantMap ? value.toMap() : [&] {
                QVariantMap m;
                const QVariantHash h = value.toHash();
                for (auto it = h.begin(); it != h.end(); ++it) m.insert(it.key(), it.value());
                return m;
            }();
            for (auto it = source.begin(); it != source.end(); ++it) {
                auto c = canonical(it.value(), depth + 1);
                if (!c) return std::nullopt;
                map.insert(it.key(), *c);
            }
            return QVariant(map);
        }
        default:
            // An invalid QVariant ends here too: there is no canonical form for null.
            return std::nullopt;
    }
}

// Whether the value is already in its canonical kinds (as every value the
// store holds is), so the writer need not copy it first.
bool isCanonical(const QVariant& value, int depth) {
    // The same limit as in canonical(). The two functions have to stay in step: what is accepted
    // here goes to writeValue unconverted, so it must be a kind that writeValue has a branch for.
    const bool tooDeepForAContainer = depth + 1 > kMaxDefaultsNesting;
    switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::LongLong:
        case QMetaType::QString:
        case QMetaType::QByteArray:
            return true;
        case QMetaType::Double:
            // The kind alone is not enough, as an infinite or NaN double has no JSON form.
            return std::isfinite(value.toDouble());
        case QMetaType::QVariantList: {
            if (tooDeepForAContainer) return false;
            const QVariantList list = value.toList();
            for (const QVariant& item : list)
                if (!isCanonical(item, depth + 1)) return false;
            return true;
        }
        case QMetaType::QVariantMap: {
            if (tooDeepForAContainer) return false;
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it)
                if (!isCanonical(it.value(), depth + 1)) return false;
            return true;
        }
        default:
            // False means "convert first", not "cannot be stored": an int, a float, a QStringList
            // or a hash gets here although canonical() accepts it.
            return false;
    }
}

// ---- writing ----

void writeString(QByteArray& out, const QString& text) {
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    // Working on UTF-8 bytes is enough, because each byte of a multi-byte character is 0x80 or
    // above and cannot be mistaken for a quote, a backslash or a control character. Such
    // characters go out unescaped.
    const QByteArray utf8 = text.toUtf8();
    const char* run = utf8.constData();  // the plain bytes not yet written
    const char* const end = run + utf8.size();
    for (const char* p = run; p != end; ++p) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass for a control
        // character in the comparison below.
        const auto u = static_cast<unsigned char>(*p);
        if (u >= 0x20 && *p != '"' && *p != '\\') continue;
        // Writes the plain bytes before the special one and starts the next run after it, since
        // the switch writes its replacement. For a"b this appends a, then the escaped quote, and
        // the b follows after the loop.
        out.append(run, p - run);
        run = p + 1;
        switch (*p) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                out.append("\\u00");
                out.append(hex[u >> 4]);
                out.append(hex[u & 0xF]);
        }
    }
    // The bytes after the last escaped one, or the whole text when nothing needed escaping.
    out.append(run, end - run);
    out.append('"');
}

void writeIndent(QByteArray& out, int level) { out.append(level * 2, ' '); }

// Doubles a leading dollar sign, so that a dictionary with the single key "$data" is not read back
// as bytes. "$data" becomes "$$data" and "$$x" becomes "$$$x"; the parser takes one sign off
// again. A dollar sign further in is left alone.
QString escapedName(const QString& name) {
    return !name.isEmpty() && name.front() == QLatin1Char('$') ? QLatin1Char('$') + name : name;
}

// Writes a canonical value.
void writeValue(QByteArray& out, const QVariant& value, int level) {
    switch (value.typeId()) {
        case QMetaType::Bool:
            out.append(value.toBool() ? "true" : "false");
            return;
        case QMetaType::LongLong: {
            // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so the
            // conversion cannot run out of room and ec needs no check.
            char buffer[32];
            auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.toLongLong());
            out.append(buffer, ptr - buffer);
            return;
        }
        case QMetaType::Double: {
            // Without a format argument to_chars gives the shortest text that reads back as the
            // same double, at most 24 characters.
            char buffer[64];
            auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.toDouble());
            // For 5.0 the text is "5", which the parser would take for an integer, so it is
            // completed to "5.0". A text such as "1e+22" already has its exponent and stays as it
            // is.
            const std::string_view text(buffer, static_cast<size_t>(ptr - buffer));
            out.append(text.data(), static_cast<qsizetype>(text.size()));
            // A double always carries a fraction or an exponent so that it
            // reads back as a double.
            if (text.find_first_of(".eE") == std::string_view::npos) out.append(".0");
            return;
        }
        case QMetaType::QString:
            writeString(out, value.toString());
            return;
        case QMetaType::QByteArray:
            out.append("{\"$data\": \"");
            // The base64 alphabet holds no character that JSON escapes, so the text can bypass
            // writeString.
            out.append(value.toByteArray().toBase64());
            out.append("\"}");
            return;
        case QMetaType::QVariantList: {
            const QVariantList list = value.toList();
            if (list.isEmpty()) {
                out.append("[]");
                return;
            }
            out.append("[\n");
            for (qsizetype i = 0; i < list.size(); ++i) {
                // The level is that of the line on which the value starts. Items go one level
                // deeper, and the closing bracket returns to the level itself. The opening bracket
                // gets no indent because it follows a name or an indent that the caller has
                // written.
                writeIndent(out, level + 1);
                writeValue(out, list[i], level + 1);
                out.append(i + 1 < list.size() ? ",\n" : "\n");
            }
            writeIndent(out, level);
            out.append(']');
            return;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            if (map.isEmpty()) {
                out.append("{}");
                return;
            }
            out.append("{\n");
            // Needed just for the commas: JSON allows none after the last member.
            qsizetype i = 0;
            for (auto it = map.begin(); it != map.end(); ++it, ++i) {
                writeIndent(out, level + 1);
                writeString(out, escapedName(it.key()));
                out.append(": ");
                writeValue(out, it.value(), level + 1);
                out.append(i + 1 < map.size() ? ",\n" : "\n");
            }
            writeIndent(out, level);
            out.append('}');
            return;
        }
        default:
            out.append("null");  // not reached: values are canonical
    }
}

// ---- reading ----

class Parser {
public:
    // Holds bare pointers into the text, which therefore has to outlive the parser. The values
    // returned own their data.
    explicit Parser(QByteArrayView text) : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<QVariantMap> parseDocument() {
        // The length is tested first, so that a text of fewer than three bytes is not read past
        // its end.
        if (end_ - p_ >= 3 && static_cast<unsigned char>(p_[0]) == 0xEF && static_cast<unsigned char>(p_[1]) == 0xBB &&
            static_cast<unsigned char>(p_[2]) == 0xBF) {
            p_ += 3;  // a byte-order mark written by an editor
        }
        skipSpace();
        // An empty text, or one of white space alone, means no settings and is not an error.
        if (p_ == end_) return QVariantMap();
        if (*p_ != '{') return std::nullopt;
        QVariantMap map;
        if (!parseMembers(map, 1, /*topLevel=*/true)) return std::nullopt;
        skipSpace();
        // Anything but white space after the closing brace makes the whole text invalid.
        if (p_ != end_) return std::nullopt;
        return map;
    }

private:
    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    bool consume(char c) {
        skipSpace();
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    // Leaves the position unchanged on a mismatch. It does not look at what follows the word: in
    // "truex" the x is refused by the caller, which expects a comma or a closing bracket.
    bool literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size()) return false;
        if (std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    // A value; an invalid QVariant stands for null (and for a number beyond
    // the double range, which also sets outOfRangeNumber_). Nothing on a
    // syntax error.
    std::optional<QVariant> parseValue(int depth) {
        skipSpace();
        if (p_ == end_) return std::nullopt;
        switch (*p_) {
            case '{': {
                QVariantMap map;
                bool lonelyData = false;
                if (!parseMembers(map, depth + 1, false, &lonelyData)) return std::nullopt;
                // The object has been read as an ordinary map by now; the flag tells that it
                // stands for bytes. Text that is not valid base64 fails the document and is not
                // kept as a dictionary.
                if (lonelyData) return decodeData(map);
                return QVariant(map);
            }
            case '[': {
                QVariantList list;
                if (!parseElements(list, depth + 1)) return std::nullopt;
                return QVariant(list);
            }
            case '"': {
                auto s = parseString();
                if (!s) return std::nullopt;
                return QVariant(*s);
            }
            case 't':
                if (literal("true")) return QVariant(true);
                return std::nullopt;
            case 'f':
                if (literal("false")) return QVariant(false);
                return std::nullopt;
            case 'n':
                if (literal("null")) return QVariant();
                return std::nullopt;
            default:
                // Any other character ends here as well and is refused, as a number has to begin
                // with a minus sign or a digit.
                return parseNumber();
        }
    }

    // The bytes of an object whose only member is "$data" with a string;
    // nothing when that string is not strict base64.
    static std::optional<QVariant> decodeData(const QVariantMap& map) {
        const QString encoded = map.value(kDataMember).toString();
        // Tested before toLatin1(), whose result is undefined for characters outside Latin-1.
        for (QChar ch : encoded) {
            if (ch.unicode() > 0x7F) return std::nullopt;
        }
        auto decoded = QByteArray::fromBase64Encoding(encoded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return std::nullopt;
        return QVariant(decoded.decoded);
    }

    // Members of an object; lonelyData tells whether its only member is
    // "$data" with a string (never at the top level).
    bool parseMembers(QVariantMap& map, int depth, bool topLevel, bool* lonelyData = nullptr) {
        // Tested on entry, here and in parseElements, so the mutual recursion with parseValue
        // stays bounded whatever the input.
        if (depth > kMaxDefaultsNesting) return false;
        // The caller has already seen the brace, so it is skipped without a test.
        ++p_;  // '{'
        skipSpace();
        bool onlyData = false;
        int count = 0;
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (p_ == end_ || *p_ != '"') return false;
            auto name = parseString();
            if (!name) return false;
            if (!consume(':')) return false;
            auto value = parseValue(depth);
            if (!value) return false;
            ++count;
            // Compares the name as written, before a dollar sign is removed, so "$$data" does not
            // match. A "$data" member holding a number or null leaves the object an ordinary one.
            const bool isDataMember = *name == kDataMember && value->typeId() == QMetaType::QString;
            // Set anew for each member: a second one makes the count 2 and clears it.
            onlyData = count == 1 && isDataMember;
            QString key = *name;
            // Undoes escapedName: "$$data" becomes "$data", while a name with a single dollar sign
            // stays as it is.
            if (key.startsWith(QLatin1String("$$"))) key.remove(0, 1);
            // A null is no value: its member is skipped. A top-level member
            // that holds a number beyond the double range anywhere inside it
            // reads as absent, like a value of the wrong kind.
            const bool unreadable = topLevel && std::exchange(outOfRangeNumber_, false);
            // When a name is repeated, the last usable value wins; a later null leaves the earlier
            // value in place. Nested objects do not clear the out-of-range flag, so it reaches the
            // top-level member around them.
            if (value->isValid() && !unreadable) map.insert(key, *value);
            skipSpace();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                // The next round insists on a quote, so a comma before the closing brace is an
                // error.
                ++p_;
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                break;
            }
            return false;
        }
        // An empty object returns earlier, which leaves the caller's flag at its initial false.
        if (lonelyData) *lonelyData = !topLevel && onlyData;
        return true;
    }

    bool parseElements(QVariantList& list, int depth) {
        if (depth > kMaxDefaultsNesting) return false;
        ++p_;  // '['
        skipSpace();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            // After a comma a value must follow: in "[1,]" the closing bracket reaches
            // parseNumber, which refuses it.
            auto value = parseValue(depth);
            if (!value) return false;
            if (value->isValid()) list.append(*value);  // a null element is skipped
            skipSpace();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            return false;
        }
    }

    static void appendUtf8(QByteArray& out, char32_t cp) {
        // The caller has replaced lone surrogates and combined pairs, so the code point is a valid
        // one of at most 0x10FFFF. U+20AC takes the three-byte branch and gives E2 82 AC.
        if (cp < 0x80) {
            out.append(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.append(static_cast<char>(0xC0 | (cp >> 6)));
            out.append(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.append(static_cast<char>(0xE0 | (cp >> 12)));
            out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.append(static_cast<char>(0xF0 | (cp >> 18)));
            out.append(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.append(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    std::optional<char32_t> hex4() {
        // Checked once for all four digits. When a digit is wrong the position has already moved,
        // so a caller that wants to carry on must restore it.
        if (end_ - p_ < 4) return std::nullopt;
        char32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<char32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<char32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<char32_t>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return v;
    }

    std::optional<QString> parseString() {
        ++p_;  // '"'
        // Bytes are collected and decoded together at the end, because a character of several
        // bytes arrives here one byte at a time.
        QByteArray utf8;
        for (;;) {
            if (p_ == end_) return std::nullopt;
            const char c = *p_++;
            if (c == '"') break;
            // A raw control character, line breaks included, is not allowed inside a JSON string;
            // it has to be escaped.
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                utf8.append(c);
                continue;
            }
            if (p_ == end_) return std::nullopt;
            const char e = *p_++;
            switch (e) {
                case '"':
                    utf8.append('"');
                    break;
                case '\\':
                    utf8.append('\\');
                    break;
                case '/':
                    utf8.append('/');
                    break;
                case 'b':
                    utf8.append('\b');
                    break;
                case 'f':
                    utf8.append('\f');
                    break;
                case 'n':
                    utf8.append('\n');
                    break;
                case 'r':
                    utf8.append('\r');
                    break;
                case 't':
                    utf8.append('\t');
                    break;
                case 'u': {
                    auto first = hex4();
                    if (!first) return std::nullopt;
                    char32_t cp = *first;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        // A high surrogate takes the low one that follows.
                        if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                            // Kept because the second escape may turn out not to be a low
                            // surrogate.
                            const char* save = p_;
                            p_ += 2;
                            auto second = hex4();
                            if (second && *second >= 0xDC00 && *second <= 0xDFFF) {
                                cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
                            } else {
                                p_ = save;
                                cp = 0xFFFD;
                            }
                        } else {
                            cp = 0xFFFD;
                        }
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        // A low surrogate with no high one before it.
                        cp = 0xFFFD;
                    }
                    appendUtf8(utf8, cp);
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        return QString::fromUtf8(utf8);
    }

    std::optional<QVariant> parseNumber() {
        const char* start = p_;
        // Includes the end test, so the scan can stop at the end of the text without reading
        // beyond it.
        auto digit = [&] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
        if (p_ != end_ && *p_ == '-') ++p_;
        if (!digit()) return std::nullopt;
        if (*p_ == '0') {
            // A leading zero stands alone. In "012" the number ends after the 0, and the caller
            // then refuses the 1.
            ++p_;
        } else {
            while (digit()) ++p_;
        }
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (!digit()) return std::nullopt;
            while (digit()) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digit()) return std::nullopt;
            while (digit()) ++p_;
        }
        const std::string_view text(start, static_cast<size_t>(p_ - start));
        // Decided by spelling, not by value: "5" gives an integer and "5.0" a double, which is why
        // writeValue adds the ".0".
        if (integral) {
            if (auto i = parseInt64(text)) return QVariant(static_cast<qlonglong>(*i));
        }
        // A fraction, an exponent or an integer beyond 64 bits is a double.
        // One beyond the double range is well-formed JSON that no value of
        // the store can hold: it stands as null and marks its member.
        if (auto d = parseDouble(text)) return QVariant(*d);
        // The invalid value alone would just be skipped, leaving a list one item short. The flag
        // makes parseMembers drop the whole top-level member, while the other members are still
        // read.
        outOfRangeNumber_ = true;
        return QVariant();
    }

    const char* p_;
    const char* end_;
    bool outOfRangeNumber_ = false;  // since the current top-level member began
};

}  // namespace

// Starts at depth 1 because the value is meant to be a member of the top-level object, as in the
// encoder below.
std::optional<QVariant> canonicalDefaultsValue(const QVariant& value) { return canonical(value, 1); }

std::optional<QByteArray> encodeDefaultsJson(const QVariantMap& map) {
    QVariantMap canonicalMap;
    for (auto it = map.begin(); it != map.end(); ++it) {
        // A value that is already canonical is inserted as it is, which saves rebuilding its
        // nested lists and dictionaries.
        if (isCanonical(it.value(), 1)) {
            canonicalMap.insert(it.key(), it.value());
            continue;
        }
        auto c = canonical(it.value(), 1);
        // One value that cannot be stored fails the whole encoding, so the caller does not get a
        // text with a setting missing.
        if (!c) return std::nullopt;
        canonicalMap.insert(it.key(), *c);
    }
    QByteArray out;
    writeValue(out, QVariant(canonicalMap), 0);
    out.append('\n');
    return out;
}

std::optional<QVariantMap> decodeDefaultsJson(QByteArrayView text) {
    // A text of exactly the limit is still accepted; a longer one is refused before any parsing.
    if (text.size() > kMaxDefaultsFileBytes) return std::nullopt;
    return Parser(text).parseDocument();
}

std::optional<QByteArray> readDefaultsText(QIODevice& device, qsizetype limit) {
    constexpr qsizetype kPiece = 16 * 1024;
    // A sequential device has no size to ask for, so it counts as 0 and just the check in the loop
    // applies. For others the bytes left from the current position count, and too large a file is
    // refused before anything is read.
    const qint64 claimed = device.isSequential() ? 0 : device.size() - device.pos();
    if (claimed > limit) return std::nullopt;
    QByteArray text;
    // A file's own size is known beforehand; it may still grow while it is read.
    text.reserve(static_cast<qsizetype>(claimed));
    char piece[kPiece];
    for (;;) {
        const qint64 got = device.read(piece, kPiece);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        // Tested before appending, so the collected text does not grow past the limit even if the
        // device delivers more than it claimed.
        if (text.size() + got > limit) return std::nullopt;
        text.append(piece, static_cast<qsizetype>(got));
    }
    return text;
}

}  // namespace tolvek
