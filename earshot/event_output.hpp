#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "common/line_writer.hpp"

namespace earshot {

// An event: a flat map of string members, "event" naming it. Member order is not fixed.
using EventFields = std::vector<std::pair<std::string, std::string>>;

// earshot's two output streams: event lines on standard output, the debug listing on standard
// error. Tests point it at descriptors of their own.
class EventOutput {
 public:
  explicit EventOutput(int eventFd = STDOUT_FILENO, int diagnosticFd = STDERR_FILENO)
      : events_(eventFd), diagnosticFd_(diagnosticFd) {}
  EventOutput(const EventOutput&) = delete;
  EventOutput& operator=(const EventOutput&) = delete;

  // Writes the event as one JSON line, at once. A map that can't be serialised (text that is not
  // UTF-8) is dropped silently.
  void emit(const EventFields& fields);

  // Writes one complete diagnostic line (a line feed is added) in one write.
  void writeDiagnosticLine(std::string_view line);

 private:
  common::LineWriter events_;
  const int diagnosticFd_;
};

}  // namespace earshot
