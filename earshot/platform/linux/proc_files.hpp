#pragma once

#include <optional>
#include <string>

namespace earshot::linux_platform {

// The whole of a small file (a /proc or /sys entry, a desktop entry), or absent when it can't be
// read.
std::optional<std::string> readSmallFile(const std::string& path);

}  // namespace earshot::linux_platform
