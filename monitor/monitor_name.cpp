// The touch monitor's name from, in this order, the HAL policy file, the input
// snippet in three xorg.conf.d directories, and the main xorg.conf.
#include "monitor_name.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tavrix_files.h"

namespace {

constexpr char kDefaultMonitorName[] = "CRT1";

constexpr char kHalPolicyDirectory[] = "/usr/share/hal/fdi/policy/20thirdparty";
constexpr char kHalPolicyFile[] = "99-x11-tavrix.fdi";

constexpr char kInputSnippetFile[] = "99-input-tavrix.conf";
constexpr std::array<const char*, 3> kInputSnippetDirectories = {
    "/etc/X11/xorg.conf.d", "/usr/lib/X11/xorg.conf.d", "/usr/share/X11/xorg.conf.d"};

constexpr char kXorgConfDirectory[] = "/etc/X11";

// 256 bytes, of which one read fills at most 254 characters and a terminator.
constexpr int kLineBufferSize = 256;
constexpr int kLineReadSize = 255;

using LineBuffer = std::array<char, kLineBufferSize>;

std::string& config_root() {
  static std::string root;
  return root;
}

// Closes the file on every way out of a source, and counts its lines for the
// origin of a name when someone asks where it came from.
struct ConfigFile {
  explicit ConfigFile(const MonitorNameOrigin* origin) : count_lines(origin != nullptr) {}
  explicit ConfigFile(bool count) : count_lines(count) {}
  FILE* file = nullptr;
  bool count_lines;  // a position query per piece: too dear for Kivo's own start-up
  std::string path;
  long offset = 0;     // where the next piece begins
  int next_line = 1;   // the line of the next piece
  int piece_line = 0;  // the line of the piece just read
  ~ConfigFile() {
    if (file != nullptr) fclose(file);
  }
};

using PathBuffer = std::array<char, PATH_MAX>;

bool is_blank(char c) { return c == '\t' || c == ' ' || c == '\v'; }

// A line whose first character after blanks is '#' is a comment to the X
// server, which never sees the option on it.
bool is_comment(const char* text) {
  while (is_blank(*text)) ++text;
  return *text == '#';
}

// Opens a source only when it is a regular file this process may read, behind
// no link but one of root's or its own; anything else is passed over without
// a word, as every source is optional. The shared opener is non-blocking: a
// FIFO put at a source must not hold the start-up in open, and a device such
// as /dev/zero would be read without end.
bool open_config(ConfigFile& config, const PathBuffer& fixed_path) {
  PathBuffer path;
  int n = snprintf(path.data(), path.size(), "%s%s", config_root().c_str(), fixed_path.data());
  if (n < 0 || n >= static_cast<int>(path.size())) return false;
  const tavrix::RegularFile opened = tavrix::open_regular(path.data());
  if (!opened.opened()) return false;
  config.file = fdopen(opened.fd, "r");
  if (config.file == nullptr) {
    close(opened.fd);
    return false;
  }
  config.path = path.data();
  return true;
}

bool open_config_in(ConfigFile& config, const char* directory, const char* name) {
  PathBuffer fixed_path;
  int n = snprintf(fixed_path.data(), fixed_path.size(), "%s/%s", directory, name);
  return n >= 0 && n < static_cast<int>(fixed_path.size()) && open_config(config, fixed_path);
}

// A piece ends its line when its last byte is the newline. The bytes read are
// counted from the file position, as a NUL byte may come before the newline.
bool read_piece(ConfigFile& config, LineBuffer& line) {
  if (fgets(line.data(), kLineReadSize, config.file) == nullptr) return false;
  if (!config.count_lines) return true;
  config.piece_line = config.next_line;
  const long end = ftell(config.file);
  const long length = end - config.offset;
  if (end >= 0 && length > 0 && length < kLineReadSize && line[length - 1] == '\n') ++config.next_line;
  config.offset = end;
  return true;
}

void note_origin(const ConfigFile& config, MonitorNameOrigin* origin, bool ended_without_value) {
  if (origin == nullptr) return;
  origin->path = config.path;
  origin->line = config.piece_line;
  origin->ended_without_value = ended_without_value;
}

// A name that does not fit is refused rather than cut: RandR compares names
// exactly, so a cut name could only match some other output that happens to
// bear the prefix. The line then yields nothing and the search goes on; the
// first such name is kept for the warning that it matches no output.
bool take_name(const char* name, char* monitor_name, std::string* too_long) {
  size_t length = strlen(name);
  if (length >= static_cast<size_t>(kMonitorNameSize)) {
    if (too_long != nullptr && too_long->empty()) *too_long = name;
    return false;
  }
  memcpy(monitor_name, name, length + 1);
  return true;
}

// HAL policy: the text between the first ">" and the next "<" of a line that
// mentions Monitor, as in <merge key="...Monitor" type="string">VGA1</merge>.
bool name_from_hal_policy(char* monitor_name, MonitorNameOrigin* origin, std::string* too_long) {
  ConfigFile config(origin);
  if (!open_config_in(config, kHalPolicyDirectory, kHalPolicyFile)) return false;
  LineBuffer line;
  while (read_piece(config, line)) {
    if (strstr(line.data(), "Monitor") == nullptr) continue;
    char* rest = nullptr;
    if (strtok_r(line.data(), ">", &rest) == nullptr) continue;
    const char* name = strtok_r(nullptr, "<", &rest);
    if (name != nullptr && take_name(name, monitor_name, too_long)) {
      note_origin(config, origin, false);
      return true;
    }
  }
  return false;
}

// Input snippet: the second double-quoted field after the word Monitor and the
// character that closes it, as in Option "Monitor" "VGA1", on a line that is
// not a comment.
bool name_from_input_snippet(const char* directory, char* monitor_name, MonitorNameOrigin* origin,
                             std::string* too_long) {
  ConfigFile config(origin);
  if (!open_config_in(config, directory, kInputSnippetFile)) return false;
  LineBuffer line;
  while (read_piece(config, line)) {
    if (is_comment(line.data())) continue;
    char* word = strstr(line.data(), "Monitor");
    if (word == nullptr) continue;
    // The word must be followed by its closing character before the text ends;
    // stepping over a terminator would read what an earlier line left behind.
    if (word[7] == '\0') continue;
    char* rest = nullptr;
    if (strtok_r(word + 8, "\"", &rest) == nullptr) continue;
    const char* name = strtok_r(nullptr, "\"", &rest);
    if (name != nullptr && take_name(name, monitor_name, too_long)) {
      note_origin(config, origin, false);
      return true;
    }
  }
  return false;
}

enum class Outcome { kNameFound, kLookupEnded, kNothing };

// Main configuration: an Option "Monitor" line anywhere after the first
// Driver "tavrix" line; the first such line without a value ends the lookup.
Outcome name_from_xorg_conf(char* monitor_name, MonitorNameOrigin* origin, std::string* too_long) {
  ConfigFile config(origin);
  PathBuffer fixed_path;
  snprintf(fixed_path.data(), fixed_path.size(), "%s/xorg.conf", kXorgConfDirectory);
  if (!open_config(config, fixed_path)) return Outcome::kNothing;
  bool driver_seen = false;
  LineBuffer line;
  for (;;) {
    line.fill('\0');
    if (!read_piece(config, line)) break;
    char* start = line.data();
    while (is_blank(*start)) ++start;
    if (*start == '#' || *start == '\n' || *start == '\0') continue;

    // Tabs and vertical tabs are no separators here, so they are cut off below.
    constexpr char kSeparators[] = " \"\n";
    char* rest = nullptr;
    char* keyword = strtok_r(start, kSeparators, &rest);
    char* argument = strtok_r(nullptr, kSeparators, &rest);
    const char* value = strtok_r(nullptr, kSeparators, &rest);
    if (keyword == nullptr || argument == nullptr) continue;
    cut_at_blanks(keyword);
    cut_at_blanks(argument);

    if (strcmp(keyword, "Driver") == 0 && strcmp(argument, "tavrix") == 0) driver_seen = true;
    if (!driver_seen) continue;
    if (strcmp(keyword, "Option") != 0 || strcmp(argument, "Monitor") != 0) continue;
    if (value == nullptr) {
      note_origin(config, origin, true);
      return Outcome::kLookupEnded;
    }
    if (take_name(value, monitor_name, too_long)) {
      note_origin(config, origin, false);
      return Outcome::kNameFound;
    }
  }
  return Outcome::kNothing;
}

}  // namespace

