// Byte strings shown in widgets: UTF-8 where the bytes are valid UTF-8, and every other
// byte carried through a code point that encodes back to the same byte.
#pragma once

#include <QString>
#include <string>
#include <string_view>

// Decodes bytes for display. Valid UTF-8 is decoded as such; each byte that is not part
// of a valid sequence becomes the lone surrogate U+DC00 + byte, so that ToBytes gives
// the original bytes back unchanged.
QString ToQString(std::string_view bytes);

// Encodes a widget's text back to bytes: the inverse of ToQString. A lone surrogate
// that ToQString cannot have made (one typed or pasted in) becomes U+FFFD.
std::string ToBytes(const QString& text);
