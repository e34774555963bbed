// The text of a desktop notification made from outside bytes: valid UTF-8, cut to a size a
// notification shows, and, for the body, markup that shows the text as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace notify {

// The most characters a summary and a body keep; longer ones are cut (see CutText).
inline constexpr std::size_t kSummaryLimit = 200;
inline constexpr std::size_t kBodyLimit = 1000;

// The bytes as UTF-8: valid sequences stay as they are; each byte that is not part of one
// (a stray or missing continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF) becomes U+FFFD, one for each byte (common::DecodeUtf8 tells them apart).
std::string ValidUtf8(std::string_view bytes);

// Valid UTF-8 text with at most `limit` characters (code points, limit at least 1): longer
// text keeps its first limit - 1 characters and ends in "…".
std::string CutText(std::string_view text, std::size_t limit);

// Valid UTF-8 text as notification markup that shows it unchanged: "&", "<" and ">" become
// entities, and control characters that markup may not hold (all below U+0020 but tab,
// line feed and carriage return) become U+FFFD.
std::string EscapeMarkup(std::string_view text);

// A summary from outside bytes: valid UTF-8, cut to kSummaryLimit. Plain text, as servers
// read the summary.
std::string SummaryFromBytes(std::string_view bytes);

// A body from outside bytes: valid UTF-8, cut to kBodyLimit characters, then escaped, since
// servers may read the body as markup.
std::string BodyFromBytes(std::string_view bytes);

}  // namespace notify
