// UTF-8 read one code point at a time, strictly: what is not valid UTF-8 is told apart byte
// by byte, so that every byte of a name can be carried through text and back unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// One code point decoded from the start of a text, and how many bytes it took.
struct DecodedUtf8 {
    std::size_t length;
    char32_t codePoint;
};

// The valid UTF-8 sequence at the start of `bytes` (which is not empty), or none when the
// bytes there are not one: overlong forms, surrogates, values past U+10FFFF and cut
// sequences included. The caller then takes the first byte on its own.
std::optional<DecodedUtf8> DecodeUtf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace common