bool cut_at_blanks(char* text) {
  if (text == nullptr) return false;
  const size_t length = strlen(text);
  for (size_t i = 0; i < length; ++i) {
    if (is_blank(text[i])) text[i] = '\0';
  }
  return true;
}

bool find_touch_monitor_name(char monitor_name[kMonitorNameSize], MonitorNameOrigin* origin, std::string* too_long) {
  if (origin != nullptr) *origin = MonitorNameOrigin{};
  if (too_long != nullptr) too_long->clear();
  if (monitor_name == nullptr) return false;
  memcpy(monitor_name, kDefaultMonitorName, sizeof kDefaultMonitorName);
  if (name_from_hal_policy(monitor_name, origin, too_long)) return true;
  for (const char* directory : kInputSnippetDirectories) {
    if (name_from_input_snippet(directory, monitor_name, origin, too_long)) return true;
  }
  return name_from_xorg_conf(monitor_name, origin, too_long) == Outcome::kNameFound;
}

std::vector<MonitorNameSource> find_monitor_names_of_every_source() {
  std::vector<MonitorNameSource> found;
  char name[kMonitorNameSize];
  MonitorNameOrigin origin;
  auto keep = [&](bool yielded) {
    if (yielded) found.push_back({name, origin});
  };
  keep(name_from_hal_policy(name, &origin, nullptr));
  for (const char* directory : kInputSnippetDirectories) {
    keep(name_from_input_snippet(directory, name, &origin, nullptr));
  }
  keep(name_from_xorg_conf(name, &origin, nullptr) == Outcome::kNameFound);
  return found;
}

void set_monitor_config_root_for_testing(const std::string& root) { config_root() = root; }

// ---- near misses ------------------------------------------------------------

