#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace earshot_test {

// A temporary directory tree for fake /proc, /dev, /sys and data folders; removed with the
// object.
class TempTree {
 public:
  TempTree() {
    char dir[] = "/tmp/earshot-tree-XXXXXX";
    if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
    root_ = dir;
  }
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // Writes a file, making its folders.
  std::string write(const std::string& relative, const std::string& text) const {
    const std::string full = path(relative);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full) << text;
    return full;
  }

  // Makes a symbolic link (a /proc/PID/fd entry), making its folders.
  void link(const std::string& relative, const std::string& target) const {
    const std::string full = path(relative);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::filesystem::create_symlink(target, full);
  }

 private:
  std::string root_;
};

}  // namespace earshot_test
