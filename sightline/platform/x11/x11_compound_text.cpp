// COMPOUND_TEXT to UTF-8. Compound text is ISO 2022: escape sequences designate a character set to
// its left half (G0: bytes 0x21-0x7E) or its right half (G1: bytes 0xA0-0xFF); a text starts with
// ASCII on the left and the right half of ISO 8859-1 on the right. The bytes of each set are
// rewritten into the EUC or ISO 8859 encoding that holds the set and decoded by ICU, so the
// mapping tables are ICU's.
#include "sightline/platform/x11/x11_text.hpp"

#include <algorithm>
#include <optional>

#include <unicode/unistr.h>

namespace sightline {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kControlSequenceIntroducer = 0x9B;  // starts a direction change
constexpr unsigned char kStartOfText = 0x02;                 // ends an extended segment's name

struct CharacterSet {
  // Characters of one byte out of 94 or 96, or of two bytes out of 94 each.
  enum class Size { Of94, Of96, Of94x94 } size;
  char final;  // the final byte of the designating escape sequence
  bool operator==(const CharacterSet&) const = default;
};

constexpr CharacterSet kAscii{CharacterSet::Size::Of94, 'B'};
constexpr CharacterSet kLatin1RightHalf{CharacterSet::Size::Of96, 'A'};

// Where ICU finds a set: the converter of an encoding that holds it, and the bytes that mark each
// of its characters there (EUC encodings mark their further sets by single shifts).
struct IcuForm {
  const char* converter;
  std::string_view marker;
};

std::optional<IcuForm> icuFormOf(const CharacterSet& set) {
  using Size = CharacterSet::Size;
  struct Row {
    CharacterSet set;
    IcuForm form;
  };
  static constexpr Row kRows[] = {
      {{Size::Of94, 'I'}, {"EUC-JP", "\x8E"}},  // JIS X 0201 katakana
      {{Size::Of96, 'A'}, {"ISO-8859-1", ""}},
      {{Size::Of96, 'B'}, {"ISO-8859-2", ""}},
      {{Size::Of96, 'C'}, {"ISO-8859-3", ""}},
      {{Size::Of96, 'D'}, {"ISO-8859-4", ""}},
      {{Size::Of96, 'F'}, {"ISO-8859-7", ""}},
      {{Size::Of96, 'G'}, {"ISO-8859-6", ""}},
      {{Size::Of96, 'H'}, {"ISO-8859-8", ""}},
      {{Size::Of96, 'L'}, {"ISO-8859-5", ""}},
      {{Size::Of96, 'M'}, {"ISO-8859-9", ""}},
      {{Size::Of96, 'T'}, {"TIS-620", ""}},
      {{Size::Of96, 'V'}, {"ISO-8859-10", ""}},
      {{Size::Of96, 'Y'}, {"ISO-8859-13", ""}},
      {{Size::Of96, '_'}, {"ISO-8859-14", ""}},
      {{Size::Of96, 'b'}, {"ISO-8859-15", ""}},
      {{Size::Of94x94, 'A'}, {"GB2312", ""}},        // GB 2312
      {{Size::Of94x94, 'B'}, {"EUC-JP", ""}},        // JIS X 0208
      {{Size::Of94x94, 'C'}, {"EUC-KR", ""}},        // KS C 5601
      {{Size::Of94x94, 'D'}, {"EUC-JP", "\x8F"}},    // JIS X 0212
      {{Size::Of94x94, 'G'}, {"EUC-TW", ""}},        // CNS 11643 plane 1
      {{Size::Of94x94, 'H'}, {"EUC-TW", "\x8E\xA2"}},  // and planes 2 to 7
      {{Size::Of94x94, 'I'}, {"EUC-TW", "\x8E\xA3"}},
      {{Size::Of94x94, 'J'}, {"EUC-TW", "\x8E\xA4"}},
      {{Size::Of94x94, 'K'}, {"EUC-TW", "\x8E\xA5"}},
      {{Size::Of94x94, 'L'}, {"EUC-TW", "\x8E\xA6"}},
      {{Size::Of94x94, 'M'}, {"EUC-TW", "\x8E\xA7"}},
  };
  for (const Row& row : kRows) {
    if (row.set == set) return row.form;
  }
  return std::nullopt;
}

// Bytes in an encoding ICU knows, as UTF-8; none when ICU has no converter of that name. Bytes that
// are not a character there become U+FFFD.
std::optional<std::string> decodeWithIcu(const char* converter, std::string_view bytes) {
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter);
  if (text.isBogus()) return std::nullopt;
  // Some converters stand in U+001A (SUB) for a byte that is no character; no set of compound
  // text has that control character.
  text.findAndReplace(icu::UnicodeString(char16_t{0x1A}), icu::UnicodeString(char16_t{0xFFFD}));
  std::string utf8;
  text.toUTF8String(utf8);
  return utf8;
}

