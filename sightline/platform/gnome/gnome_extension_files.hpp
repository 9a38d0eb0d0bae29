#pragma once

#include <string_view>
#include <vector>

namespace sightline {

// sightline's GNOME Shell extension, built into the program so that `--setup` installs the
// extension that matches the program, wherever the program was put.
inline constexpr std::string_view kGnomeExtensionUuid = "sightline-window-list@sightline";

struct ExtensionFile {
  std::string_view name;  // a plain file name within the extension's folder
  std::string_view text;
};

// The extension's files for a GNOME Shell major version: the module form from 45 on, the older
// form for 43 and 44. Empty for shells older than 43, which the extension does not support.
std::vector<ExtensionFile> gnomeExtensionFiles(int shellMajorVersion);

}  // namespace sightline
