// Byte-exact conversion between the program's byte strings and Qt's UTF-16 text.
#include "app/ByteText.h"

#include <optional>

#include "common/Utf8.h"

namespace {

// Start of the low surrogates, which valid UTF-8 never encodes, so an escaped byte cannot be
// confused with decoded text.
constexpr char16_t kEscapeBase = 0xDC00;

}  // namespace

QString ToQString(std::string_view bytes) {
    QString out;
    // Enough for any input: even a four-byte sequence makes only two UTF-16 units.
    out.reserve(static_cast<qsizetype>(bytes.size()));
    while (!bytes.empty()) {
        const std::optional<common::DecodedUtf8> decoded = common::DecodeUtf8(bytes);
        if (!decoded) {
            // Without the unsigned cast, a signed char holding 0xE9 would give 0xDBE9 instead of
            // 0xDCE9, and ToBytes could not restore it.
            out += QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[0])));
            // One byte only, so that a valid sequence starting at the next byte is still decoded.
            bytes.remove_prefix(1);
            continue;
        }
        const char32_t cp = decoded->codePoint;
        if (cp >= 0x10000) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else {
            out += QChar(static_cast<char16_t>(cp));
        }
        bytes.remove_prefix(decoded->length);
    }
    return out;
}

std::string ToBytes(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            common::AppendUtf8(out, QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            // The low half is used up. Read again, the second unit of U+10080 (0xD800 0xDC80)
            // would add a stray byte 0x80.
            ++i;
        } else if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
            out += static_cast<char>(u - kEscapeBase);
        } else if (QChar::isSurrogate(u)) {
            common::AppendUtf8(out, 0xFFFD);
        } else {
            common::AppendUtf8(out, u);
        }
    }
    return out;
}
