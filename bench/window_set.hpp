#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/test_window.hpp"
#include "support/xvfb_server.hpp"

namespace bench {

// A private Xvfb (with openbox, so that EWMH tools such as wmctrl work) holding `count` ordinary
// windows of test_window, none of them a call window, spread over the screen.
class WindowSet {
 public:
  explicit WindowSet(int count);
  const testsupport::XvfbServer& server() const { return server_; }
  const std::string& display() const { return server_.display(); }
  // Adds one more window with these test_window options.
  void add(const std::vector<std::string>& options);

 private:
  testsupport::XvfbServer server_;
  std::vector<std::unique_ptr<testsupport::TestWindow>> windows_;
};

}  // namespace bench
