#include "support/text_image.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <cairo.h>
#include <fontconfig/fontconfig.h>

namespace testsupport {

namespace {

// Cairo and fontconfig keep font caches for the life of the process; they are released at exit
// so that leak checkers see only this program's own leaks.
void releaseFontCachesAtExit() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit([] {
      cairo_debug_reset_static_data();
      FcFini();
    });
  });
}

// A cairo context on a new image surface, released with the object.
class Canvas {
 public:
  Canvas(int width, int height)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
        cr_(cairo_create(surface_)) {
    releaseFontCachesAtExit();
  }
  ~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  cairo_t* cr() const { return cr_; }
  cairo_surface_t* surface() const { return surface_; }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

void setColour(cairo_t* cr, Rgb colour) {
  cairo_set_source_rgb(cr, ((colour >> 16) & 0xff) / 255.0, ((colour >> 8) & 0xff) / 255.0,
                       (colour & 0xff) / 255.0);
}

void fill(cairo_t* cr, Rgb colour) {
  setColour(cr, colour);
  cairo_paint(cr);
}

Rgb backgroundOf(const TextStyle& style) {
  return style.background.value_or(style.lightOnDark ? 0x000000 : 0xffffff);
}

// Selects the style's font and text colour; returns the font's extents.
cairo_font_extents_t useStyle(cairo_t* cr, const TextStyle& style) {
  setColour(cr, style.ink.value_or(style.lightOnDark ? 0xffffff : 0x000000));
  cairo_select_font_face(cr, style.font.c_str(), CAIRO_FONT_SLANT_NORMAL,
                         style.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, style.pixelSize);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  return font;
}

// The ink rectangle of a line whose line box has its top left at (x, y).
sightline::Rect inkOf(cairo_t* cr, const std::string& text, double x, double y,
                      const cairo_font_extents_t& font) {
  cairo_text_extents_t ink;
  cairo_text_extents(cr, text.c_str(), &ink);
  const double baseline = y + font.ascent;
  return {x + ink.x_bearing, baseline + ink.y_bearing, ink.width, ink.height};
}

// Draws one line with its line box's top left at (x, y); returns the ink's rectangle.
sightline::Rect drawLine(cairo_t* cr, const std::string& text, double x, double y,
                         const cairo_font_extents_t& font) {
  cairo_move_to(cr, x, y + font.ascent);
  cairo_show_text(cr, text.c_str());
  return inkOf(cr, text, x, y, font);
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

// Lays the lines out as `layout` says; draws them when `draw` is set. Returns their ink boxes.
std::vector<sightline::Rect> layLines(cairo_t* cr, const std::vector<std::string>& lines,
                                      const TextStyle& style, const LineLayout& layout,
                                      bool draw) {
  const cairo_font_extents_t font = useStyle(cr, style);
  std::vector<sightline::Rect> boxes;
  double top = layout.margin;
  for (const std::string& line : lines) {
    boxes.push_back(draw ? drawLine(cr, line, layout.margin, top, font)
                         : inkOf(cr, line, layout.margin, top, font));
    top += font.height * layout.lineAdvance;
  }
  return boxes;
}

// `second` placed at (x, y) on a canvas that holds both, filled with `first`'s top-left pixel.
sightline::Image joined(const sightline::Image& first, const sightline::Image& second, int64_t x,
                        int64_t y) {
  sightline::Image image;
  image.width = std::max(first.width, x + second.width);
  image.height = std::max(first.height, y + second.height);
  image.bytesPerRow = image.width * 4;
  image.pixels.resize(static_cast<size_t>(image.bytesPerRow * image.height));
  for (size_t i = 0; i + 4 <= image.pixels.size() && first.pixels.size() >= 4; i += 4) {
    std::memcpy(image.pixels.data() + i, first.pixels.data(), 4);
  }
  const auto place = [&](const sightline::Image& part, int64_t left, int64_t top) {
    for (int64_t row = 0; row < part.height; ++row) {
      std::memcpy(image.pixels.data() + (top + row) * image.bytesPerRow + left * 4,
                  part.pixels.data() + row * part.bytesPerRow, static_cast<size_t>(part.width * 4));
    }
  };
  place(first, 0, 0);
  place(second, x, y);
  return image;
}

}  // namespace

sightline::Image sideBySide(const sightline::Image& first, const sightline::Image& second) {
  return joined(first, second, first.width, 0);
}

sightline::Image stacked(const sightline::Image& first, const sightline::Image& second) {
  return joined(first, second, 0, first.height);
}

TextImage renderText(const std::vector<std::string>& lines, const TextStyle& style, int width,
                     int height) {
  return renderText(lines, style, LineLayout{style.pixelSize, 1.5}, width, height);
}

TextImage renderText(const std::vector<std::string>& lines, const TextStyle& style,
                     const LineLayout& layout, int width, int height) {
  Canvas canvas(width, height);
  fill(canvas.cr(), backgroundOf(style));
  TextImage result;
  result.lineBoxes = layLines(canvas.cr(), lines, style, layout, /*draw=*/true);
  result.image = toImage(canvas.surface());
  return result;
}

std::vector<sightline::Rect> lineInkBoxes(const std::vector<std::string>& lines,
                                          const TextStyle& style, const LineLayout& layout) {
  Canvas canvas(1, 1);
  return layLines(canvas.cr(), lines, style, layout, /*draw=*/false);
}

sightline::Image renderLabels(const std::vector<Label>& labels, bool darkBackground, int width,
                              int height) {
  Canvas canvas(width, height);
  fill(canvas.cr(), darkBackground ? 0x000000 : 0xffffff);
  for (const Label& label : labels) {
    drawLine(canvas.cr(), label.text, label.x, label.y, useStyle(canvas.cr(), label.style));
  }
  return toImage(canvas.surface());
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
