#include <cstring>

#include <xcb/composite.h>
#include <xcb/damage.h>

#include "sightline/platform/x11/x11_capture_support.hpp"
#include "sightline/platform/x11/x11_screen_capture.hpp"

namespace sightline {

// One grab of the window's off-screen pixmap (whole even where other windows cover it), scaled
// to the configured size; the window's own size when none is configured.
PlatformResult<Image> X11ScreenCapture::captureStillImage(const WindowInfo& window,
                                                          const StreamConfiguration& configuration) {
  using Result = PlatformResult<Image>;
  auto connected = connectForCapture(connector_);
  if (!connected) return Result::failure(connected.error());
  XcbDeadlineConnection& c = connected.value();
  xcb_connection_t* connection = c.get();
  const xcb_window_t id = window.windowID;
  const auto failed = [&](const std::string& otherwise) {
    return Result::failure(c.lost() ? "the X server does not answer" : otherwise);
  };

  const auto geometry = windowGeometry(c, id);
  if (!geometry) return failed(describeWindow(id) + " does not exist");
  if (const auto refusal = tooLargeToCapture(id, *geometry)) return Result::failure(*refusal);
  const auto damageEvents = damageFirstEvent(c);
  if (c.lost()) return failed("");
  const uint32_t damage = damageEvents ? watchDamage(connection, id) : 0;
  redirectWindow(connection, id);
  const auto pixmap = nameWindowPixmap(c, id);
  if (!pixmap) return failed(describeWindow(id) + " is not viewable");
  // Parts that other windows covered are repainted by their client once redirected.
  if (damageEvents) waitUntilDrawn(connection, *damageEvents, damage);

  c.startDeadline(kCaptureRequestBudget);
  const auto grabbed = c.reply<xcb_get_image_reply_t>(
      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, *pixmap,
                    static_cast<int16_t>(geometry->border), static_cast<int16_t>(geometry->border),
                    static_cast<uint16_t>(geometry->width), static_cast<uint16_t>(geometry->height),
                    ~0u)
          .sequence);
  xcb_free_pixmap(connection, *pixmap);
  if (damageEvents) xcb_damage_destroy(connection, damage);
  xcb_composite_unredirect_window(connection, id, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(connection);

  const int64_t sourceStride = int64_t{geometry->width} * 4;
  if (!grabbed || xcb_get_image_data_length(grabbed.get()) < sourceStride * geometry->height) {
    return failed("could not read the pixels of " + describeWindow(id));
  }
  Image image;
  image.width = configuration.width > 0 ? configuration.width : geometry->width;
  image.height = configuration.height > 0 ? configuration.height : geometry->height;
  image.bytesPerRow = image.width * 4;
  image.pixels.resize(static_cast<size_t>(image.bytesPerRow * image.height));
  scaleBgra(xcb_get_image_data(grabbed.get()), sourceStride, geometry->width, geometry->height,
            image.pixels.data(), image.bytesPerRow, image.width, image.height,
            geometry->depth == 32);
  return Result::success(std::move(image));
}

}  // namespace sightline
