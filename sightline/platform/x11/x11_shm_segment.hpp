#pragma once

#include <cstddef>
#include <cstdint>

#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace sightline {

// A System V shared-memory segment attached to this process and to the X server, into which
// MIT-SHM image requests write. It is marked for removal as soon as both are attached, so it
// vanishes with the process however that ends.
class X11ShmSegment {
 public:
  explicit X11ShmSegment(xcb_connection_t* connection) : connection_(connection) {}
  ~X11ShmSegment() { release(); }
  X11ShmSegment(const X11ShmSegment&) = delete;
  X11ShmSegment& operator=(const X11ShmSegment&) = delete;

  // True when the server offers MIT-SHM.
  static bool available(xcb_connection_t* connection);

  // Makes room for at least `bytes`; keeps the current segment when it is large enough. False
  // when no segment could be made or attached.
  bool reserve(size_t bytes);

  xcb_shm_seg_t id() const { return segment_; }
  uint8_t* data() const { return data_; }

 private:
  void release();

  xcb_connection_t* connection_;
  xcb_shm_seg_t segment_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace sightline
