#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace earshot::linux_platform {

// Enough for any /proc or /sys entry earshot reads.
inline constexpr std::size_t procFileLimit = 64 * 1024;

// The whole of a regular file of at most `maxBytes`, or absent when it can't be read, is larger,
// or is no regular file. A FIFO, a socket or a device is never opened, so no read can block or
// act on a device; the check is repeated on the opened file in case the path was swapped.
std::optional<std::string> readBoundedFile(const std::string& path,
                                           std::size_t maxBytes = procFileLimit);

// The first `bytes` bytes of a regular file (all of it when it is shorter), with the same checks.
std::optional<std::string> readFileStart(const std::string& path, std::size_t bytes);

}  // namespace earshot::linux_platform
