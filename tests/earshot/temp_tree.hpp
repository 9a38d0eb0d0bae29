#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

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
  std::string link(const std::string& relative, const std::string& target) const {
    const std::string full = path(relative);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::filesystem::create_symlink(target, full);
    return full;
  }

  // Writes an executable file (a program or a launcher script), making its folders.
  std::string program(const std::string& relative, const std::string& text) const {
    const std::string full = write(relative, text);
    std::filesystem::permissions(full, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec);
    return full;
  }

  // Makes a FIFO, making its folders.
  std::string fifo(const std::string& relative) const {
    const std::string full = path(relative);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    if (::mkfifo(full.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    return full;
  }

  // Makes a sparse file of the given size: large, but it takes no room on disk.
  std::string sparse(const std::string& relative, std::uintmax_t size) const {
    const std::string full = write(relative, "");
    std::filesystem::resize_file(full, size);
    return full;
  }

 private:
  std::string root_;
};

}  // namespace earshot_test
