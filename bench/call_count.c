/* The counting definitions of the C library's file calls (see
 * call_count.h). Each counts its call and forwards to the next definition
 * of the name, the C library's, found with dlsym(RTLD_NEXT). The 64-bit
 * names, the fortified forms (__read_chk, __open_2, ...) and the stat
 * forms older C libraries bind to (__fxstat, ...) are counted too, so that
 * a library built with other headers or flags is still seen. */
#define _GNU_SOURCE
#include "call_count.h"

/* Exported, whatever the build's default visibility: the libraries bind to
 * these by name. */
#pragma GCC visibility push(default)

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

/* Not declared without _FORTIFY_SOURCE, or any more by this C library. */
ssize_t __read_chk(int fd, void* buf, size_t n, size_t buflen);
ssize_t __pread_chk(int fd, void* buf, size_t n, off_t offset, size_t buflen);
ssize_t __pread64_chk(int fd, void* buf, size_t n, off64_t offset, size_t buflen);
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
int __fxstat(int ver, int fd, struct stat* st);
int __fxstat64(int ver, int fd, struct stat64* st);
int __xstat(int ver, const char* path, struct stat* st);
int __xstat64(int ver, const char* path, struct stat64* st);
int __lxstat(int ver, const char* path, struct stat* st);
int __lxstat64(int ver, const char* path, struct stat64* st);

static uint64_t g_counts[CALL_KINDS];
static int g_tracking;

enum { MAX_ORIGINS = 32 };
struct origin {
  char name[256];
  uint64_t counts[CALL_KINDS];
};
static struct origin g_origins[MAX_ORIGINS];
static int g_originCount;
static pthread_mutex_t g_originMutex = PTHREAD_MUTEX_INITIALIZER;

static const char* const kNames[CALL_KINDS] = {
    "open",         "close",        "read",         "write",        "pread",     "pwrite",
    "lseek",        "fstat",        "stat",         "fcntl(GETFL)", "fcntl(SETLK)", "fcntl(GETLK)",
    "fcntl(other)", "ftruncate",    "fsync",        "statvfs",      "other",
};

const char* call_kind_name(int kind) { return kind >= 0 && kind < CALL_KINDS ? kNames[kind] : "?"; }

void call_counts(uint64_t* out) {
  for (int i = 0; i < CALL_KINDS; ++i) out[i] = __atomic_load_n(&g_counts[i], __ATOMIC_RELAXED);
}

void call_origin_tracking(int on) { __atomic_store_n(&g_tracking, on, __ATOMIC_RELAXED); }

void call_origin_counts(const char* part, uint64_t* out) {
  memset(out, 0, sizeof(uint64_t) * CALL_KINDS);
  pthread_mutex_lock(&g_originMutex);
  for (int i = 0; i < g_originCount; ++i)
    if (strstr(g_origins[i].name, part) != NULL)
      for (int k = 0; k < CALL_KINDS; ++k) out[k] += g_origins[i].counts[k];
  pthread_mutex_unlock(&g_originMutex);
}

static void note_origin(int kind, const void* ra) {
  int saved = errno;
  Dl_info info;
  const char* name = dladdr(ra, &info) != 0 && info.dli_fname != NULL ? info.dli_fname : "?";
  pthread_mutex_lock(&g_originMutex);
  int i = 0;
  while (i < g_originCount && strcmp(g_origins[i].name, name) != 0) ++i;
  if (i == g_originCount && g_originCount < MAX_ORIGINS) {
    snprintf(g_origins[i].name, sizeof g_origins[i].name, "%s", name);
    ++g_originCount;
  }
  if (i < g_originCount) ++g_origins[i].counts[kind];
  pthread_mutex_unlock(&g_originMutex);
  errno = saved;
}

static void note(int kind, const void* ra) {
  __atomic_fetch_add(&g_counts[kind], 1, __ATOMIC_RELAXED);
  if (__atomic_load_n(&g_tracking, __ATOMIC_RELAXED)) note_origin(kind, ra);
}

/* The next definition of `name`; null (the call then fails with ENOSYS)
 * when the C library has none. */
static void* next_of(void** slot, const char* name) {
  void* p = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (p == NULL) {
    p = dlsym(RTLD_NEXT, name);
    __atomic_store_n(slot, p, __ATOMIC_RELEASE);
  }
  return p;
}

