#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace earshot::linux_platform {

// What earshot takes from the [Desktop Entry] group of a desktop entry file.
struct DesktopEntry {
  std::string name;  // Name in the first of the wanted languages it has, else the plain Name
  // The program words of Exec (the first word, or the one after `env` and its settings) and of
  // TryExec, as written: a path or a name to look up in PATH.
  std::vector<std::string> programs;
  std::string startupWmClass;
  bool application = false;       // Type=Application
  bool hidden = false;            // Hidden=true: the entry counts as deleted
  bool noDisplay = false;         // NoDisplay=true: not shown in menus
  bool terminalEmulator = false;  // Categories holds TerminalEmulator
};

// Reads the text of a desktop entry file; absent when it has no [Desktop Entry] group.
// `languages` are the Name[...] suffixes wanted, best first (see `nameLanguages`).
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text,
                                              const std::vector<std::string>& languages);

// The words of an Exec value after its string escapes are undone: split at spaces, double-quoted
// words joined with \", \`, \$ and \\ undone inside them.
std::vector<std::string> execWords(std::string_view exec);

// The Name[...] suffixes to look for, best first, for a locale such as "de_AT.UTF-8@euro":
// de_AT@euro, de_AT, de@euro, de. Empty for the C and POSIX locales.
std::vector<std::string> localeNameSuffixes(std::string_view locale);

// The suffixes for the user's language from the environment: each language of LANGUAGE, then
// the locale of LC_ALL, LC_MESSAGES or LANG (the first one set). LANGUAGE counts only when that
// locale is not C or POSIX, as gettext has it.
std::vector<std::string> nameLanguages();

}  // namespace earshot::linux_platform
