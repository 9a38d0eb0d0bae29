#include "earshot/platform/linux/launch_programs.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include <sys/stat.h>

#include "earshot/platform/linux/bounded_file.hpp"

namespace earshot::linux_platform {
namespace {

// Launcher scripts are a few kilobytes; anything much larger is not read as one.
constexpr std::size_t scriptLimit = 256 * 1024;
// How many scripts deep a launcher is followed.
constexpr int maxScriptDepth = 4;

const std::set<std::string, std::less<>> launcherPrograms = {
    "sh",     "bash",    "dash",    "zsh",         "ksh",        "mksh",  "ash",   "fish",
    "csh",    "tcsh",    "busybox", "env",         "python",     "perl",  "ruby",  "node",
    "nodejs", "java",    "gjs",     "lua",         "luajit",     "php",   "tclsh", "wish",
    "mono",   "wine",    "flatpak", "snap",        "sudo",       "pkexec", "bwrap", "firejail",
    "nice",   "ionice",  "nohup",   "setsid",      "taskset",    "systemd-run",  "dbus-launch",
    "xdg-open", "gtk-launch", "gio", "gapplication", "exo-open", "kioclient", "electron",
};

const std::set<std::string, std::less<>> shells = {"sh",  "bash", "dash", "zsh",
                                                   "ksh", "mksh", "ash",  "busybox"};

std::string dirName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

// The file a program word names, as named (not resolved): "" when there is none.
std::string locateProgram(const std::string& word, const std::vector<std::string>& searchPath) {
  if (word.find('/') != std::string::npos) {
    return word.front() == '/' && isExecutableFile(word) ? word : "";
  }
  if (word.empty()) return "";
  for (const std::string& dir : searchPath) {
    const std::string candidate = dir + "/" + word;
    if (isExecutableFile(candidate)) return candidate;
  }
  return "";
}

bool isAssignment(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals == 0 || equals == std::string_view::npos) return false;
  for (std::size_t i = 0; i < equals; ++i) {
    const char c = word[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// The end (exclusive) of a $( ... ) whose body starts at `at`, or npos.
std::size_t closingParen(std::string_view text, std::size_t at) {
  int depth = 1;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\'' || c == '"') {
      const std::size_t end = text.find(c, at + 1);
      if (end == std::string_view::npos) return end;
      at = end;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return at;
    }
  }
  return std::string_view::npos;
}

// Splits shell text into simple commands, each a list of words as written (quotes and
// expansions kept). Newlines, ;, &, |, ( and ) end a command; comments are dropped.
std::vector<std::vector<std::string>> simpleCommands(std::string_view text) {
  std::vector<std::vector<std::string>> commands(1);
  std::string word;
  bool inWord = false;
  const auto endWord = [&] {
    if (inWord) commands.back().push_back(std::move(word));
    word.clear();
    inWord = false;
  };
  const auto endCommand = [&] {
    endWord();
    if (!commands.back().empty()) commands.emplace_back();
  };
  // Copies a quoted or substituted span from `at` into the word; returns where it ends.
  const auto copySpan = [&](std::size_t from, std::size_t end) {
    const std::size_t stop = std::min(end, text.size() - 1);
    word.append(text.substr(from, stop - from + 1));
    inWord = true;
    return stop;
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == ' ' || c == '\t') {
      endWord();
    } else if (c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')') {
      endCommand();
    } else if (c == '#' && !inWord) {
      at = std::min(text.find('\n', at), text.size()) - 1;
    } else if (c == '\\' && at + 1 < text.size()) {
      if (text[at + 1] != '\n') copySpan(at, at + 1);
      ++at;
    } else if (c == '\'' || c == '`') {
      at = copySpan(at, text.find(c, at + 1));
    } else if (c == '$' && at + 1 < text.size() && text[at + 1] == '(') {
      at = copySpan(at, closingParen(text, at + 2));
    } else if (c == '"') {
      std::size_t end = at + 1;
      while (end < text.size() && text[end] != '"') {
        if (text[end] == '\\') {
          end += 2;
        } else if (text[end] == '`') {
          end = std::min(text.find('`', end + 1), text.size()) + 1;
        } else if (text.substr(end, 2) == "$(") {
          end = std::min(closingParen(text, end + 2), text.size()) + 1;
        } else {
          ++end;
        }
      }
      at = copySpan(at, end);
    } else {
      word += c;
      inWord = true;
    }
  }
  endCommand();
  commands.pop_back();
  return commands;
}

// Works out the words of a launcher script, as far as it can be done without running it.
class ScriptReader {
 public:
  ScriptReader(std::string invokedPath, std::string realPath)
      : invoked_(std::move(invokedPath)), real_(std::move(realPath)) {}

