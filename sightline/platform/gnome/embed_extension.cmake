# Writes OUTPUT, a C++ source that holds the extension's files as text, from SOURCE_DIR's
# shell-43/ (GNOME Shell 43 and 44) and shell-45/ (45 and later) folders.
set(delimiter "extension_file")
set(forms "")
foreach(form IN ITEMS 43 45)
  set(entries "")
  foreach(name IN ITEMS metadata.json extension.js)
    file(READ "${SOURCE_DIR}/shell-${form}/${name}" text)
    string(FIND "${text}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "shell-${form}/${name} contains the raw string's delimiter")
    endif()
    string(APPEND entries "      {\"${name}\", R\"${delimiter}(${text})${delimiter}\"},\n")
  endforeach()
  string(APPEND forms "  static const std::vector<ExtensionFile> shell${form} = {\n${entries}  };\n")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from the extension's files; edit those instead.
#include \"sightline/platform/gnome/gnome_extension_files.hpp\"

namespace sightline {

std::vector<ExtensionFile> gnomeExtensionFiles(int shellMajorVersion) {
${forms}  if (shellMajorVersion >= 45) return shell45;
  if (shellMajorVersion >= 43) return shell43;
  return {};
}

}  // namespace sightline
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
