#pragma once

#include <string>
#include <vector>

#include "sightline/platform/tesseract/region_preparation.hpp"

namespace sightline {

// A run of text the engine found, with its box in source-region pixels.
struct LinePiece {
  std::string text;
  SourceBox box;
};

// Joins the pieces that lie on one visual line: on the same baseline, each next to the other
// with no more than an ordinary gap between them. Tesseract's sparse-text layout splits a line at
// a wider word gap, and may even give the right part first. A line's text is its pieces' texts
// from left to right joined by one space, its box their union; lines keep the order of their
// first piece. Pieces further apart, such as the columns of a layout, stay separate lines.
std::vector<LinePiece> joinPiecesOfLines(const std::vector<LinePiece>& pieces);

}  // namespace sightline
