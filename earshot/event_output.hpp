#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace earshot {

// An event: a flat map of string members, "event" naming it. Member order is not fixed.
using EventFields = std::vector<std::pair<std::string, std::string>>;

// Writes the event as one JSON line on the event stream and flushes it at once. A map that
// can't be serialised (text that is not UTF-8) is dropped silently.
void emit(const EventFields& fields);

// Writes one complete diagnostic line (a line feed is added) to the diagnostic stream.
void writeDiagnosticLine(std::string_view line);

// Points events and diagnostics at other streams (standard output and standard error by
// default); tests use it to read back the exact bytes.
void setOutputStreams(std::FILE* events, std::FILE* diagnostics);

}  // namespace earshot