  std::vector<std::string> execCommands(std::string_view script) {
    std::vector<std::string> found;
    for (const std::vector<std::string>& command : simpleCommands(script)) {
      std::size_t at = 0;
      while (at < command.size() && isKeyword(command[at])) ++at;
      if (at == command.size()) continue;
      if (command[at] == "exec") {
        if (auto program = execProgram(command, at + 1)) found.push_back(std::move(*program));
      } else {
        assign(command, at);
      }
    }
    return found;
  }

 private:
  static bool isKeyword(std::string_view word) {
    return word == "then" || word == "else" || word == "do" || word == "{" || word == "!";
  }

  // NAME=value settings, when they are the whole command.
  void assign(const std::vector<std::string>& command, std::size_t at) {
    if (command[at] == "export" || command[at] == "readonly" || command[at] == "local") ++at;
    if (at == command.size()) return;
    for (std::size_t i = at; i < command.size(); ++i) {
      if (!isAssignment(command[i])) return;
    }
    for (std::size_t i = at; i < command.size(); ++i) {
      const std::size_t equals = command[i].find('=');
      variables_[command[i].substr(0, equals)] =
          expand(std::string_view(command[i]).substr(equals + 1));
    }
  }

  // The program of `exec [-a NAME] [-cl] [NAME=value]... [env ...] PROGRAM ...`.
  std::optional<std::string> execProgram(const std::vector<std::string>& command,
                                         std::size_t at) {
    while (at < command.size()) {
      const std::string& word = command[at];
      if (word == "-a") {
        at += 2;
      } else if (word.starts_with("-") || isAssignment(word)) {
        ++at;
      } else {
        break;
      }
    }
    if (at < command.size() && fileName(command[at]) == "env") {
      at = afterEnvSettings(command, at + 1);
    }
    if (at >= command.size()) return std::nullopt;
    auto program = expand(command[at]);
    if (!program || program->empty()) return std::nullopt;
    return program;
  }

  std::optional<std::string> variable(std::string_view name) const {
    if (name == "0" || name == "BASH_SOURCE" || name == "BASH_SOURCE[0]") return invoked_;
    const auto it = variables_.find(name);
    if (it == variables_.end()) return std::nullopt;
    return it->second;
  }

  // ${...}: NAME, NAME:-default, NAME-default, and 0%/* (the script's folder).
  std::optional<std::string> parameter(std::string_view expression) {
    if (expression == "0%/*") return dirName(invoked_);
    for (std::string_view separator : {":-", "-", ":="}) {
      const std::size_t at = expression.find(separator);
      if (at == std::string_view::npos) continue;
      if (auto value = variable(expression.substr(0, at)); value && !value->empty()) return value;
      return expand(expression.substr(at + separator.size()));
    }
    return variable(expression);
  }

  // $( ... ) and ` ... `: dirname, readlink -f, realpath, and `cd DIR && pwd`.
  std::optional<std::string> substitute(std::string_view body) {
    const auto commands = simpleCommands(body);
    if (commands.size() == 2 && commands[0].size() == 2 && commands[0][0] == "cd" &&
        !commands[1].empty() && commands[1][0] == "pwd") {
      return expand(commands[0][1]);
    }
    if (commands.size() != 1 || commands[0].size() < 2) return std::nullopt;
    const std::vector<std::string>& words = commands[0];
    auto argument = expand(words.back());
    if (!argument) return std::nullopt;
    if (words[0] == "dirname") return dirName(*argument);
    if (words[0] == "realpath" || (words[0] == "readlink" && words.size() == 3 &&
                                   (words[1] == "-f" || words[1] == "-e" || words[1] == "-m"))) {
      return *argument == invoked_ ? real_ : realPath(*argument);
    }
    return std::nullopt;
  }