/* Declares `real`, the next definition of `name` with the type of ours,
 * counts the call as `kind`, and fails the call when there is no next. */
#define FORWARD(name, kind, fail)                                   \
  static void* slot_;                                                \
  note(kind, __builtin_return_address(0));                          \
  __typeof__(&name) real = (__typeof__(&name))next_of(&slot_, #name); \
  if (real == NULL) {                                                \
    errno = ENOSYS;                                                  \
    return fail;                                                     \
  }

static int open_takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

#define OPEN_FORWARD(name)                               \
  int name(const char* path, int flags, ...) {           \
    FORWARD(name, CALL_OPEN, -1)                         \
    mode_t mode = 0;                                     \
    if (open_takes_mode(flags)) {                        \
      va_list ap;                                        \
      va_start(ap, flags);                               \
      mode = (mode_t)va_arg(ap, int);                    \
      va_end(ap);                                        \
    }                                                    \
    return real(path, flags, mode);                      \
  }
OPEN_FORWARD(open)
OPEN_FORWARD(open64)

#define OPENAT_FORWARD(name)                                    \
  int name(int dirfd, const char* path, int flags, ...) {       \
    FORWARD(name, CALL_OPEN, -1)                                \
    mode_t mode = 0;                                            \
    if (open_takes_mode(flags)) {                               \
      va_list ap;                                               \
      va_start(ap, flags);                                      \
      mode = (mode_t)va_arg(ap, int);                           \
      va_end(ap);                                               \
    }                                                           \
    return real(dirfd, path, flags, mode);                      \
  }
OPENAT_FORWARD(openat)
OPENAT_FORWARD(openat64)

int __open_2(const char* path, int flags) {
  FORWARD(__open_2, CALL_OPEN, -1)
  return real(path, flags);
}
int __open64_2(const char* path, int flags) {
  FORWARD(__open64_2, CALL_OPEN, -1)
  return real(path, flags);
}
int __openat_2(int dirfd, const char* path, int flags) {
  FORWARD(__openat_2, CALL_OPEN, -1)
  return real(dirfd, path, flags);
}
int __openat64_2(int dirfd, const char* path, int flags) {
  FORWARD(__openat64_2, CALL_OPEN, -1)
  return real(dirfd, path, flags);
}

int close(int fd) {
  FORWARD(close, CALL_CLOSE, -1)
  return real(fd);
}

ssize_t read(int fd, void* buf, size_t n) {
  FORWARD(read, CALL_READ, -1)
  return real(fd, buf, n);
}
ssize_t __read_chk(int fd, void* buf, size_t n, size_t buflen) {
  FORWARD(__read_chk, CALL_READ, -1)
  return real(fd, buf, n, buflen);
}
ssize_t write(int fd, const void* buf, size_t n) {
  FORWARD(write, CALL_WRITE, -1)
  return real(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  FORWARD(pread, CALL_PREAD, -1)
  return real(fd, buf, n, offset);
}
ssize_t pread64(int fd, void* buf, size_t n, off64_t offset) {
  FORWARD(pread64, CALL_PREAD, -1)
  return real(fd, buf, n, offset);
}
ssize_t __pread_chk(int fd, void* buf, size_t n, off_t offset, size_t buflen) {
  FORWARD(__pread_chk, CALL_PREAD, -1)
  return real(fd, buf, n, offset, buflen);
}
ssize_t __pread64_chk(int fd, void* buf, size_t n, off64_t offset, size_t buflen) {
  FORWARD(__pread64_chk, CALL_PREAD, -1)
  return real(fd, buf, n, offset, buflen);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  FORWARD(pwrite, CALL_PWRITE, -1)
  return real(fd, buf, n, offset);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
  FORWARD(pwrite64, CALL_PWRITE, -1)
  return real(fd, buf, n, offset);
}

off_t lseek(int fd, off_t offset, int whence) {
  FORWARD(lseek, CALL_LSEEK, -1)
  return real(fd, offset, whence);
}
off64_t lseek64(int fd, off64_t offset, int whence) {
  FORWARD(lseek64, CALL_LSEEK, -1)
  return real(fd, offset, whence);
}

int fstat(int fd, struct stat* st) {
  FORWARD(fstat, CALL_FSTAT, -1)
  return real(fd, st);
}
int fstat64(int fd, struct stat64* st) {
  FORWARD(fstat64, CALL_FSTAT, -1)
  return real(fd, st);
}
int __fxstat(int ver, int fd, struct stat* st) {
  FORWARD(__fxstat, CALL_FSTAT, -1)
  return real(ver, fd, st);
}
int __fxstat64(int ver, int fd, struct stat64* st) {
  FORWARD(__fxstat64, CALL_FSTAT, -1)
  return real(ver, fd, st);
}
int stat(const char* path, struct stat* st) {
  FORWARD(stat, CALL_STAT, -1)
  return real(path, st);
}
int stat64(const char* path, struct stat64* st) {
  FORWARD(stat64, CALL_STAT, -1)
  return real(path, st);
}
int lstat(const char* path, struct stat* st) {
  FORWARD(lstat, CALL_STAT, -1)
  return real(path, st);
}
int lstat64(const char* path, struct stat64* st) {
  FORWARD(lstat64, CALL_STAT, -1)
  return real(path, st);
}
int __xstat(int ver, const char* path, struct stat* st) {
  FORWARD(__xstat, CALL_STAT, -1)
  return real(ver, path, st);
}
int __xstat64(int ver, const char* path, struct stat64* st) {
  FORWARD(__xstat64, CALL_STAT, -1)
  return real(ver, path, st);
}
int __lxstat(int ver, const char* path, struct stat* st) {
  FORWARD(__lxstat, CALL_STAT, -1)
  return real(ver, path, st);
}
int __lxstat64(int ver, const char* path, struct stat64* st) {
  FORWARD(__lxstat64, CALL_STAT, -1)
  return real(ver, path, st);
}

static int fcntl_kind(int cmd) {
  switch (cmd) {
    case F_GETFL:
      return CALL_FCNTL_GETFL;
    case F_SETLK:
    case F_SETLKW:
    case F_OFD_SETLK:
    case F_OFD_SETLKW:
      return CALL_FCNTL_SETLK;
    case F_GETLK:
    case F_OFD_GETLK:
      return CALL_FCNTL_GETLK;
    default:
      return CALL_FCNTL_OTHER;
  }
}

/* The argument, when there is one, is an int or a pointer; taken as a
 * pointer and passed on, as the C library's own fcntl does. */
#define FCNTL_FORWARD(name)                                             \
  int name(int fd, int cmd, ...) {                                      \
    static void* slot_;                                                 \
    note(fcntl_kind(cmd), __builtin_return_address(0));                 \
    __typeof__(&name) real = (__typeof__(&name))next_of(&slot_, #name); \
    if (real == NULL) {                                                 \
      errno = ENOSYS;                                                   \
      return -1;                                                        \
    }                                                                   \
    va_list ap;                                                         \
    va_start(ap, cmd);                                                  \
    void* arg = va_arg(ap, void*);                                      \
    va_end(ap);                                                         \
    return real(fd, cmd, arg);                                          \
  }
FCNTL_FORWARD(fcntl)
FCNTL_FORWARD(fcntl64)

int ftruncate(int fd, off_t length) {
  FORWARD(ftruncate, CALL_FTRUNCATE, -1)
  return real(fd, length);
}
int ftruncate64(int fd, off64_t length) {
  FORWARD(ftruncate64, CALL_FTRUNCATE, -1)
  return real(fd, length);
}
int fsync(int fd) {
  FORWARD(fsync, CALL_FSYNC, -1)
  return real(fd);
}
int fdatasync(int fd) {
  FORWARD(fdatasync, CALL_FSYNC, -1)
  return real(fd);
}

int statvfs(const char* path, struct statvfs* st) {
  FORWARD(statvfs, CALL_STATVFS, -1)
  return real(path, st);
}
int statvfs64(const char* path, struct statvfs64* st) {
  FORWARD(statvfs64, CALL_STATVFS, -1)
  return real(path, st);
}

DIR* opendir(const char* path) {
  FORWARD(opendir, CALL_OTHER, NULL)
  return real(path);
}
int unlink(const char* path) {
  FORWARD(unlink, CALL_OTHER, -1)
  return real(path);
}
int rename(const char* from, const char* to) {
  FORWARD(rename, CALL_OTHER, -1)
  return real(from, to);
}
ssize_t readlink(const char* path, char* buf, size_t size) {
  FORWARD(readlink, CALL_OTHER, -1)
  return real(path, buf, size);
}
#pragma GCC visibility pop
