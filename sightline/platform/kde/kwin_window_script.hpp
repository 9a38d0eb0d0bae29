#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sightline {

// The D-Bus method that sightline's KWin script calls with each listing:
// Update(s generation, s listing), where `listing` is the JSON that parseKWinListing reads.
inline constexpr const char* kKWinWindowListInterface = "org.sightline.KWinWindowList1";
inline constexpr const char* kKWinWindowListMethod = "Update";
inline constexpr const char* kKWinWindowListXml = R"(<node>
  <interface name="org.sightline.KWinWindowList1">
    <method name="Update">
      <arg type="s" name="generation" direction="in"/>
      <arg type="s" name="listing" direction="in"/>
    </method>
  </interface>
</node>)";

// Where the script sends its listings: this process's connection, the object it exported there,
// and the generation that tells this script's listings from those of an older one.
struct KWinScriptReceiver {
  std::string busName;     // the connection's unique name, ":1.42"
  std::string objectPath;  // "/org/sightline/KWinWindowList/1"
  uint64_t generation = 0;
};

// Whether `name` is a unique bus name (":" followed by dot-separated digits), as the bus gives
// connections.
bool isUniqueBusName(std::string_view name);

// The text of the KWin script that lists the windows and sends each listing to `receiver`, or
// none where the receiver's bus name is not a unique name or its path not an object path: both
// are written into the script's code.
std::optional<std::string> kwinWindowScript(const KWinScriptReceiver& receiver);

}  // namespace sightline
