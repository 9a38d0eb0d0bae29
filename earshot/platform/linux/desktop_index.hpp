#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "earshot/platform/linux/desktop_entry.hpp"
#include "earshot/platform/linux/inotify.hpp"

namespace earshot::linux_platform {

// Where desktop entries and the programs they name are found.
struct DesktopDirectories {
  // Folders that hold an "applications" folder of desktop entries, most important first.
  std::vector<std::string> dataDirs;
  // The folders a program name without a slash is looked up in (PATH).
  std::vector<std::string> searchPath;
  // The Name[...] languages wanted, best first.
  std::vector<std::string> languages;
};

struct IndexedEntry {
  std::string id;  // the desktop file id without ".desktop" ("kde-konsole" for kde/konsole)
  DesktopEntry entry;
};

// The desktop entries of the data folders, read once and read again only after inotify has told
// of a change in one of their folders, or of a data folder or its applications folder coming
// into being (without inotify, they are read once). An id found in an
// earlier folder hides the same id in later ones; an entry that is Hidden or not an application
// counts as absent. Entry files that are no regular file or larger than 256 KiB are passed over.
class DesktopIndex {
 public:
  explicit DesktopIndex(DesktopDirectories directories);

  // Reads the entries when that has not been done yet or a folder changed since.
  void refresh();

  const IndexedEntry* byId(std::string_view id) const;
  // The entry whose program runs this executable (a path with links resolved). Entries not shown
  // in menus (NoDisplay) are left out. When several entries run it, the one whose id ends in the
  // executable's file name wins, else the first.
  const IndexedEntry* byExecutable(std::string_view path) const;
  // The shown entry whose StartupWMClass is this program name, in any letter case.
  const IndexedEntry* byWindowClass(std::string_view programName) const;

  // How many times the entries have been read; for tests.
  int readings() const { return readings_; }

 private:
  void read();
  void watchDataDir(const std::string& dataDir);
  void readFolder(const std::string& folder, const std::string& idPrefix, int depth);
  void addPrograms(const IndexedEntry& indexed);
  bool changedSinceReading();

  const DesktopDirectories directories_;
  std::unique_ptr<Inotify> inotify_;
  // Names whose arrival in a watched folder counts as a change, by watch descriptor: "applications"
  // in a data folder, the next part of the path in the nearest folder above a data folder that
  // doesn't exist yet. Any change at all counts in a folder of entries (an empty set).
  std::map<int, std::set<std::string>> awaitedNames_;
  bool read_ = false;
  int readings_ = 0;
  std::map<std::string, IndexedEntry, std::less<>> entries_;
  std::set<std::string, std::less<>> seenIds_;
  std::map<std::string, std::string, std::less<>> idByExecutable_;
  std::map<std::string, std::string, std::less<>> idByWindowClass_;
};

}  // namespace earshot::linux_platform
