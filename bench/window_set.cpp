#include "window_set.hpp"

namespace bench {

WindowSet::WindowSet(int count) : server_(testsupport::XvfbServer::Options{1920, 1080, true}) {
  for (int i = 0; i < count; ++i) {
    const std::string position = std::to_string((i % 10) * 150) + "," + std::to_string((i / 10) * 120);
    add(testsupport::windowOptions("Gedit", "notes " + std::to_string(i), "400x300", position));
  }
}

void WindowSet::add(const std::vector<std::string>& options) {
  windows_.push_back(std::make_unique<testsupport::TestWindow>(server_.display(), options));
}

}  // namespace bench