namespace {

struct ConfigWord {
  std::string text;
  bool quoted;
};

// The words of a configuration line as the X server splits it: bare words and
// double-quoted strings, up to a '#' outside quotes.
std::vector<ConfigWord> config_words(const char* text) {
  std::vector<ConfigWord> words;
  const char* p = text;
  for (;;) {
    while (is_blank(*p) || *p == '\n' || *p == '\r') ++p;
    if (*p == '\0' || *p == '#') return words;
    const char* start = p;
    if (*p == '"') {
      start = ++p;
      while (*p != '\0' && *p != '"' && *p != '\n') ++p;
      words.push_back({std::string(start, p), true});
      if (*p == '"') ++p;
    } else {
      while (*p != '\0' && *p != '"' && *p != '#' && *p != '\n' && !is_blank(*p)) ++p;
      words.push_back({std::string(start, p), false});
    }
  }
}

// Keywords and option names as the X server compares them: case, '_' and
// blanks set aside.
std::string folded(const std::string& word) {
  std::string out;
  for (unsigned char c : word) {
    if (c != '_' && c != ' ' && c != '\t') out += static_cast<char>(tolower(c));
  }
  return out;
}

bool is_monitor_option(const std::vector<ConfigWord>& words) {
  return words.size() >= 3 && folded(words[0].text) == "option" && folded(words[1].text) == "monitor";
}

void add_miss(std::vector<MonitorNearMiss>& misses, NearMissKind kind, const ConfigFile& config,
              const std::string& name) {
  misses.push_back({kind, config.path, config.piece_line, name});
}

// A file the lookup reads: its commented-out Monitor options, and the options
// and Driver lines it passes over because their case differs.
void misses_in_read_file(ConfigFile& config, bool main_file, std::vector<MonitorNearMiss>& misses) {
  LineBuffer line;
  while (read_piece(config, line)) {
    const char* text = line.data();
    while (is_blank(*text)) ++text;
    if (*text == '#') {
      const std::vector<ConfigWord> words = config_words(text + 1);
      if (is_monitor_option(words)) add_miss(misses, NearMissKind::commented_out, config, words[2].text);
      continue;
    }
    // The snippet's rule looks for the word Monitor alone; the main file's
    // compares both words.
    const std::vector<ConfigWord> words = config_words(text);
    const bool taken_as_written = main_file
                                      ? words.size() >= 2 && words[0].text == "Option" && words[1].text == "Monitor"
                                      : strstr(text, "Monitor") != nullptr;
    if (is_monitor_option(words) && !taken_as_written) {
      add_miss(misses, NearMissKind::case_differs, config, words[2].text);
    } else if (is_monitor_option(words) && !main_file && !words[2].quoted) {
      // The snippet's rule takes the name only from between double quotes.
      add_miss(misses, NearMissKind::unquoted, config, words[2].text);
    } else if (main_file && words.size() >= 2 && folded(words[0].text) == "driver" &&
               folded(words[1].text) == "tavrix" && (words[0].text != "Driver" || words[1].text != "tavrix")) {
      add_miss(misses, NearMissKind::case_differs, config, "");
    }
  }
}

// Another file of an xorg.conf.d directory: a Monitor option in a section
// whose driver is tavrix, wherever in the section the Driver line stands.
void misses_in_other_file(ConfigFile& config, std::vector<MonitorNearMiss>& misses) {
  std::vector<MonitorNearMiss> section;
  bool tavrix = false;
  auto end_section = [&] {
    if (tavrix) misses.insert(misses.end(), section.begin(), section.end());
    section.clear();
    tavrix = false;
  };
  LineBuffer line;
  while (read_piece(config, line)) {
    const std::vector<ConfigWord> words = config_words(line.data());
    if (words.empty()) continue;
    const std::string keyword = folded(words[0].text);
    if (keyword == "section" || keyword == "endsection") {
      end_section();
    } else if (keyword == "driver" && words.size() >= 2 && folded(words[1].text) == "tavrix") {
      tavrix = true;
    } else if (is_monitor_option(words)) {
      add_miss(section, NearMissKind::other_file, config, words[2].text);
    }
  }
  end_section();
}

// The .conf files of a directory other than the snippet, in the order the X
// server reads them.
std::vector<std::string> other_conf_files(const char* directory) {
  std::vector<std::string> names;
  const std::string path = config_root() + directory;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0 &&
        name != kInputSnippetFile) {
      names.push_back(name);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<MonitorNearMiss> find_monitor_near_misses() {
  std::vector<MonitorNearMiss> misses;
  for (const char* directory : kInputSnippetDirectories) {
    ConfigFile snippet(true);
    if (open_config_in(snippet, directory, kInputSnippetFile)) {
      misses_in_read_file(snippet, false, misses);
    }
    for (const std::string& name : other_conf_files(directory)) {
      ConfigFile other(true);
      if (open_config_in(other, directory, name.c_str())) misses_in_other_file(other, misses);
    }
  }
  ConfigFile main_file(true);
  if (open_config_in(main_file, kXorgConfDirectory, "xorg.conf")) {
    misses_in_read_file(main_file, true, misses);
  }
  return misses;
}
