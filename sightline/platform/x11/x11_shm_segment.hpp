#pragma once

#include <cstddef>
#include <cstdint>

#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace sightline {

class XcbDeadlineConnection;

// A System V shared-memory segment attached to this process and to the X server, into which
// MIT-SHM image requests write. It is marked for removal as soon as both are attached, so it
// vanishes with the process however that ends.
class X11ShmSegment {
 public:
  explicit X11ShmSegment(XcbDeadlineConnection& connection) : connection_(connection) {}
  ~X11ShmSegment() { release(); }
  X11ShmSegment(const X11ShmSegment&) = delete;
  X11ShmSegment& operator=(const X11ShmSegment&) = delete;

  // True when the server offers MIT-SHM.
  static bool available(XcbDeadlineConnection& connection);

  // Makes room for at least `bytes`; keeps the current segment when it is large enough. False
  // when no segment could be made or attached (or the server did not answer in time).
  bool reserve(size_t bytes);

  xcb_shm_seg_t id() const { return segment_; }
  uint8_t* data() const { return data_; }

 private:
  void release();

  XcbDeadlineConnection& connection_;
  xcb_shm_seg_t segment_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace sightline
