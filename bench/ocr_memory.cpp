// Peak memory of the sightline process while 20 OCR requests are in flight: a private X server,
// a 1280x800 call window of text, sightline following it, then 20 requests sent at once, half on
// the whole window and half on a 600x120 crop. Prints resident memory (VmRSS) and its peak
// (VmHWM) idle, after one request and after the 20, with the thread count and the time to the
// last answer.
//
//   build/release/bench/ocr_memory

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/test_window.hpp"
#include "support/xvfb_server.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Fields of /proc/PID/status such as "VmRSS" and "VmHWM" (kB) and "Threads".
std::map<std::string, long> processStatus(pid_t pid) {
  std::map<std::string, long> fields;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string name;
  long value = 0;
  std::string line;
  while (std::getline(status, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    name = line.substr(0, colon);
    try {
      value = std::stol(line.substr(colon + 1));
    } catch (...) {
      continue;
    }
    fields[name] = value;
  }
  return fields;
}

void report(const char* moment, pid_t pid) {
  auto status = processStatus(pid);
  std::printf("%-28s VmRSS %7.1f MB   VmHWM %7.1f MB   threads %ld\n", moment,
              status["VmRSS"] / 1024.0, status["VmHWM"] / 1024.0, status["Threads"]);
  std::fflush(stdout);
}

// Waits for `count` events of the given name; false when the timeout passes first.
bool awaitEvents(testsupport::ChildProcess& child, const std::string& name, size_t count,
                 std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t seen = 0;
  while (seen < count && std::chrono::steady_clock::now() < deadline) {
    const auto line = child.readLine(1s);
    if (!line) continue;
    const json event = json::parse(*line, nullptr, false);
    if (event.is_object() && event.value("event", "") == name) ++seen;
  }
  return seen == count;
}

void sendOcr(testsupport::ChildProcess& child, const std::string& reqId, int x, int y, int w,
             int h) {
  child.write(json{{"cmd", "ocr"}, {"reqId", reqId}, {"crop", {{"x", x}, {"y", y}, {"w", w}, {"h", h}}}}
                  .dump() +
              "\n");
}

}  // namespace

int main() {
  if (!std::getenv("PROJECT_BINARY_DIR")) {
    // This program lives in the build tree's bench directory.
    const auto build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    ::setenv("PROJECT_BINARY_DIR", build.c_str(), 1);
  }
  testsupport::XvfbServer server({1920, 1080, false});
  std::string text;
  for (int i = 0; i < 30; ++i) {
    text += (i ? "\\n" : "") + std::string("Line ") + std::to_string(i + 1) +
            ": the quarterly numbers are in the shared document";
  }
  testsupport::TestWindow window(
      server.display(), {"--class", "zoom", "--title", "Zoom Meeting", "--size", "1280x800",
                         "--text", text, "--font-size", "14"});
  testsupport::ChildProcess sightline(testsupport::builtProgram("sightline/sightline"), {},
                                      server.environment());
  if (!awaitEvents(sightline, "call-detected", 1, 10s)) {
    std::fprintf(stderr, "no call detected: %s\n", sightline.stderrText().c_str());
    return 1;
  }
  report("idle, call followed", sightline.pid());

  sendOcr(sightline, "warm-up", 0, 0, 600, 120);
  if (!awaitEvents(sightline, "ocr-result", 1, 60s)) return 1;
  report("after one request", sightline.pid());

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    if (i % 2 == 0) {
      sendOcr(sightline, "window-" + std::to_string(i), 0, 0, 1280, 800);
    } else {
      sendOcr(sightline, "crop-" + std::to_string(i), 0, 40 * (i % 10), 600, 120);
    }
  }
  report("20 requests just sent", sightline.pid());
  if (!awaitEvents(sightline, "ocr-result", 20, 300s)) {
    std::fprintf(stderr, "not every request was answered\n");
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report("after the 20 answers", sightline.pid());
  std::printf("20 requests answered in %.1f s\n", seconds);
}
