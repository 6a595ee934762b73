// The WIN.INI stand-in: an INI file read afresh on every call and replaced
// atomically on every write.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "plat/platform.h"

namespace plat {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Names of sections and keys compare ignoring case (Windows-1252 mapping).
bool same_name(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (ansi_lower_char(static_cast<unsigned char>(a[i])) !=
        ansi_lower_char(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  struct passwd pw;
  struct passwd* res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res != nullptr && pw.pw_dir)
    return pw.pw_dir;
  return "/";
}

std::string current_profile_path() {
  const char* env = std::getenv("ZBE_WININI");
  if (env != nullptr && env[0] != '\0') return env;
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    base = home_dir();
    if (base.empty() || base.back() != '/') base += '/';
    base += ".config";
  }
  if (base.back() != '/') base += '/';
  return base + "zbe2016/win.ini";
}

bool read_text(const std::string& path, std::string& text) {
  text.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A byte-order mark written by some editors is not part of the first line.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

// One parsed line: a section header, a key line, or something else
// (blank, comment, junk) that is kept as it stands.
struct Line {
  enum Kind { OTHER, SECTION, KEY } kind = OTHER;
  std::string name;   // section or key name, trimmed
  std::string value;  // key value, trimmed
};

Line parse_line(const std::string& raw) {
  Line l;
  std::string t = trim(raw);
  if (t.empty() || t[0] == ';') return l;
  if (t[0] == '[') {
    size_t close = t.find(']');
    if (close == std::string::npos) return l;
    l.kind = Line::SECTION;
    l.name = trim(t.substr(1, close - 1));
    return l;
  }
  size_t eq = t.find('=');
  if (eq == std::string::npos) return l;
  l.kind = Line::KEY;
  l.name = trim(t.substr(0, eq));
  l.value = trim(t.substr(eq + 1));
  return l;
}

struct Profile {
  std::vector<std::string> raw;
  std::vector<Line> lines;
};

bool load_profile(Profile& p) {
  std::string text;
  if (!read_text(current_profile_path(), text)) return false;
  p.raw = split_lines(text);
  p.lines.clear();
  for (const std::string& r : p.raw) p.lines.push_back(parse_line(r));
  return true;
}

// Index of the first header of the section, or -1. Windows reads the first
// occurrence only.
long find_section(const Profile& p, const char* section) {
  for (size_t i = 0; i < p.lines.size(); ++i)
    if (p.lines[i].kind == Line::SECTION && same_name(p.lines[i].name, section))
      return static_cast<long>(i);
  return -1;
}

// One past the last line of the section that starts at header.
size_t section_end(const Profile& p, size_t header) {
  size_t i = header + 1;
  while (i < p.lines.size() && p.lines[i].kind != Line::SECTION) ++i;
  return i;
}

// Copies a list of names, each NUL-terminated, with an extra NUL at the end.
// Too small a buffer cuts the list and answers size - 2, as Windows does.
int copy_list(const std::vector<std::string>& names, char* buf, int size) {
  std::string all;
  for (const std::string& n : names) {
    all += n;
    all += '\0';
  }
  size_t cap = static_cast<size_t>(size);
  if (cap < 2) {
    buf[0] = '\0';
    return 0;
  }
  if (all.size() + 1 <= cap) {
    std::memcpy(buf, all.data(), all.size());
    buf[all.size()] = '\0';
    if (all.empty() && cap >= 2) buf[1] = '\0';
    return static_cast<int>(all.size());
  }
  std::memcpy(buf, all.data(), cap - 2);
  buf[cap - 2] = '\0';
  buf[cap - 1] = '\0';
  return size - 2;
}

int copy_text(const std::string& text, char* buf, int size) {
  size_t n = text.size();
  if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

bool make_dirs(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = detail::dir_name(dir);
  if (parent != dir && !make_dirs(parent)) return false;
  // Configuration directories are private, as the XDG rules ask.
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces the file with text: a temporary file in the same directory,
// flushed, then renamed over the old one, so readers see the old or the new
// contents, never a part.
bool replace_file(const std::string& path, const std::string& text) {
  std::string target = path;
  struct stat st;
  mode_t mode = 0644;
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      // Write through a link (a shared dotfile) instead of replacing it.
      char* real = realpath(path.c_str(), nullptr);
      if (real != nullptr) {
        target = real;
        std::free(real);
        if (stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
      }
    } else {
      mode = st.st_mode & 07777;
    }
  }
  std::string dir = detail::dir_name(target);
  if (!make_dirs(dir)) return false;
  size_t slash = target.find_last_of('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string tmp = (dir == "/" ? "/" : dir + "/") + "." + base + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write_all(fd, text) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && rename(name.data(), target.c_str()) != 0) ok = false;
  if (!ok) unlink(name.data());
  return ok;
}

bool has_any(const char* s, const char* bad) { return std::strpbrk(s, bad) != nullptr; }

std::mutex& write_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

}  // namespace

namespace detail {

bool profile_lookup(const char* section, const char* key, std::string& value) {
  if (section == nullptr || key == nullptr) return false;
  Profile p;
  if (!load_profile(p)) return false;
  long s = find_section(p, section);
  if (s < 0) return false;
  size_t end = section_end(p, static_cast<size_t>(s));
  for (size_t i = static_cast<size_t>(s) + 1; i < end; ++i) {
    if (p.lines[i].kind == Line::KEY && same_name(p.lines[i].name, key)) {
      value = p.lines[i].value;
      return true;
    }
  }
  return false;
}

}  // namespace detail

int get_profile_string(const char* section, const char* key, const char* def, char* buf,
                       int size) {
  if (buf == nullptr || size <= 0) return 0;
  if (section == nullptr || key == nullptr) {
    // Null section: the names of all sections; null key: all keys of the section.
    std::vector<std::string> names;
    Profile p;
    if (load_profile(p)) {
      if (section == nullptr) {
        for (const Line& l : p.lines)
          if (l.kind == Line::SECTION) names.push_back(l.name);
      } else {
        long s = find_section(p, section);
        if (s >= 0) {
          size_t end = section_end(p, static_cast<size_t>(s));
          for (size_t i = static_cast<size_t>(s) + 1; i < end; ++i)
            if (p.lines[i].kind == Line::KEY) names.push_back(p.lines[i].name);
        }
      }
    }
    return copy_list(names, buf, size);
  }
  std::string value;
  if (!detail::profile_lookup(section, key, value)) value = def != nullptr ? def : "";
  return copy_text(value, buf, size);
}

int get_profile_int(const char* section, const char* key, int def) {
  std::string value;
  if (!detail::profile_lookup(section, key, value)) return def;
  // Parsed here, never through the C locale: optional sign, decimal digits,
  // anything after them ignored; no digits at all reads as 0.
  size_t i = 0;
  bool neg = false;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) neg = value[i++] == '-';
  long long n = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    n = n * 10 + (value[i] - '0');
    if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
  }
  if (neg) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  if (n < INT_MIN) n = INT_MIN;
  return static_cast<int>(n);
}

bool write_profile_string(const char* section, const char* key, const char* value) {
  if (section == nullptr || section[0] == '\0') return false;
  // Names and values that would change the file's structure are refused.
  if (has_any(section, "]\r\n")) return false;
  if (key != nullptr && (key[0] == '\0' || key[0] == ';' || key[0] == '[' ||
                         has_any(key, "=\r\n")))
    return false;
  if (value != nullptr && has_any(value, "\r\n")) return false;

  std::lock_guard<std::mutex> g(write_mutex());
  Profile p;
  load_profile(p);
  long s = find_section(p, section);
  std::vector<std::string>& raw = p.raw;
  if (key == nullptr) {
    // A null key removes the whole section.
    if (s < 0) return true;
    size_t end = section_end(p, static_cast<size_t>(s));
    raw.erase(raw.begin() + s, raw.begin() + static_cast<long>(end));
  } else if (s < 0) {
    if (value == nullptr) return true;
    if (!raw.empty() && !trim(raw.back()).empty()) raw.emplace_back();
    std::string header = "[";
    header.append(section).append("]");
    raw.push_back(header);
    raw.push_back(std::string(key) + "=" + value);
  } else {
    size_t end = section_end(p, static_cast<size_t>(s));
    long found = -1;
    for (size_t i = end; i-- > static_cast<size_t>(s) + 1;) {
      if (p.lines[i].kind != Line::KEY || !same_name(p.lines[i].name, key)) continue;
      if (value == nullptr) {
        raw.erase(raw.begin() + static_cast<long>(i));
      } else {
        found = static_cast<long>(i);  // ends at the first match
      }
    }
    if (value != nullptr) {
      if (found >= 0) {
        raw[static_cast<size_t>(found)] = p.lines[static_cast<size_t>(found)].name + "=" + value;
      } else {
        size_t at = end;
        while (at > static_cast<size_t>(s) + 1 && trim(raw[at - 1]).empty()) --at;
        raw.insert(raw.begin() + static_cast<long>(at), std::string(key) + "=" + value);
      }
    }
  }
  std::string text;
  for (const std::string& r : raw) {
    text += r;
    text += '\n';
  }
  return replace_file(current_profile_path(), text);
}

const char* profile_path() {
  // Valid until the calling thread's next call.
  thread_local std::string path;
  path = current_profile_path();
  return path.c_str();
}

}  // namespace plat
