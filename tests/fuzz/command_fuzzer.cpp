// Fuzzes the command reader and dispatch: bytes in as standard input would deliver them (split
// into reads of a size the input chooses), events out. Every event written must be one whole JSON
// object with a string "event" member.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fakes/fake_screen_capture.hpp"
#include "fakes/fake_text_recognizer.hpp"
#include "sightline/command_reader.hpp"
#include "sightline/sightline.hpp"

namespace {

int eventsFd = -1;
sightline::Sightline* fuzzed = nullptr;

// Waits until every capture start and OCR request queued so far has run.
void drainBackgroundTasks() {
  fuzzed->captureStarts.waitUntilIdle();
  fuzzed->ocrTasks.waitUntilIdle();
}

void checkEventsAndReset() {
  const off_t size = ::lseek(eventsFd, 0, SEEK_END);
  std::string text(static_cast<size_t>(size), '\0');
  if (size > 0 && ::pread(eventsFd, text.data(), text.size(), 0) != size) std::abort();
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) std::abort();  // a line without its line feed
    const auto event = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
    if (!event.is_object() || !event.contains("event") || !event["event"].is_string()) {
      std::abort();
    }
    start = end + 1;
  }
  if (::ftruncate(eventsFd, 0) != 0 || ::lseek(eventsFd, 0, SEEK_SET) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  eventsFd = ::memfd_create("events", MFD_CLOEXEC);
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  static fakes::FakeScreenCapture screen;
  static fakes::FakeTextRecognizer recognizer;
  screen.onShareableContent = [](bool) {
    return sightline::PlatformResult<sightline::ShareableContent>::failure("no server");
  };
  // Lives as long as the fuzzing process.
  fuzzed = new sightline::Sightline(sightline::Settings{}, {screen, recognizer}, eventsFd, devNull);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t readSize = data[0] % 32 + 1;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  sightline::LineBuffer buffer;
  for (size_t offset = 0; offset < input.size(); offset += readSize) {
    buffer.append(input.substr(offset, readSize));
    while (auto line = buffer.nextLine()) sightline::processLine(*line, fuzzed->commands);
  }
  drainBackgroundTasks();
  fuzzed->calls.releaseCapture();
  checkEventsAndReset();
  return 0;
}
