#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sightline {

// Text properties of X windows turned into UTF-8. Property bytes come from other clients and may
// be malformed; the results are always valid UTF-8.

// Valid UTF-8 kept as is; each byte of a malformed sequence becomes U+FFFD.
std::string repairUtf8(std::string_view bytes);

// ISO 8859-1 (the encoding of the STRING type) to UTF-8.
std::string latin1ToUtf8(std::string_view bytes);

// COMPOUND_TEXT to UTF-8 (x11_compound_text.cpp): the character sets that X clients designate
// (ISO 8859 right halves, JIS X 0201, JIS X 0208 and 0212, GB 2312, KS C 5601, CNS 11643, on
// either half), UTF-8 segments and extended segments in encodings ICU knows. Characters of other
// sets become U+FFFD; changes of direction are dropped.
std::string compoundTextToUtf8(std::string_view bytes);

enum class TextEncoding { Utf8, Latin1, CompoundText };

// A text property in its encoding, without the trailing NULs some clients store.
std::string decodeTextProperty(std::string_view bytes, TextEncoding encoding);

}  // namespace sightline
