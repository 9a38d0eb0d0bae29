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

// COMPOUND_TEXT to UTF-8: ASCII and ISO 8859-1 (the initial state) and UTF-8 segments
// (ESC % G ... ESC % @) are decoded; bytes of other character sets become U+FFFD.
std::string compoundTextToUtf8(std::string_view bytes);

enum class TextEncoding { Utf8, Latin1, CompoundText };

// A text property in its encoding, without the trailing NULs some clients store.
std::string decodeTextProperty(std::string_view bytes, TextEncoding encoding);

}  // namespace sightline
