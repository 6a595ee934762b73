// Path services: finding existing files case-insensitively, full paths,
// file existence, free space and the "fixed drive" test.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "plat/platform.h"

namespace plat {
namespace {

// File names are native byte strings (often UTF-8): only ASCII letters fold.
bool same_name_ascii(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == 0) return true;
  }
}

bool copy_out(const std::string& s, char* out, size_t size) {
  if (out == nullptr) return false;
  if (s.size() + 1 > size) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(out, s.c_str(), s.size() + 1);
  return true;
}

bool current_dir(std::string& out) {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      out = buf.data();
      return true;
    }
    if (errno != ERANGE) return false;
    buf.resize(buf.size() * 2);
  }
}

// Whether dir (normalised, absolute) holds path (normalised, absolute),
// comparing whole components.
bool dir_holds(const std::string& dir, const std::string& path) {
  if (dir == "/") return true;
  if (path.compare(0, dir.size(), dir) != 0) return false;
  return path.size() == dir.size() || path[dir.size()] == '/';
}

std::string real_or_empty(const std::string& p) {
  char* r = realpath(p.c_str(), nullptr);
  if (r == nullptr) return {};
  std::string s(r);
  std::free(r);
  return s;
}

}  // namespace

namespace detail {

std::string dir_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  while (slash > 0 && path[slash - 1] == '/') --slash;
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool find_path(const std::string& path, std::string& found) {
  if (path.empty()) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    found = path;
    return true;
  }
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return false;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  // Several names may match; the first in byte order wins, so the answer does
  // not depend on the order of the directory.
  std::string best;
  bool any = false;
  while (struct dirent* e = readdir(d)) {
    if (!same_name_ascii(e->d_name, last.c_str())) continue;
    if (!any || std::strcmp(e->d_name, best.c_str()) < 0) best = e->d_name;
    any = true;
  }
  closedir(d);
  if (!any) return false;
  found = dir + best;
  return true;
}

bool absolute_path(const std::string& path, std::string& out) {
  if (path.empty()) return false;
  std::string full;
  if (path[0] == '/') {
    full = path;
  } else {
    if (!current_dir(full)) return false;
    full += '/';
    full += path;
  }
  // Lexical normalisation: "." and empty components vanish, ".." drops the
  // component before it (and stays at the root).
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string comp = full.substr(i, j - i);
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!comp.empty() && comp != ".") {
      parts.push_back(comp);
    }
    i = j + 1;
  }
  out.clear();
  for (const std::string& p : parts) {
    out += '/';
    out += p;
  }
  if (out.empty()) out = "/";
  return true;
}

}  // namespace detail

namespace {
// The outcome of a lookup, with the system's reason when it failed: the
// search's own (errno) or, without one, no such file; a result too long for
// the caller's buffer is a name too long.
bool noted(bool searched, bool copied) {
  const int e = errno;
  detail::note_file_error(!searched ? (e != 0 ? e : ENOENT) : !copied ? ENAMETOOLONG : 0);
  return searched && copied;
}
}  // namespace

bool find_file(const char* path, char* out, size_t size) {
  errno = 0;
  if (path == nullptr) return noted(false, false);
  std::string found;
  const bool searched = detail::find_path(path, found);
  return noted(searched, searched && copy_out(found, out, size));
}

bool full_path(const char* path, char* out, size_t size) {
  errno = 0;
  if (path == nullptr) return noted(false, false);
  std::string full;
  const bool made = detail::absolute_path(path, full);
  return noted(made, made && copy_out(full, out, size));
}

bool remove_file(const char* path) {
  if (path == nullptr) return false;
  std::string found;
  if (!detail::find_path(path, found)) return false;
  return unlink(found.c_str()) == 0;
}

bool file_exists(const char* path) {
  if (path == nullptr) return false;
  std::string found;
  return detail::find_path(path, found);
}

int64_t disk_free(const char* path) {
  if (path == nullptr) return -1;
  struct statvfs vfs;
  // A file about to be created: ask its directory.
  if (statvfs(path, &vfs) != 0) {
    std::string full;
    if (!detail::absolute_path(path, full)) return -1;
    if (statvfs(detail::dir_name(full).c_str(), &vfs) != 0) return -1;
  }
  unsigned long long bytes = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
  if (bytes > static_cast<unsigned long long>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(bytes);
}

bool is_fixed_drive(const char* path) {
  if (path == nullptr) return false;
  std::string list;
  if (!detail::profile_lookup("zbe", "FixedDrives", list) || list.empty()) return false;
  std::string full;
  if (!detail::absolute_path(path, full)) return false;
  // The same place may be named through links: compare the resolved names too.
  std::vector<std::string> targets{full};
  std::string real_dir = real_or_empty(detail::dir_name(full));
  if (!real_dir.empty()) {
    size_t slash = full.find_last_of('/');
    std::string base = full.substr(slash + 1);
    targets.push_back(base.empty() ? real_dir : (real_dir == "/" ? "/" : real_dir + "/") + base);
  }
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find_first_of(";:", i);
    if (j == std::string::npos) j = list.size();
    std::string entry = list.substr(i, j - i);
    i = j + 1;
    size_t b = entry.find_first_not_of(" \t");
    size_t e = entry.find_last_not_of(" \t");
    if (b == std::string::npos) continue;
    entry = entry.substr(b, e - b + 1);
    std::string dir;
    if (!detail::absolute_path(entry, dir)) continue;
    std::vector<std::string> dirs{dir};
    std::string real = real_or_empty(dir);
    if (!real.empty()) dirs.push_back(real);
    for (const std::string& d : dirs)
      for (const std::string& t : targets)
        if (dir_holds(d, t)) return true;
  }
  return false;
}

}  // namespace plat
