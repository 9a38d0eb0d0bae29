#include "sightline/platform/x11/x11_shm_segment.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "sightline/platform/x11/x11_connection.hpp"

namespace sightline {

bool X11ShmSegment::available(XcbDeadlineConnection& connection) {
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection.get(), &xcb_shm_id);
  if (!shm || !shm->present) return false;
  return connection.reply<xcb_shm_query_version_reply_t>(
             xcb_shm_query_version(connection.get()).sequence) != nullptr;
}

bool X11ShmSegment::reserve(size_t bytes) {
  if (data_ && size_ >= bytes) return true;
  release();
  const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* address = ::shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    ::shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const xcb_shm_seg_t segment = xcb_generate_id(connection_.get());
  const bool attached =
      connection_.check(xcb_shm_attach_checked(connection_.get(), segment, id, 0));
  // Attached on both sides (or failed): nothing needs the id any more.
  ::shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    ::shmdt(address);
    return false;
  }
  segment_ = segment;
  data_ = static_cast<uint8_t*>(address);
  size_ = bytes;
  return true;
}

void X11ShmSegment::release() {
  if (!data_) return;
  xcb_shm_detach(connection_.get(), segment_);
  xcb_flush(connection_.get());
  ::shmdt(data_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace sightline
