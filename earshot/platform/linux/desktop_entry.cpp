#include "earshot/platform/linux/desktop_entry.hpp"

#include <algorithm>
#include <cstdlib>

#include "earshot/platform/display_text.hpp"
#include "earshot/platform/linux/launch_programs.hpp"

namespace earshot::linux_platform {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Undoes the escapes of a string value: \s, \n, \t, \r and \\.
std::string unescapeValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (const char next = value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += next;
    }
  }
  return out;
}

bool isTrue(std::string_view value) { return value == "true"; }

bool listHas(std::string_view list, std::string_view item) {
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(';'), list.size());
    if (list.substr(0, end) == item) return true;
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return false;
}

// The program an Exec line runs: its first word, or, for `env`, the first word after the
// variable settings and options.
std::optional<std::string> execProgram(const std::vector<std::string>& words) {
  std::size_t at = 0;
  if (!words.empty() && fileName(words[0]) == "env") at = afterEnvSettings(words, 1);
  if (at >= words.size() || words[at].empty()) return std::nullopt;
  return words[at];
}

}  // namespace

std::vector<std::string> execWords(std::string_view exec) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else if (c == '"') {
      inWord = true;
      for (++i; i < exec.size() && exec[i] != '"'; ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size() &&
            std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word += exec[i];
      }
    } else {
      inWord = true;
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text,
                                              const std::vector<std::string>& languages) {
  DesktopEntry entry;
  bool inGroup = false;
  bool seenGroup = false;
  std::string plainName;
  // The best language found so far, as its position in `languages`.
  std::size_t nameRank = languages.size();
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == "[Desktop Entry]";
      seenGroup = seenGroup || inGroup;
      continue;
    }
    if (!inGroup) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string_view value = trimmed(line.substr(equals + 1));
    if (key == "Name") {
      plainName = unescapeValue(value);
    } else if (key.starts_with("Name[") && key.ends_with("]")) {
      const std::string_view language = key.substr(5, key.size() - 6);
      const auto it = std::find(languages.begin(), languages.end(), language);
      const auto rank = static_cast<std::size_t>(it - languages.begin());
      if (rank < nameRank) {
        nameRank = rank;
        entry.name = unescapeValue(value);
      }
    } else if (key == "Exec") {
      if (auto program = execProgram(execWords(unescapeValue(value)))) {
        entry.programs.push_back(std::move(*program));
      }
    } else if (key == "TryExec") {
      if (std::string program = unescapeValue(value); !program.empty()) {
        entry.programs.push_back(std::move(program));
      }
    } else if (key == "StartupWMClass") {
      entry.startupWmClass = unescapeValue(value);
    } else if (key == "Type") {
      entry.application = value == "Application";
    } else if (key == "Hidden") {
      entry.hidden = isTrue(value);
    } else if (key == "NoDisplay") {
      entry.noDisplay = isTrue(value);
    } else if (key == "Categories") {
      entry.terminalEmulator = listHas(value, "TerminalEmulator");
    }
  }
  if (!seenGroup) return std::nullopt;
  if (nameRank == languages.size()) entry.name = plainName;
  entry.name = displayText(entry.name);
  return entry;
}

std::vector<std::string> localeNameSuffixes(std::string_view locale) {
  if (locale.empty() || locale == "C" || locale.starts_with("C.") || locale == "POSIX") return {};
  std::string_view modifier;
  if (const std::size_t at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at);
    locale = locale.substr(0, at);
  }
  if (const std::size_t dot = locale.find('.'); dot != std::string_view::npos) {
    locale = locale.substr(0, dot);
  }
  std::string_view language = locale;
  std::string_view country;
  if (const std::size_t under = locale.find('_'); under != std::string_view::npos) {
    language = locale.substr(0, under);
    country = locale.substr(under);
  }
  if (language.empty()) return {};
  std::vector<std::string> suffixes;
  const std::string lang(language);
  if (!country.empty() && !modifier.empty()) {
    suffixes.push_back(lang + std::string(country) + std::string(modifier));
  }
  if (!country.empty()) suffixes.push_back(lang + std::string(country));
  if (!modifier.empty()) suffixes.push_back(lang + std::string(modifier));
  suffixes.push_back(lang);
  return suffixes;
}

std::vector<std::string> nameLanguages() {
  const auto variable = [](const char* name) -> std::string_view {
    const char* value = std::getenv(name);
    return value ? value : "";
  };
  std::string_view locale = variable("LC_ALL");
  if (locale.empty()) locale = variable("LC_MESSAGES");
  if (locale.empty()) locale = variable("LANG");
  const std::vector<std::string> localeSuffixes = localeNameSuffixes(locale);
  if (localeSuffixes.empty()) return {};
  std::vector<std::string> languages;
  const auto add = [&](const std::vector<std::string>& suffixes) {
    for (const std::string& suffix : suffixes) {
      if (std::find(languages.begin(), languages.end(), suffix) == languages.end()) {
        languages.push_back(suffix);
      }
    }
  };
  std::string_view list = variable("LANGUAGE");
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(':'), list.size());
    add(localeNameSuffixes(list.substr(0, end)));
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  add(localeSuffixes);
  return languages;
}

}  // namespace earshot::linux_platform
