#include "sightline/platform/x11/x11_connector.hpp"

#include <condition_variable>
#include <thread>

namespace sightline {

struct X11Connector::Attempt {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;
  xcb_connection_t* connection = nullptr;
  int screenNumber = 0;
};

xcb_connection_t* X11Connector::connect(std::chrono::milliseconds budget, int* screenNumber) {
  {
    std::lock_guard lock(mutex_);
    if (outstanding_) {
      std::lock_guard attemptLock(outstanding_->mutex);
      if (!outstanding_->finished) return nullptr;
    }
    outstanding_.reset();
  }

  auto attempt = std::make_shared<Attempt>();
  std::thread([attempt, displayName = displayName_] {
    int screen = 0;
    xcb_connection_t* connection =
        xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screen);
    std::unique_lock lock(attempt->mutex);
    attempt->finished = true;
    if (attempt->abandoned) {
      lock.unlock();
      xcb_disconnect(connection);
      return;
    }
    attempt->connection = connection;
    attempt->screenNumber = screen;
    attempt->done.notify_all();
  }).detach();

  std::unique_lock lock(attempt->mutex);
  if (!attempt->done.wait_for(lock, budget, [&] { return attempt->finished; })) {
    attempt->abandoned = true;
    lock.unlock();
    std::lock_guard outstandingLock(mutex_);
    outstanding_ = attempt;
    return nullptr;
  }
  xcb_connection_t* connection = attempt->connection;
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);  // also frees the error object xcb returns
    return nullptr;
  }
  if (screenNumber) *screenNumber = attempt->screenNumber;
  return connection;
}

}  // namespace sightline