// The characters of one set, as they stood in the text (left or right half).
void appendCharacters(std::string& out, const CharacterSet& set, std::string_view bytes) {
  if (bytes.empty()) return;
  const bool pairs = set.size == CharacterSet::Size::Of94x94;
  const size_t characters = pairs ? (bytes.size() + 1) / 2 : bytes.size();
  if (set.size == CharacterSet::Size::Of94 && (set.final == 'B' || set.final == 'J')) {
    // ASCII, and JIS X 0201 Roman, which differs from it in two places.
    for (char c : bytes) {
      const char ascii = static_cast<char>(c & 0x7F);
      if (set.final == 'J' && ascii == '\\') {
        out += "\u00A5";
      } else if (set.final == 'J' && ascii == '~') {
        out += "\u203E";
      } else {
        out.push_back(ascii);
      }
    }
    return;
  }
  const auto form = icuFormOf(set);
  std::optional<std::string> decoded;
  if (form) {
    std::string encoded;
    for (size_t i = 0; i + (pairs ? 1 : 0) < bytes.size(); i += pairs ? 2 : 1) {
      encoded += form->marker;
      encoded.push_back(static_cast<char>(bytes[i] | 0x80));
      if (pairs) encoded.push_back(static_cast<char>(bytes[i + 1] | 0x80));
    }
    decoded = decodeWithIcu(form->converter, encoded);
  }
  if (!decoded) {
    for (size_t i = 0; i < characters; ++i) out += kReplacement;  // a set ICU does not hold
    return;
  }
  out += *decoded;
  if (pairs && bytes.size() % 2 != 0) out += kReplacement;  // half a character
}

// An extended segment: the name of an encoding, STX, then text in that encoding.
void appendExtendedSegment(std::string& out, std::string_view segment) {
  const size_t nameEnd = segment.find(static_cast<char>(kStartOfText));
  if (nameEnd == std::string_view::npos) {
    out += kReplacement;
    return;
  }
  std::string name(segment.substr(0, nameEnd));
  const std::string_view text = segment.substr(nameEnd + 1);
  // X names an encoding by its registry and encoding ("big5-0"); ICU knows most by the registry.
  auto decoded = decodeWithIcu(name.c_str(), text);
  if (!decoded && name.ends_with("-0")) {
    name.resize(name.size() - 2);
    decoded = decodeWithIcu(name.c_str(), text);
  }
  out += decoded ? *decoded : std::string(kReplacement);
}

}  // namespace

std::string compoundTextToUtf8(std::string_view bytes) {
  CharacterSet left = kAscii;
  CharacterSet right = kLatin1RightHalf;
  std::string out;
  // Consecutive characters of one half are decoded together.
  size_t runStart = 0;
  bool runOnRight = false;
  size_t i = 0;
  const auto flush = [&] {
    appendCharacters(out, runOnRight ? right : left, bytes.substr(runStart, i - runStart));
    runStart = i;
  };
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const bool graphicLeft = byte >= 0x21 && byte <= 0x7E;
    const bool graphicRight = byte >= 0xA0;
    if ((graphicLeft || graphicRight) && (i == runStart || graphicRight == runOnRight)) {
      runOnRight = graphicRight;
      ++i;
      continue;
    }
    flush();
    if (graphicLeft || graphicRight) continue;  // a run of the other half starts here
    if (byte == kEscape) {
      // Intermediate bytes 0x20-0x2F, then one final byte.
      size_t end = i + 1;
      while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x2F) ++end;
      const std::string_view intermediates = bytes.substr(i + 1, end - i - 1);
      const char final = end < bytes.size() ? bytes[end] : '\0';
      i = std::min(end + 1, bytes.size());
      if (intermediates == "%" && final == 'G') {
        // UTF-8 up to the next escape sequence (ESC % @ ends it).
        const size_t segmentEnd = std::min(bytes.find(static_cast<char>(kEscape), i), bytes.size());
        out += repairUtf8(bytes.substr(i, segmentEnd - i));
        i = segmentEnd;
      } else if (intermediates == "%/" && i + 2 <= bytes.size()) {
        // Extended segment: two bytes of length (7 bits each), then that many bytes.
        const size_t length = (static_cast<size_t>(bytes[i] & 0x7F) << 7) | (bytes[i + 1] & 0x7F);
        const std::string_view segment = bytes.substr(i + 2, length);
        appendExtendedSegment(out, segment);
        i += 2 + segment.size();
      } else if (intermediates == "(") {
        left = {CharacterSet::Size::Of94, final};
      } else if (intermediates == ")") {
        right = {CharacterSet::Size::Of94, final};
      } else if (intermediates == "-") {
        right = {CharacterSet::Size::Of96, final};
      } else if (intermediates == "$(") {
        left = {CharacterSet::Size::Of94x94, final};
      } else if (intermediates == "$)") {
        right = {CharacterSet::Size::Of94x94, final};
      }
      // Any other escape sequence changes nothing the text shows.
    } else if (byte == kControlSequenceIntroducer) {
      // A change of direction (CSI 1 ], CSI 2 ], CSI ]): parameter and intermediate bytes, then
      // one final byte. Only the order of display changes, which a title does not keep.
      ++i;
      while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x3F) ++i;
      if (i < bytes.size()) ++i;
    } else if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));  // space, tab, newline and other controls
      ++i;
    } else {
      out += kReplacement;  // a control of the right half: none belongs in compound text
      ++i;
    }
    runStart = i;
  }
  flush();
  return out;
}

}  // namespace sightline
