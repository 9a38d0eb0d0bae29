#pragma once

// What the tests of sightline on a Wayland desktop share: a page that reads like a Meet call,
// sightline run as a host runs it, and the checks of the frames it writes to its ring.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/ring_file.hpp"
#include "support/x11_pixels.hpp"

namespace testsupport {

inline const Rgb kPageRed{0xff, 0, 0, 0xff};
inline const Rgb kPageBlue{0, 0, 0xff, 0xff};

// A page that reads like a call: a red and a blue block side by side, a line of text below them
// ("Quarterly budget review", between page rows kPageTextTop and kPageTextBottom) and, under
// that, a strip that changes colour ten times a second so that the window keeps changing. Where
// the page starts inside the window depends on the browser's toolbars; pageTopRow finds it.
extern const char* const kMeetPage;
// The same page without the changing strip's script: a window that does not change.
std::string stillMeetPage();
constexpr int kPageTextTop = 330;
constexpr int kPageTextBottom = 400;

// sightline as the host starts it (`program` with `arguments`, typically a desktop session's
// user command), waiting for its "ready". Ended as the host ends it, by closing its standard
// input, so that it removes its ring file.
class RunningSightline {
 public:
  RunningSightline(const std::string& program, const std::vector<std::string>& arguments);
  ~RunningSightline();
  RunningSightline(const RunningSightline&) = delete;
  RunningSightline& operator=(const RunningSightline&) = delete;

  pid_t pid() const { return process_->pid(); }
  void send(const nlohmann::json& command);

  // The next event passing `accept`, skipping the others; null when none comes in time.
  template <class Accept>
  nlohmann::json nextWhere(Accept accept,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto line = process_->readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) break;
      nlohmann::json event = nlohmann::json::parse(*line);
      seen.push_back(event);
      if (accept(event)) return event;
    }
    return nullptr;
  }
  nlohmann::json next(const std::string& name,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The "capture stopped: …" error event, once it comes.
  nlohmann::json captureStop();
  // Waits for the next "call-detected" and starts capturing that window; the ring's path, or ""
  // (with the failure recorded) when either step does not come.
  std::string captureDetectedCall();

  std::string stderrText() { return process_->stderrText(); }

  std::vector<nlohmann::json> seen;

 private:
  std::unique_ptr<ChildProcess> process_;
};

// Whether event bounds {x, y, w, h} match a desktop's frame {x, y, width, height}.
bool nearFrame(const nlohmann::json& bounds, const nlohmann::json& frame, int tolerance = 3);

// The newest whole frame of a ring, as the host reads it.
struct RingFrame {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<uint8_t> pixels;
  uint32_t number = 0;
  Rgb at(int64_t x, int64_t y) const { return bgraAt(pixels.data(), width * 4, x, y); }
};
std::optional<RingFrame> newestFrame(const RingFile& ring);

// The first row (from the top) at which the page's red block shows in the frame, with the blue
// block beside it; none when the frame does not show the page.
std::optional<int64_t> pageTopRow(const RingFrame& frame);

// Waits for a frame newer than `after` that shows the page.
std::optional<RingFrame> waitForPageFrame(const RingFile& ring, uint32_t after);

// Waits up to 10 s for a file to be gone.
bool waitUntilGone(const std::string& path);

}  // namespace testsupport
