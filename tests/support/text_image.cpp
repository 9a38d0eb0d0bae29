#include "support/text_image.hpp"

#include <cstring>
#include <vector>

#include <cairo.h>

namespace testsupport {

namespace {

void fill(cairo_t* cr, bool dark) {
  const double level = dark ? 0.0 : 1.0;
  cairo_set_source_rgb(cr, level, level, level);
  cairo_paint(cr);
}

// Selects the style's font and text colour; returns the font's extents.
cairo_font_extents_t useStyle(cairo_t* cr, const TextStyle& style) {
  const double level = style.lightOnDark ? 1.0 : 0.0;
  cairo_set_source_rgb(cr, level, level, level);
  cairo_select_font_face(cr, style.font.c_str(), CAIRO_FONT_SLANT_NORMAL,
                         style.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, style.pixelSize);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  return font;
}

// Draws one line with its line box's top left at (x, y); returns the ink's rectangle.
sightline::Rect drawLine(cairo_t* cr, const std::string& text, double x, double y,
                         const cairo_font_extents_t& font) {
  cairo_text_extents_t ink;
  cairo_text_extents(cr, text.c_str(), &ink);
  const double baseline = y + font.ascent;
  cairo_move_to(cr, x, baseline);
  cairo_show_text(cr, text.c_str());
  return {x + ink.x_bearing, baseline + ink.y_bearing, ink.width, ink.height};
}

// Copies the surface into a BGRA image. Cairo's ARGB32 is native-endian 32-bit words: on
// little-endian machines the bytes are B, G, R, A, the layout of the port's images.
sightline::Image toImage(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  sightline::Image image;
  image.width = cairo_image_surface_get_width(surface);
  image.height = cairo_image_surface_get_height(surface);
  image.bytesPerRow = image.width * 4;
  image.pixels.resize(static_cast<size_t>(image.bytesPerRow * image.height));
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int64_t y = 0; y < image.height; ++y) {
    std::memcpy(image.pixels.data() + y * image.bytesPerRow, data + y * stride,
                static_cast<size_t>(image.bytesPerRow));
  }
  return image;
}

}  // namespace

TextImage renderText(const std::vector<std::string>& lines, const TextStyle& style, int width,
                     int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  fill(cr, style.lightOnDark);
  const cairo_font_extents_t font = useStyle(cr, style);
  TextImage result;
  const double margin = style.pixelSize;
  double top = margin;
  for (const std::string& line : lines) {
    result.lineBoxes.push_back(drawLine(cr, line, margin, top, font));
    top += font.height * 1.5;
  }
  cairo_destroy(cr);
  result.image = toImage(surface);
  cairo_surface_destroy(surface);
  return result;
}

sightline::Image renderLabels(const std::vector<Label>& labels, bool darkBackground, int width,
                              int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  fill(cr, darkBackground);
  for (const Label& label : labels) {
    drawLine(cr, label.text, label.x, label.y, useStyle(cr, label.style));
  }
  cairo_destroy(cr);
  sightline::Image image = toImage(surface);
  cairo_surface_destroy(surface);
  return image;
}

bool writePng(const sightline::Image& image, const std::string& path) {
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, static_cast<int>(image.width));
  std::vector<unsigned char> rows(static_cast<size_t>(stride * image.height));
  for (int64_t y = 0; y < image.height; ++y) {
    std::memcpy(rows.data() + y * stride, image.pixels.data() + y * image.bytesPerRow,
                static_cast<size_t>(image.width * 4));
  }
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      rows.data(), CAIRO_FORMAT_RGB24, static_cast<int>(image.width),
      static_cast<int>(image.height), stride);
  const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

}  // namespace testsupport
