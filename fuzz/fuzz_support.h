// Pieces the fuzz targets share: writing an input to a file and a scratch
// folder on tmpfs where there is one (the commit syncs the files).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zbe2016.h"

namespace fuzzsupport {

inline bool write_bytes(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  while (size > 0 && ok) {
    ssize_t n = write(fd, data, size);
    ok = n > 0;
    if (ok) {
      data += n;
      size -= size_t(n);
    }
  }
  return close(fd) == 0 && ok;
}

// A new folder for the run; aborts when none can be made.
inline std::string scratch_dir() {
  struct stat st;
  const char* tmp = std::getenv("TMPDIR");
  std::string base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0
                         ? "/dev/shm"
                         : (tmp && *tmp ? tmp : "/tmp");
  std::string tmpl = base + "/lumora-fuzz-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return buf.data();
}

// No profile (every setting has its default), the driver beside the engine,
// C strings, errors hooked instead of shown, lock waits of one second.
inline void engine_settings(const std::string& dir) {
  setenv("ZBE_WININI", (dir + "/win.ini").c_str(), 1);
  unsetenv("ZBE_DRIVER_DIR");
  VQ_SETSTRINGTYPE(1);
  VQ_ERRORLEVEL(0);
  VQ_SETERRORHOOK(1);
  VQ_SETLOCKTIMEOUT(1);
}

}  // namespace fuzzsupport
