// Files: opens with share modes, positioned transfers, and byte-range locks,
// all on open-file-description locks so that each open behaves like one DOS
// handle (two opens in one process conflict; closing one drops only its own).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include "internal.h"
#include "plat/platform.h"

namespace plat {
namespace {

// A read-only descriptor cannot hold a write lock. An exclusive read-only
// open therefore gets a second, read/write description of the same file that
// holds its locks; every lock of that open goes through it.
struct LockFdTable {
  std::mutex mutex;
  std::unordered_map<int, int> lock_fd;
  // The access mode of each descriptor open_file opened, noted at the open:
  // it cannot change while the descriptor is open, and a lock asks for it
  // every time.
  std::unordered_map<int, bool> read_only;
};

LockFdTable& lock_fds() {
  static LockFdTable* t = new LockFdTable;
  return *t;
}

int lock_fd_of(int fd) {
  LockFdTable& t = lock_fds();
  std::lock_guard<std::mutex> g(t.mutex);
  auto it = t.lock_fd.find(fd);
  return it == t.lock_fd.end() ? -1 : it->second;
}

void set_lock_fd(int fd, int lfd) {
  LockFdTable& t = lock_fds();
  std::lock_guard<std::mutex> g(t.mutex);
  auto it = t.lock_fd.find(fd);
  if (it != t.lock_fd.end()) {
    // Left over from a descriptor closed without close_file.
    close(it->second);
    t.lock_fd.erase(it);
  }
  if (lfd >= 0) t.lock_fd[fd] = lfd;
}

void set_read_only(int fd, bool readOnly) {
  LockFdTable& t = lock_fds();
  std::lock_guard<std::mutex> g(t.mutex);
  t.read_only[fd] = readOnly;
}

int take_lock_fd(int fd) {
  LockFdTable& t = lock_fds();
  std::lock_guard<std::mutex> g(t.mutex);
  t.read_only.erase(fd);
  auto it = t.lock_fd.find(fd);
  if (it == t.lock_fd.end()) return -1;
  int lfd = it->second;
  t.lock_fd.erase(it);
  return lfd;
}

bool read_only(int fd) {
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && (fl & O_ACCMODE) == O_RDONLY;
}

// The descriptor whose description holds the locks of the open fd.
int lock_target(int fd) {
  int lfd = lock_fd_of(fd);
  return lfd >= 0 ? lfd : fd;
}

// The same, and whether that descriptor is the read-only fd itself (the
// mode as noted at the open; asked of the system for other descriptors).
int lock_target(int fd, bool* readOnlyTarget) {
  int lfd = -1;
  int noted = -1;
  {
    LockFdTable& t = lock_fds();
    std::lock_guard<std::mutex> g(t.mutex);
    if (auto it = t.lock_fd.find(fd); it != t.lock_fd.end()) lfd = it->second;
    if (auto it = t.read_only.find(fd); it != t.read_only.end()) noted = it->second ? 1 : 0;
  }
  if (lfd >= 0) {
    *readOnlyTarget = false;
    return lfd;
  }
  *readOnlyTarget = noted >= 0 ? noted == 1 : read_only(fd);
  return fd;
}

struct flock range(short type, int64_t offset, int64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required for open-file-description locks
  return fl;
}

bool set_lock(int fd, short type, int64_t offset, int64_t length) {
  struct flock fl = range(type, offset, length);
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// True when another description holds a lock that conflicts with type.
bool conflict(int fd, short type, int64_t offset, int64_t length) {
  struct flock fl = range(type, offset, length);
  for (;;) {
    if (fcntl(fd, F_OFD_GETLK, &fl) == 0) return fl.l_type != F_UNLCK;
    if (errno != EINTR) return false;
  }
}

int error_kind(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return FERR_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return FERR_ACCESS;
    case EEXIST:
      return FERR_EXISTS;
    default:
      return FERR_OTHER;
  }
}

// A second, read/write description of the file fd has open, or -1.
int open_lock_fd(int fd) {
  struct stat a, b;
  if (fstat(fd, &a) != 0) return -1;
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  int lfd = open(proc, O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (lfd < 0) return -1;
  if (fstat(lfd, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
    close(lfd);
    return -1;
  }
  return lfd;
}

// Takes the share byte as the mode asks. Compatibility opens hold nothing,
// but still do not get into a file another open holds exclusively.
bool take_share(int fd, int share) {
  switch (share) {
    case SHARE_COMPAT:
      return !conflict(fd, F_RDLCK, SHARE_BYTE_OFFSET, 1);
    case SHARE_DENY_NONE:
      return set_lock(fd, F_RDLCK, SHARE_BYTE_OFFSET, 1);
    case SHARE_EXCLUSIVE: {
      if (!read_only(fd)) return set_lock(fd, F_WRLCK, SHARE_BYTE_OFFSET, 1);
      int lfd = open_lock_fd(fd);
      if (lfd < 0) return set_lock(fd, F_RDLCK, SHARE_BYTE_OFFSET, 1);
      if (!set_lock(lfd, F_WRLCK, SHARE_BYTE_OFFSET, 1)) {
        close(lfd);
        return false;
      }
      set_lock_fd(fd, lfd);
      return true;
    }
    default:
      return false;
  }
}

// The error kind for the caller and the system's reason (errno) for
// last_file_error.
void set_err(int* err, int value, int os = 0) {
  if (err != nullptr) *err = value;
  detail::note_file_error(os);
}

// The system's reason of the calling thread's last failed lookup or open.
thread_local int t_fileErrno = 0;

}  // namespace

void detail::note_file_error(int e) { t_fileErrno = e; }

int last_file_error() { return t_fileErrno; }

int open_file(const char* path, int flags, int share, int* err) {
  set_err(err, FERR_NONE);
  if (path == nullptr || path[0] == '\0') {
    set_err(err, FERR_NOT_FOUND, ENOENT);
    return -1;
  }
  if (share < SHARE_COMPAT || share > SHARE_EXCLUSIVE) {
    set_err(err, FERR_OTHER, EINVAL);
    return -1;
  }
  const bool create = (flags & OPEN_CREATE) != 0;
  const bool excl = create && (flags & OPEN_EXCL) != 0;
  int fd;
  if (excl) {
    fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  } else if (create) {
    // Truncated only once the share byte is ours: a create must not empty a
    // file that another open holds exclusively.
    fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  } else {
    std::string found;
    errno = 0;
    if (!detail::find_path(path, found)) {
      // The search's own reason when it has one (a directory on the way
      // that cannot be read), else: no such file.
      set_err(err, FERR_NOT_FOUND, errno != 0 ? errno : ENOENT);
      return -1;
    }
    int acc = (flags & OPEN_READWRITE) ? O_RDWR : O_RDONLY;
    fd = open(found.c_str(), acc | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  }
  if (fd < 0) {
    const int e = errno;
    set_err(err, error_kind(e), e);
    return -1;
  }
  // Only regular files hold data at offsets. Every open is non-blocking, so
  // that a FIFO or a device named like a file is refused here instead of
  // holding the caller (and the engine lock) in open() or in a later read.
  struct stat st;
  const bool statted = fstat(fd, &st) == 0;
  if (!statted || !S_ISREG(st.st_mode)) {
    // The system's word for a directory; for a FIFO, socket or device the
    // one open() gives such files when it refuses them.
    const int e = !statted ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    close(fd);
    set_err(err, FERR_ACCESS, e);
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    const int e = errno;
    close(fd);
    set_err(err, FERR_OTHER, e);
    return -1;
  }
  set_lock_fd(fd, -1);
  set_read_only(fd, (fl & O_ACCMODE) == O_RDONLY);
  if (!take_share(fd, share)) {
    close_file(fd);
    // Another open holds the file in a mode that excludes this one.
    set_err(err, FERR_SHARING, EBUSY);
    return -1;
  }
  if (create && !excl && st.st_size != 0) {
    int r;
    while ((r = ftruncate(fd, 0)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
      int e = errno;
      close_file(fd);
      set_err(err, error_kind(e), e);
      return -1;
    }
  }
  return fd;
}

int close_file(int fd) {
  if (fd < 0) return -1;
  int lfd = take_lock_fd(fd);
  if (lfd >= 0) close(lfd);
  return close(fd);
}

int64_t read_at(int fd, void* buf, size_t n, int64_t offset) {
  if (offset < 0 || (buf == nullptr && n != 0)) return -1;
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, p + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;  // end of file
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

int64_t write_at(int fd, const void* buf, size_t n, int64_t offset) {
  if (offset < 0 || (buf == nullptr && n != 0)) return -1;
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = pwrite(fd, p + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) {
      // No progress: the disk is full; a short write is a failed write.
      errno = ENOSPC;
      return -1;
    }
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

int64_t file_length(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool truncate_file(int fd, int64_t length) {
  if (length < 0) return false;
  for (;;) {
    if (ftruncate(fd, static_cast<off_t>(length)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool commit_file(int fd) {
  for (;;) {
    if (fsync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool file_in_use(const char* path) {
  if (path == nullptr) return false;
  std::string found;
  if (!detail::find_path(path, found)) return false;
  // A fresh description sees every other open's share lock, this process's too.
  int fd = open(found.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  bool used = conflict(fd, F_WRLCK, SHARE_BYTE_OFFSET, 1);
  close(fd);
  return used;
}

bool lock_region(int fd, uint32_t offset, uint32_t length, bool write) {
  if (fd < 0) return false;
  if (length == 0) return true;  // nothing to hold; a zero POSIX length would mean "to the end"
  bool readOnlyTarget = false;
  const int target = lock_target(fd, &readOnlyTarget);
  short type = F_WRLCK;
  if (!write || readOnlyTarget) type = F_RDLCK;
  return set_lock(target, type, offset, length);
}

bool unlock_region(int fd, uint32_t offset, uint32_t length) {
  if (fd < 0) return false;
  if (length == 0) return true;
  return set_lock(lock_target(fd), F_UNLCK, offset, length);
}

bool region_locked_elsewhere(int fd, uint32_t offset, uint32_t length, bool write) {
  if (fd < 0 || length == 0) return false;
  return conflict(lock_target(fd), write ? F_WRLCK : F_RDLCK, offset, length);
}

}  // namespace plat
