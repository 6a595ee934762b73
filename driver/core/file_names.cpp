// File-name helpers. Names are native byte strings: never upper-cased or
// converted; '/' is the only separator. Extensions the driver adds follow the
// letter case of the name they are added to.
#include <sys/stat.h>

#include <cstring>

#include "file.h"
#include "plat/platform.h"

namespace {

bool has_upper(const char* s, const char* end) {
  for (; s < end; ++s)
    if (*s >= 'A' && *s <= 'Z') return true;
  return false;
}

char ascii_case(char c, bool upper) {
  if (upper && c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (!upper && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

// Start of the last path component.
const char* last_component(const char* s, const char* end) {
  const char* c = s;
  for (const char* p = s; p < end; ++p)
    if (*p == '/') c = p + 1;
  return c;
}

// Last '.' in [from, end), or null.
const char* last_dot(const char* from, const char* end) {
  for (const char* p = end; p > from; --p)
    if (p[-1] == '.') return p - 1;
  return nullptr;
}

// Writes stem (length n) + '.' + the extension body in the given case into
// dst; null when it does not fit.
char* with_extension(char* dst, const char* stem, size_t n, const char* ext, bool upper) {
  const char* body = ext[0] == '.' ? ext + 1 : ext;
  size_t e = std::strlen(body);
  if (n + 1 + e >= static_cast<size_t>(FILE_PATH_SIZE)) return nullptr;
  char out[FILE_PATH_SIZE];
  std::memcpy(out, stem, n);
  out[n] = '.';
  for (size_t i = 0; i < e; ++i) out[n + 1 + i] = ascii_case(body[i], upper);
  out[n + 1 + e] = '\0';
  std::memcpy(dst, out, n + e + 2);
  return dst;
}

}  // namespace

char* FILEBASENAME(char* dst, const char* path, int keepDir, int keepExt) {
  if (!dst || !path) return nullptr;
  size_t len = std::strlen(path);
  if (len >= static_cast<size_t>(FILE_PATH_SIZE)) return nullptr;
  const char* end = path + len;
  const char* comp = last_component(path, end);
  const char* start = keepDir ? path : comp;
  if (!keepExt) {
    if (!keepDir) {
      // A bare name keeps at most 8 characters, its extension cut within them.
      const char* limit = end - start > 8 ? start + 8 : end;
      const char* dot = last_dot(start, limit);
      end = dot ? dot : limit;
    } else if (const char* dot = last_dot(comp, end)) {
      // Only a dot of the last component starts an extension.
      end = dot;
    }
  }
  while (end > start && end[-1] == ' ') --end;
  size_t n = static_cast<size_t>(end - start);
  std::memmove(dst, start, n);
  dst[n] = '\0';
  return dst;
}

char* FILEDEFAULTEXT(char* dst, const char* name, const char* ext) {
  if (!dst || !name) return nullptr;
  size_t n = std::strlen(name);
  // A name cut to fit would name another file.
  if (n >= static_cast<size_t>(FILE_PATH_SIZE)) return nullptr;
  char tmp[FILE_PATH_SIZE];
  std::memcpy(tmp, name, n + 1);
  while (n > 0 && tmp[n - 1] == ' ') --n;
  if (n > 0 && tmp[n - 1] == '.') --n;
  tmp[n] = '\0';
  if (n == 0) return nullptr;
  const char* comp = last_component(tmp, tmp + n);
  if (std::strchr(comp, '.') || !ext || !ext[0]) {
    std::memcpy(dst, tmp, n + 1);
    return dst;
  }
  return with_extension(dst, tmp, n, ext, has_upper(comp, tmp + n));
}

char* FILECOMPANION(char* dst, const char* tablePath, const char* ext) {
  if (!dst || !tablePath || !ext) return nullptr;
  size_t n = std::strlen(tablePath);
  if (n >= static_cast<size_t>(FILE_PATH_SIZE)) return nullptr;
  const char* end = tablePath + n;
  const char* comp = last_component(tablePath, end);
  const char* dot = last_dot(comp, end);
  bool upper = dot ? has_upper(dot + 1, end) : has_upper(comp, end);
  size_t stem = dot ? static_cast<size_t>(dot - tablePath) : n;
  char tmp[FILE_PATH_SIZE];
  std::memcpy(tmp, tablePath, stem);
  return with_extension(dst, tmp, stem, ext, upper);
}

int FILESAMENAME(const char* a, const char* b) {
  if (!a || !b) return 0;
  if (std::strcmp(a, b) == 0) return 1;
  char fa[FILE_PATH_SIZE];
  char fb[FILE_PATH_SIZE];
  // Existing files are the same when they are one file, whatever the names.
  if (plat::find_file(a, fa, sizeof fa) && plat::find_file(b, fb, sizeof fb)) {
    struct stat sa;
    struct stat sb;
    if (::stat(fa, &sa) == 0 && ::stat(fb, &sb) == 0)
      return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 1 : 0;
  }
  if (plat::full_path(a, fa, sizeof fa) && plat::full_path(b, fb, sizeof fb))
    return std::strcmp(fa, fb) == 0 ? 1 : 0;
  return 0;
}

int ISIDENTCHAR(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

int ISFUNCNAMECHAR(int c) {
  if (c < -128 || c > 255) return 0;  // a signed char is taken as its byte
  auto u = static_cast<unsigned char>(c);
  return plat::is_char_alpha(u) || (c >= '0' && c <= '9') || c == '.' || c == ':' || c == '\\' ||
         c == '_';
}
