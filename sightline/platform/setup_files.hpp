#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sightline {

// What setting up a desktop for sightline came to.
struct SetupOutcome {
  bool ok = false;
  std::string message;  // one line for the user: what was done and what is left to do
};

// Writes `text` to `path` unless the file holds it already: through a new file renamed over the
// old one, so the desktop never reads half a file and whatever stood at the path (a link, a
// pipe) is replaced rather than written through. `written` tells whether something was written;
// the error is returned where it could not be.
std::optional<std::string> writeFileIfDifferent(const std::string& path, std::string_view text,
                                                bool& written);

}  // namespace sightline
