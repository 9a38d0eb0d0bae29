#include "sightline/platform/x11/x11_text.hpp"

#include <gtest/gtest.h>

namespace {

using sightline::decodeTextProperty;
using sightline::TextEncoding;

struct TextCase {
  const char* what;
  std::string bytes;
  TextEncoding encoding;
  std::string text;
};

TEST(X11Text, DecodesEachEncodingToValidUtf8) {
  const std::string r = "\uFFFD";
  const TextCase cases[] = {
      {"valid UTF-8 stays", "Caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x8E\xA5", TextEncoding::Utf8,
       "Café – 🎥"},
      {"stray byte", "a\xFFz", TextEncoding::Utf8, "a" + r + "z"},
      {"truncated sequence", "a\xE2\x80", TextEncoding::Utf8, "a" + r + r},
      {"overlong slash", "\xC0\xAF", TextEncoding::Utf8, r + r},
      {"surrogate", "\xED\xA0\x80", TextEncoding::Utf8, r + r + r},
      {"trailing NULs dropped", std::string("title\0\0", 7), TextEncoding::Utf8, "title"},
      {"Latin-1", "Caf\xE9 \xBD", TextEncoding::Latin1, "Café ½"},
      {"compound text in Latin-1", "Caf\xE9", TextEncoding::CompoundText, "Café"},
      {"compound text with a UTF-8 segment", "A\x1B%G\xE2\x80\x93\x1B%@\xE9",
       TextEncoding::CompoundText, "A–é"},
      {"compound text with another right-hand set", "x\x1B-B\xE9y\x1B-A\xE9",
       TextEncoding::CompoundText, "x" + r + "yé"},
      {"compound text with a broken UTF-8 segment", "\x1B%G\xFF", TextEncoding::CompoundText, r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeTextProperty(c.bytes, c.encoding), c.text);
  }
}

}  // namespace
