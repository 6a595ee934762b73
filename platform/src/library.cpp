// Driver libraries: a DLL name becomes lib<base>.so in one known directory.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "internal.h"
#include "plat/platform.h"

namespace plat {
namespace {

// "VCDX2016.DLL" -> "libVCDX2016.so". Any directory part of the name is
// dropped, so a name can never point outside the library directory.
bool so_name(const char* dll, std::string& out) {
  if (dll == nullptr) return false;
  std::string name(dll);
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  if (name.empty()) return false;
  out = "lib" + name + ".so";
  return true;
}

// The files a load tries, in order: the runtime name of this release
// ("libVCDX2016.so.2", what a runtime-only install has), then the
// development name ("libVCDX2016.so").
std::string runtime_name(const std::string& plain) { return plain + "." PLAT_LIBRARY_MAJOR; }

// Directory of the loaded object that holds anchor, as an absolute path.
bool anchor_dir(const void* anchor, std::string& dir) {
  if (anchor == nullptr) return false;
  Dl_info info;
  struct link_map* map = nullptr;
  if (dladdr1(anchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr)
    return false;
  std::string file;
  if (map->l_name == nullptr || map->l_name[0] == '\0') {
    // The main program has no name in its link map.
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return false;
    file.assign(buf, static_cast<size_t>(n));
  } else {
    char* real = realpath(map->l_name, nullptr);
    if (real == nullptr) return false;
    file = real;
    std::free(real);
  }
  if (file.empty() || file[0] != '/') return false;
  dir = detail::dir_name(file);
  return true;
}

bool library_file(const char* dll, const void* anchor, std::string& path) {
  std::string name;
  if (!so_name(dll, name)) return false;
  std::string dir;
  const char* env = std::getenv("ZBE_DRIVER_DIR");
  if (env != nullptr && env[0] != '\0') {
    if (!detail::absolute_path(env, dir)) return false;
  } else if (!anchor_dir(anchor, dir)) {
    return false;
  }
  path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return true;
}

bool regular_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void* load_library(const char* dll_name, const void* anchor) {
  std::string path;
  if (!library_file(dll_name, anchor, path)) return nullptr;
  const std::string runtime = runtime_name(path);
  if (regular_file(runtime)) return dlopen(runtime.c_str(), RTLD_NOW | RTLD_LOCAL);
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* get_proc(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return dlsym(library, upper.c_str());
}

void free_library(void* library) {
  if (library != nullptr) dlclose(library);
}

bool library_exists(const char* dll_name, const void* anchor) {
  std::string path;
  if (!library_file(dll_name, anchor, path)) return false;
  return regular_file(runtime_name(path)) || regular_file(path);
}

}  // namespace plat