  // The value of a word, quotes removed and expansions done; absent when some part of it can't
  // be known without running the script.
  std::optional<std::string> expand(std::string_view raw) {
    std::string out;
    bool quoted = false;
    for (std::size_t at = 0; at < raw.size(); ++at) {
      const char c = raw[at];
      if (c == '"') {
        quoted = !quoted;
      } else if (c == '\'' && !quoted) {
        const std::size_t end = std::min(raw.find('\'', at + 1), raw.size());
        out.append(raw.substr(at + 1, end - at - 1));
        at = end;
      } else if (c == '\\' && at + 1 < raw.size()) {
        out += raw[++at];
      } else if (c == '`') {
        const std::size_t end = std::min(raw.find('`', at + 1), raw.size());
        auto value = substitute(raw.substr(at + 1, end - at - 1));
        if (!value) return std::nullopt;
        out += *value;
        at = end;
      } else if (c == '$' && at + 1 < raw.size()) {
        const char next = raw[at + 1];
        std::optional<std::string> value;
        if (next == '(') {
          const std::size_t end = std::min(closingParen(raw, at + 2), raw.size());
          value = substitute(raw.substr(at + 2, end - at - 2));
          at = end;
        } else if (next == '{') {
          const std::size_t end = std::min(raw.find('}', at + 2), raw.size());
          value = parameter(raw.substr(at + 2, end - at - 2));
          at = end;
        } else {
          std::size_t end = at + 1;
          if (next >= '0' && next <= '9') {
            end = at + 2;
          } else {
            while (end < raw.size() && (std::isalnum(static_cast<unsigned char>(raw[end])) ||
                                        raw[end] == '_')) {
              ++end;
            }
          }
          if (end == at + 1) return std::nullopt;  // $@, $*, $$ and the like
          value = variable(raw.substr(at + 1, end - at - 1));
          at = end - 1;
        }
        if (!value) return std::nullopt;
        out += *value;
      } else {
        out += c;
      }
    }
    return out;
  }

  const std::string invoked_;
  const std::string real_;
  std::map<std::string, std::optional<std::string>, std::less<>> variables_;
};

bool isShellScript(const std::string& path) {
  const auto start = readFileStart(path, 128);
  if (!start || !start->starts_with("#!")) return false;
  std::vector<std::string> words;
  for (const auto& command : simpleCommands(start->substr(2, start->find('\n') - 2))) {
    words.insert(words.end(), command.begin(), command.end());
  }
  if (!words.empty() && fileName(words[0]) == "env") words.erase(words.begin());
  return !words.empty() && shells.contains(fileName(words[0]));
}

void follow(const std::string& word, const std::vector<std::string>& searchPath, int depth,
            std::vector<std::string>& found) {
  const std::string named = locateProgram(word, searchPath);
  if (named.empty()) return;
  const std::string resolved = realPath(named);
  if (isLauncherProgram(resolved) ||
      std::find(found.begin(), found.end(), resolved) != found.end()) {
    return;
  }
  found.push_back(resolved);
  if (depth == maxScriptDepth || !isShellScript(resolved)) return;
  const auto script = readBoundedFile(resolved, scriptLimit);
  if (!script) return;
  for (const std::string& command : scriptExecCommands(*script, named, resolved)) {
    follow(command, searchPath, depth + 1, found);
  }
}

}  // namespace

std::string_view fileName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string findProgram(const std::string& word, const std::vector<std::string>& searchPath) {
  const std::string named = locateProgram(word, searchPath);
  return named.empty() ? "" : realPath(named);
}

std::vector<std::string> programExecutables(const std::string& word,
                                            const std::vector<std::string>& searchPath) {
  std::vector<std::string> found;
  follow(word, searchPath, 0, found);
  return found;
}

std::size_t afterEnvSettings(const std::vector<std::string>& words, std::size_t at) {
  while (at < words.size() && (isAssignment(words[at]) || words[at].starts_with("-"))) {
    const bool takesValue = words[at] == "-u" || words[at] == "--unset" || words[at] == "-C" ||
                            words[at] == "--chdir";
    at += takesValue ? 2 : 1;
  }
  return at;
}

bool isLauncherProgram(std::string_view path) {
  std::string_view name = fileName(path);
  while (!name.empty() && ((name.back() >= '0' && name.back() <= '9') || name.back() == '.')) {
    name.remove_suffix(1);
  }
  return launcherPrograms.contains(name);
}

std::vector<std::string> scriptExecCommands(std::string_view script,
                                            const std::string& invokedPath,
                                            const std::string& realPath) {
  return ScriptReader(invokedPath, realPath).execCommands(script);
}

}  // namespace earshot::linux_platform
