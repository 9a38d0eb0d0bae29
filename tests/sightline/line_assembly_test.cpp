#include "sightline/platform/tesseract/line_assembly.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sightline::joinPiecesOfLines;
using sightline::LinePiece;
using sightline::SourceBox;

// Pieces 14 px high on the row starting at `top`, from `left` to `right`.
LinePiece piece(std::string text, int64_t left, int64_t right, int64_t top = 10) {
  return {std::move(text), SourceBox{left, top, right, top + 14}};
}

std::vector<std::string> texts(const std::vector<LinePiece>& lines) {
  std::vector<std::string> out;
  for (const LinePiece& line : lines) out.push_back(line.text);
  return out;
}

struct Case {
  const char* name;
  std::vector<LinePiece> pieces;
  std::vector<std::string> lines;
};

class JoinsPiecesOfLines : public ::testing::TestWithParam<Case> {};

TEST_P(JoinsPiecesOfLines, AsTheyLieOnScreen) {
  EXPECT_EQ(texts(joinPiecesOfLines(GetParam().pieces)), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, JoinsPiecesOfLines,
    ::testing::Values(Case{"WordGapJoins",
                           {piece("Agenda:", 10, 70), piece("release checklist", 86, 200)},
                           {"Agenda: release checklist"}},
                      Case{"RightPartFirstStillReadsLeftToRight",
                           {piece("release checklist", 86, 200), piece("Agenda:", 10, 70)},
                           {"Agenda: release checklist"}},
                      Case{"BaselinesShiftedByAFewPixelsJoin",
                           {piece("Mute", 10, 50, 10), piece("(muted)", 60, 120, 14)},
                           {"Mute (muted)"}},
                      Case{"ColumnsStaySeparate",
                           {piece("Alice Johnson", 10, 120), piece("Bob Lee (Host)", 400, 520)},
                           {"Alice Johnson", "Bob Lee (Host)"}},
                      Case{"RowsStaySeparateInTheirOrder",
                           {piece("First line", 10, 100, 10), piece("Second line", 10, 110, 30),
                            piece("end of first", 110, 200, 10)},
                           {"First line end of first", "Second line"}},
                      Case{"OverlappingFindingsStaySeparate",
                           {piece("Chat", 10, 100), piece("Chat", 20, 90)},
                           {"Chat", "Chat"}},
                      Case{"NothingGivesNothing", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JoinPiecesOfLines, ALineBoxCoversItsPieces) {
  const auto lines =
      joinPiecesOfLines({piece("Agenda:", 10, 70, 12), piece("release", 86, 200, 9)});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].box.left, 10);
  EXPECT_EQ(lines[0].box.top, 9);
  EXPECT_EQ(lines[0].box.right, 200);
  EXPECT_EQ(lines[0].box.bottom, 26);
}

}  // namespace
