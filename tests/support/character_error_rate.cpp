#include "support/character_error_rate.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

namespace testsupport {
namespace {

// UTF-8 decoded to code points, white space collapsed. Invalid bytes count as one code point each.
std::u32string normalised(const std::string& text) {
  std::u32string out;
  bool pendingSpace = false;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    char32_t point = byte;
    size_t length = 1;
    if (byte >= 0xF0) {
      length = 4;
      point = byte & 0x07;
    } else if (byte >= 0xE0) {
      length = 3;
      point = byte & 0x0F;
    } else if (byte >= 0xC0) {
      length = 2;
      point = byte & 0x1F;
    }
    if (i + length > text.size()) length = 1;
    for (size_t k = 1; k < length; ++k) point = (point << 6) | (text[i + k] & 0x3F);
    i += length;
    if (point == U' ' || point == U'\n' || point == U'\t' || point == U'\r') {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out.push_back(U' ');
    pendingSpace = false;
    out.push_back(point);
  }
  return out;
}

}  // namespace

double characterErrorRate(const std::string& recognised, const std::string& truth) {
  const std::u32string a = normalised(recognised);
  const std::u32string b = normalised(truth);
  if (b.empty()) return a.empty() ? 0.0 : 1.0;
  std::vector<size_t> previous(b.size() + 1);
  std::vector<size_t> current(b.size() + 1);
  std::iota(previous.begin(), previous.end(), 0);
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return static_cast<double>(previous[b.size()]) / static_cast<double>(b.size());
}

}  // namespace testsupport
