// The text of a desktop notification made from outside bytes.
#include "notify/NotifyText.h"

#include "common/Utf8.h"

namespace notify {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

bool IsContinuation(unsigned char byte) {
    // The top two bits are 10: of E2 80 A6, the bytes 80 and A6 match and E2 does not.
    return (byte & 0xC0) == 0x80;
}

}  // namespace

std::string ValidUtf8(std::string_view bytes) {
    std::string out;
    // Enough for valid input; each replaced byte takes three, so the string may still grow.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        if (const auto decoded = common::DecodeUtf8(bytes)) {
            out.append(bytes.substr(0, decoded->length));
            bytes.remove_prefix(decoded->length);
        } else {
            out.append(kReplacement);
            // Drops one byte only, so that a valid character right after a bad byte is still
            // found.
            bytes.remove_prefix(1);
        }
    }
    return out;
}

std::string CutText(std::string_view text, std::size_t limit) {
    // Every character starts with exactly one byte that is no continuation byte.
    std::size_t characters = 0;
    std::size_t keep = 0;  // bytes of the first limit - 1 characters
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsContinuation(static_cast<unsigned char>(text[i]))) continue;
        // With limit 3, "abcd" sets keep to 2 at 'c'; 'd' is the fourth character, so the result
        // is "ab…". "abc" never passes the limit and comes back whole.
        if (characters == limit - 1) keep = i;
        if (++characters > limit) {
            std::string cut(text.substr(0, keep));
            cut.append(kEllipsis);
            return cut;
        }
    }
    return std::string(text);
}

std::string EscapeMarkup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the "&" of an entity just written is not escaped again. Bytes of
    // longer characters match no case and are copied.
    for (const char c : text) {
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '\t':
            case '\n':
            case '\r':
                out.push_back(c);
                break;
            default:
                // Without the cast, bytes from 0x80 up would be negative where char is signed, and
                // would be replaced as control characters.
                if (static_cast<unsigned char>(c) < 0x20) {
                    out.append(kReplacement);
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

std::string SummaryFromBytes(std::string_view bytes) {
    return CutText(ValidUtf8(bytes), kSummaryLimit);
}

std::string BodyFromBytes(std::string_view bytes) {
    // The order matters: CutText counts characters by their first bytes, so it needs valid text,
    // and escaping last keeps a cut from splitting "&amp;". The limit thus counts characters as
    // shown, and the markup may be longer.
    return EscapeMarkup(CutText(ValidUtf8(bytes), kBodyLimit));
}

}  // namespace notify
