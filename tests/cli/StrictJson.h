// A small strict JSON reader of the tests' own, written apart from the code under test, to
// check that what `tendrel list --json` writes is JSON that any reader takes, and what it
// says. Header-only: the unit tests and the listing fuzzer use the same one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport::json {

// One JSON value. A number keeps its text as written; a string holds UTF-8.
struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;                // Number and String
    std::vector<Value> items;        // Array, or an Object's member values in the text's order
    std::vector<std::string> names;  // Object: the name of each of items

    // The member of that name of an object; null when there is none.
    const Value* Member(std::string_view name) const {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return &items[i];
        }
        return nullptr;
    }
};

// The length of the valid UTF-8 sequence at the start of `bytes` and its code point, or
// none when the bytes there are not one (an overlong form, a surrogate, a value past
// U+10FFFF or a cut sequence), after RFC 3629's table of well-formed sequences.
inline std::optional<std::pair<std::size_t, char32_t>> Utf8At(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return std::pair<std::size_t, char32_t>{1, b0};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;   // no overlong form
        if (b0 == 0xED) high = 0x9F;  // no surrogate
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;   // no overlong form
        if (b0 == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return std::nullopt;
    }
    if (bytes.size() < length || byte(1) < low || byte(1) > high) return std::nullopt;
    auto c = static_cast<char32_t>(b0 & (0xFFu >> (length + 1)));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) return std::nullopt;
        c = c << 6 | (byte(i) & 0x3Fu);
    }
    return std::pair<std::size_t, char32_t>{length, c};
}

// The UTF-8 bytes of a code point of at most U+10FFFF.
inline std::string Utf8Of(char32_t c) {
    std::string out;
    const auto put = [&out](char32_t bits) { out += static_cast<char>(bits); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | c >> 6);
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | c >> 12);
        put(0x80 | (c >> 6 & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | c >> 18);
        put(0x80 | (c >> 12 & 0x3F));
        put(0x80 | (c >> 6 & 0x3F));
        put(0x80 | (c & 0x3F));
    }
    return out;
}

// Reads one JSON text (RFC 8259) and nothing else, strictly as the grammar says, and with
// the rules of I-JSON (RFC 7493) on top: the text is valid UTF-8, a string escapes no
// unpaired surrogate, and no object repeats a member name. Whitespace is space, tab, LF
// and CR only. Nesting deeper than 64 is refused.
class Reader {
public:
    // The value the whole text makes; none, with the reason in `error`, when the text is
    // not strict JSON.
    static std::optional<Value> Parse(std::string_view text, std::string& error) {
        Reader reader(text);
        Value value;
        reader.Skip();
        if (!reader.ReadValue(value, 0)) {
            error = reader.error_ + " at byte " + std::to_string(reader.at_);
            return std::nullopt;
        }
        reader.Skip();
        if (reader.at_ != text.size()) {
            error = "text after the value at byte " + std::to_string(reader.at_);
            return std::nullopt;
        }
        return value;
    }

private:
    explicit Reader(std::string_view text) : text_(text) {}

    static constexpr int kMaxDepth = 64;

    bool Fail(const char* what) {
        error_ = what;
        return false;
    }
    bool AtEnd() const { return at_ >= text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[at_]; }
    void Skip() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
            ++at_;
        }
    }
    bool Take(char c) {
        if (AtEnd() || Peek() != c) return false;
        ++at_;
        return true;
    }
    bool Word(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return Fail("not a value");
        at_ += word.size();
        return true;
    }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    bool ReadValue(Value& value, int depth) {
        if (depth >= kMaxDepth) return Fail("nested too deeply");
        switch (Peek()) {
            case '{':
                value.kind = Value::Kind::Object;
                return ReadObject(value, depth);
            case '[':
                value.kind = Value::Kind::Array;
                return ReadArray(value, depth);
            case '"':
                value.kind = Value::Kind::String;
                return ReadString(value.text);
            case 't':
                value.kind = Value::Kind::Bool;
                value.boolean = true;
                return Word("true");
            case 'f':
                value.kind = Value::Kind::Bool;
                return Word("false");
            case 'n':
                value.kind = Value::Kind::Null;
                return Word("null");
            default:
                value.kind = Value::Kind::Number;
                return ReadNumber(value.text);
        }
    }

    bool ReadObject(Value& value, int depth) {
        ++at_;
        Skip();
        if (Take('}')) return true;
        for (;;) {
            std::string name;
            if (Peek() != '"') return Fail("a member name must be a string");
            if (!ReadString(name)) return false;
            if (value.Member(name) != nullptr) return Fail("a member name repeats");
            Skip();
            if (!Take(':')) return Fail("':' missing after a member name");
            Skip();
            Value member;
            if (!ReadValue(member, depth + 1)) return false;
            value.names.push_back(std::move(name));
            value.items.push_back(std::move(member));
            Skip();
            if (Take('}')) return true;
            if (!Take(',')) return Fail("',' or '}' missing in an object");
            Skip();
        }
    }

    bool ReadArray(Value& value, int depth) {
        ++at_;
        Skip();
        if (Take(']')) return true;
        for (;;) {
            Value item;
            if (!ReadValue(item, depth + 1)) return false;
            value.items.push_back(std::move(item));
            Skip();
            if (Take(']')) return true;
            if (!Take(',')) return Fail("',' or ']' missing in an array");
            Skip();
        }
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool ReadNumber(std::string& text) {
        const std::size_t start = at_;
        Take('-');
        if (Take('0')) {
            if (IsDigit(Peek())) return Fail("a number has a leading zero");
        } else if (IsDigit(Peek())) {
            while (IsDigit(Peek())) ++at_;
        } else {
            return Fail("not a value");
        }
        if (Take('.')) {
            if (!IsDigit(Peek())) return Fail("no digit after a decimal point");
            while (IsDigit(Peek())) ++at_;
        }
        if (Take('e') || Take('E')) {
            if (!Take('+')) Take('-');
            if (!IsDigit(Peek())) return Fail("no digit in an exponent");
            while (IsDigit(Peek())) ++at_;
        }
        text = std::string(text_.substr(start, at_ - start));
        return true;
    }

    // Four hex digits of a \u escape.
    std::optional<char32_t> ReadHex4() {
        if (text_.size() - at_ < 4) return std::nullopt;
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            int digit = 0;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return std::nullopt;
            }
            value = value << 4 | static_cast<char32_t>(digit);
        }
        return value;
    }

    bool ReadString(std::string& out) {
        ++at_;
        for (;;) {
            if (AtEnd()) return Fail("a string is not closed");
            const unsigned char c = static_cast<unsigned char>(Peek());
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return Fail("a control character in a string");
            if (c != '\\') {
                const auto sequence = Utf8At(text_.substr(at_));
                if (!sequence) return Fail("not UTF-8");
                out.append(text_.substr(at_, sequence->first));
                at_ += sequence->first;
                continue;
            }
            if (++at_ == text_.size()) return Fail("a string is not closed");
            const char escape = text_[at_++];
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    out += escape;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    auto unit = ReadHex4();
                    if (!unit) return Fail("a \\u escape without four hex digits");
                    char32_t code = *unit;
                    if (code >= 0xDC00 && code <= 0xDFFF) return Fail("an unpaired low surrogate");
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (!Take('\\') || !Take('u')) return Fail("an unpaired high surrogate");
                        const auto low = ReadHex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                            return Fail("an unpaired high surrogate");
                        }
                        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    out += Utf8Of(code);
                    break;
                }
                default:
                    return Fail("an unknown escape");
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string error_;
};

}  // namespace testsupport::json
