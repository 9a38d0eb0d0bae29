#include "earshot/platform/linux/desktop_index.hpp"

#include <algorithm>
#include <cctype>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include "earshot/platform/linux/bounded_file.hpp"
#include "earshot/platform/linux/launch_programs.hpp"

namespace earshot::linux_platform {
namespace {

// Real desktop entries are a few kilobytes, the largest with many translations some tens.
constexpr std::size_t entryLimit = 256 * 1024;
// How deep folders under "applications" are read (their ids carry the folder names).
constexpr int maxFolderDepth = 4;

constexpr std::uint32_t folderChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                        IN_MOVE_SELF;
constexpr std::uint32_t dataDirChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// True when the entry's id, or its last dotted part, is the executable's file name.
bool idNamesExecutable(std::string_view id, std::string_view executable) {
  const std::string name = lowerCase(fileName(executable));
  const std::string lowerId = lowerCase(id);
  const std::size_t dot = lowerId.rfind('.');
  return lowerId == name || (dot != std::string::npos && lowerId.substr(dot + 1) == name);
}

std::vector<std::string> sortedNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* stream = ::opendir(folder.c_str());
  if (!stream) return names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

DesktopIndex::DesktopIndex(DesktopDirectories directories)
    : directories_(std::move(directories)) {}

void DesktopIndex::refresh() {
  if (!read_ || changedSinceReading()) read();
}

bool DesktopIndex::changedSinceReading() {
  bool changed = false;
  for (const Inotify::Event& event : inotify_->drain()) {
    const auto it = awaitedNames_.find(event.watch);
    if (it == awaitedNames_.end() || it->second.empty() ||
        (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0 ||
        it->second.contains(event.name)) {
      changed = true;
    }
  }
  return changed;
}

void DesktopIndex::watchDataDir(const std::string& dataDir) {
  // The data folder itself, for its applications folder; when it doesn't exist yet, the nearest
  // folder above it, for the next part of its path.
  std::string folder = dataDir;
  std::string awaited = "applications";
  for (int up = 0; up < 16 && !folder.empty(); ++up) {
    const int watch = inotify_->add(folder, dataDirChanges | IN_ONLYDIR);
    if (watch >= 0) {
      awaitedNames_[watch].insert(awaited);
      return;
    }
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return;
    awaited = folder.substr(slash + 1);
    folder.resize(slash == 0 ? 1 : slash);
    if (awaited.empty()) return;
  }
}

void DesktopIndex::read() {
  // A fresh inotify instance drops every watch of the last reading at once.
  inotify_ = std::make_unique<Inotify>();
  awaitedNames_.clear();
  entries_.clear();
  seenIds_.clear();
  idByExecutable_.clear();
  idByWindowClass_.clear();
  for (const std::string& dataDir : directories_.dataDirs) {
    watchDataDir(dataDir);
    readFolder(dataDir + "/applications", "", 0);
  }
  read_ = true;
  ++readings_;
}

void DesktopIndex::readFolder(const std::string& folder, const std::string& idPrefix,
                              int depth) {
  if (const int watch = inotify_->add(folder, folderChanges | IN_ONLYDIR); watch >= 0) {
    awaitedNames_[watch].clear();
  }
  for (const std::string& name : sortedNames(folder)) {
    const std::string path = folder + "/" + name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (depth < maxFolderDepth) readFolder(path, idPrefix + name + "-", depth + 1);
      continue;
    }
    constexpr std::string_view suffix = ".desktop";
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
    const std::string id = idPrefix + name.substr(0, name.size() - suffix.size());
    if (seenIds_.contains(id)) continue;
    const auto text = readBoundedFile(path, entryLimit);
    if (!text) continue;
    auto entry = parseDesktopEntry(*text, directories_.languages);
    if (!entry) continue;
    seenIds_.insert(id);
    if (entry->hidden || !entry->application) continue;
    const IndexedEntry& indexed =
        entries_.emplace(id, IndexedEntry{id, std::move(*entry)}).first->second;
    addPrograms(indexed);
  }
}

void DesktopIndex::addPrograms(const IndexedEntry& indexed) {
  const DesktopEntry& entry = indexed.entry;
  if (entry.noDisplay) return;
  for (const std::string& program : entry.programs) {
    for (const std::string& executable : programExecutables(program, directories_.searchPath)) {
      auto [it, added] = idByExecutable_.emplace(executable, indexed.id);
      if (!added && !idNamesExecutable(it->second, executable) &&
          idNamesExecutable(indexed.id, executable)) {
        it->second = indexed.id;
      }
    }
  }
  if (!entry.startupWmClass.empty()) {
    idByWindowClass_.emplace(lowerCase(entry.startupWmClass), indexed.id);
  }
}

const IndexedEntry* DesktopIndex::byId(std::string_view id) const {
  const auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

const IndexedEntry* DesktopIndex::byExecutable(std::string_view path) const {
  const auto it = idByExecutable_.find(path);
  return it == idByExecutable_.end() ? nullptr : byId(it->second);
}

const IndexedEntry* DesktopIndex::byWindowClass(std::string_view programName) const {
  const auto it = idByWindowClass_.find(lowerCase(programName));
  return it == idByWindowClass_.end() ? nullptr : byId(it->second);
}

}  // namespace earshot::linux_platform
