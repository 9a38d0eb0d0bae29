#include "support/text_image.hpp"

#include <algorithm>
#include <cstring>

#include <cairo.h>

namespace testsupport {

TextImage renderText(const std::vector<std::string>& lines, const TextStyle& style, int width,
                     int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  const double background = style.lightOnDark ? 0.0 : 1.0;
  cairo_set_source_rgb(cr, background, background, background);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1.0 - background, 1.0 - background, 1.0 - background);
  cairo_select_font_face(cr, style.font.c_str(), CAIRO_FONT_SLANT_NORMAL,
                         style.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, style.pixelSize);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);

  TextImage result;
  const double margin = style.pixelSize;
  double baseline = margin + font.ascent;
  for (const std::string& line : lines) {
    cairo_text_extents_t ink;
    cairo_text_extents(cr, line.c_str(), &ink);
    cairo_move_to(cr, margin, baseline);
    cairo_show_text(cr, line.c_str());
    result.lineBoxes.push_back(
        {margin + ink.x_bearing, baseline + ink.y_bearing, ink.width, ink.height});
    baseline += font.height * 1.5;
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  // Cairo's ARGB32 is native-endian 32-bit words: on little-endian machines the bytes are B, G,
  // R, A, the layout of the port's images.
  sightline::Image& image = result.image;
  image.width = width;
  image.height = height;
  image.bytesPerRow = int64_t{width} * 4;
  image.pixels.resize(static_cast<size_t>(image.bytesPerRow * height));
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    std::memcpy(image.pixels.data() + y * image.bytesPerRow, data + y * stride,
                static_cast<size_t>(image.bytesPerRow));
  }
  cairo_surface_destroy(surface);
  return result;
}

}  // namespace testsupport
