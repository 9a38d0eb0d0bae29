#include "sightline/platform/tesseract/line_assembly.hpp"

#include <algorithm>
#include <cstdint>

namespace sightline {
namespace {

// The widest gap between two pieces of one line, in heights of the taller piece. A word gap is
// about a third of the font size and a line's box about one font size high; the columns of a
// layout stand several font sizes apart.
constexpr double kWidestGapInHeights = 1.5;

int64_t heightOf(const SourceBox& box) { return box.bottom - box.top; }

bool onOneLine(const SourceBox& line, const SourceBox& piece) {
  const int64_t overlap = std::min(line.bottom, piece.bottom) - std::max(line.top, piece.top);
  const int64_t lower = std::min(heightOf(line), heightOf(piece));
  const int64_t taller = std::max(heightOf(line), heightOf(piece));
  if (lower <= 0 || 2 * overlap < lower) return false;  // not on one baseline
  const int64_t gap = std::max(piece.left - line.right, line.left - piece.right);
  // Pieces that overlap side by side are separate findings, not neighbours on a line.
  return gap >= -lower / 2 &&
         static_cast<double>(gap) <= kWidestGapInHeights * static_cast<double>(taller);
}

SourceBox unionOf(const SourceBox& a, const SourceBox& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

}  // namespace

std::vector<LinePiece> joinPiecesOfLines(const std::vector<LinePiece>& pieces) {
  std::vector<std::vector<LinePiece>> lines;
  std::vector<SourceBox> boxes;
  for (const LinePiece& piece : pieces) {
    size_t line = 0;
    while (line < lines.size() && !onOneLine(boxes[line], piece.box)) ++line;
    if (line == lines.size()) {
      lines.emplace_back();
      boxes.push_back(piece.box);
    }
    lines[line].push_back(piece);
    boxes[line] = unionOf(boxes[line], piece.box);
  }
  std::vector<LinePiece> joined;
  for (size_t line = 0; line < lines.size(); ++line) {
    std::vector<LinePiece>& parts = lines[line];
    std::stable_sort(parts.begin(), parts.end(), [](const LinePiece& a, const LinePiece& b) {
      return a.box.left < b.box.left;
    });
    LinePiece whole{"", boxes[line]};
    for (const LinePiece& part : parts) whole.text += (whole.text.empty() ? "" : " ") + part.text;
    joined.push_back(std::move(whole));
  }
  return joined;
}

}  // namespace sightline
