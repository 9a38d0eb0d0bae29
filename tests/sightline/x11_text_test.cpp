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
      {"compound text with another right-hand set", "x\x1B-B\xB1y\x1B-A\xB1",
       TextEncoding::CompoundText, "xąy±"},
      {"compound text with a broken UTF-8 segment", "\x1B%G\xFF", TextEncoding::CompoundText, r},
      // As Xlib writes them in a UTF-8 locale (xterm, xprop): two-byte sets on the left half.
      {"JIS X 0208", "\x1B$(B2q5D\x1B(B \x1B$(B%F%9%H", TextEncoding::CompoundText,
       "会議 テスト"},
      {"KS C 5601 and JIS X 0208", "\x1B$(CGQ1[\x1B(B and \x1B$(BF|K\\8l",
       TextEncoding::CompoundText, "한글 and 日本語"},
      {"GB 2312 between JIS X 0208", "\x1B$(B2q\x1B$(ARi\x1B(B \x1B$(BCfJ8",
       TextEncoding::CompoundText, "会议 中文"},
      {"ISO 8859-5", "\x1B-L\xBF\xE0\xD8\xD2\xD5\xE2", TextEncoding::CompoundText, "Привет"},
      {"ISO 8859-7 then Latin-1 again", "\x1B-F\xC5\xEB\x1B-A\xE9", TextEncoding::CompoundText,
       "Ελé"},
      {"JIS X 0201 katakana on the right", "\x1B)I\xB6\xC0\xB6\xC5", TextEncoding::CompoundText,
       "ｶﾀｶﾅ"},
      // Other clients put two-byte sets on the right half.
      {"KS C 5601 on the right", "\x1B$)C\xC8\xB8\xC0\xC7", TextEncoding::CompoundText,
       "회의"},
      {"JIS X 0212 on the left", "\x1B$(D0!", TextEncoding::CompoundText, "丂"},
      {"CNS 11643 planes 1 and 2", "\x1B$(GD!\x1B$(H!!", TextEncoding::CompoundText, "一乂"},
      {"JIS X 0201 Roman", "\x1B(J\\100~", TextEncoding::CompoundText, "¥100‾"},
      {"extended segment in Big5", "\x1B%/2\x80\x8B" "big5-0\x02\xA4\xA4\xA4\xE5",
       TextEncoding::CompoundText, "中文"},
      {"direction changes are dropped", "a\x9B" "2]\x1B-H\xF9\xEC\x9B]b", TextEncoding::CompoundText,
       "aשלb"},
      {"half a two-byte character", "\x1B$(B2q5", TextEncoding::CompoundText, "会" + r},
      {"a two-byte set nobody knows", "\x1B$(Z!!!!\x1B(Bx", TextEncoding::CompoundText, r + r + "x"},
      {"a code that is no character of its set", "\x1B$(B)!", TextEncoding::CompoundText, r},
      {"bytes outside the set", "\x1B$)B\xFF\xFF", TextEncoding::CompoundText, r + r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeTextProperty(c.bytes, c.encoding), c.text);
  }
}

}  // namespace
