// The text of a desktop notification made from outside bytes.
#include "notify/NotifyText.h"

namespace notify {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The number of bytes of the well-formed sequence at the start of `bytes`, or 0 when there
// is none; `consumed` is then the length of the maximal ill-formed piece there (at least 1).
std::size_t WellFormedLength(std::string_view bytes, std::size_t& consumed) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return 1;
    // The range the second byte must fall in narrows for some lead bytes: that keeps out
    // overlong forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
    std::size_t trailing = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        consumed = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i <= trailing && i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < low || byte > high) break;
        low = 0x80;
        high = 0xBF;
    }
    if (i == trailing + 1) return i;
    consumed = i;
    return 0;
}

}  // namespace

std::string ValidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t consumed = 0;
        const std::size_t length = WellFormedLength(bytes, consumed);
        if (length > 0) {
            out.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        } else {
            out.append(kReplacement);
            bytes.remove_prefix(consumed);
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
    return EscapeMarkup(CutText(ValidUtf8(bytes), kBodyLimit));
}

}  // namespace notify
