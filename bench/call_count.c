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
/* For these forms, ver tells the C library which layout of the stat structure the caller was built
   with; it is passed on unchanged. */
int __fxstat(int ver, int fd, struct stat* st);
int __fxstat64(int ver, int fd, struct stat64* st);
int __xstat(int ver, const char* path, struct stat* st);
int __xstat64(int ver, const char* path, struct stat64* st);
int __lxstat(int ver, const char* path, struct stat* st);
int __lxstat64(int ver, const char* path, struct stat64* st);

/* Totals since the program started; nothing resets them. Threads add to them atomically but with
   no order between kinds, so a reader may see one kind's latest call and not yet another's. */
static uint64_t g_counts[CALL_KINDS];
static int g_tracking;

/* Once 32 objects are listed, calls from a further one still enter g_counts but no origin's
   counts. */
enum { MAX_ORIGINS = 32 };
struct origin {
  char name[256];
  uint64_t counts[CALL_KINDS];
};
/* The first g_originCount entries are in use and stay for the life of the process. g_originMutex
   guards both the entries and the count. */
static struct origin g_origins[MAX_ORIGINS];
static int g_originCount;
static pthread_mutex_t g_originMutex = PTHREAD_MUTEX_INITIALIZER;

/* Indexed by enum call_kind, so the order must follow the enum. A kind added there without a name
   here would leave a null pointer that call_kind_name returns. */
static const char* const kNames[CALL_KINDS] = {
    "open",         "close",        "read",         "write",        "pread",     "pwrite",
    "lseek",        "fstat",        "stat",         "fcntl(GETFL)", "fcntl(SETLK)", "fcntl(GETLK)",
    "fcntl(other)", "ftruncate",    "fsync",        "statvfs",      "other",
};

const char* call_kind_name(int kind) { return kind >= 0 && kind < CALL_KINDS ? kNames[kind] : "?"; }

/* Callers measure a stretch of work by the difference of two snapshots: 120 preads before and 127
   after mean 7 in between. out must have room for CALL_KINDS values. */
void call_counts(uint64_t* out) {
  for (int i = 0; i < CALL_KINDS; ++i) out[i] = __atomic_load_n(&g_counts[i], __ATOMIC_RELAXED);
}

/* Switching tracking off keeps the origin counts, and switching it on again adds to them, so they
   too are read as differences. */
void call_origin_tracking(int on) { __atomic_store_n(&g_tracking, on, __ATOMIC_RELAXED); }

/* Sums every object whose name contains part: two matches with 3 and 4 preads give 7. out is
   cleared first, so no match leaves zeros. */
void call_origin_counts(const char* part, uint64_t* out) {
  memset(out, 0, sizeof(uint64_t) * CALL_KINDS);
  pthread_mutex_lock(&g_originMutex);
  for (int i = 0; i < g_originCount; ++i)
    if (strstr(g_origins[i].name, part) != NULL)
      for (int k = 0; k < CALL_KINDS; ++k) out[k] += g_origins[i].counts[k];
  pthread_mutex_unlock(&g_originMutex);
}

/* Runs before the forwarded call and puts errno back, because a caller may expect a successful
   call to leave errno as it was. The mutex is not recursive: a counted file call made while
   holding it would, with tracking on, come back here and block. That is why dladdr runs before the
   lock. */
static void note_origin(int kind, const void* ra) {
  int saved = errno;
  Dl_info info;
  /* An address that belongs to no loaded object is counted under "?". */
  const char* name = dladdr(ra, &info) != 0 && info.dli_fname != NULL ? info.dli_fname : "?";
  pthread_mutex_lock(&g_originMutex);
  int i = 0;
  while (i < g_originCount && strcmp(g_origins[i].name, name) != 0) ++i;
  /* A name not found leaves i at g_originCount, the next free entry. With the table full nothing
     is added, i stays equal to the count, and the test below drops the call. */
  if (i == g_originCount && g_originCount < MAX_ORIGINS) {
    snprintf(g_origins[i].name, sizeof g_origins[i].name, "%s", name);
    ++g_originCount;
  }
  if (i < g_originCount) ++g_origins[i].counts[kind];
  pthread_mutex_unlock(&g_originMutex);
  errno = saved;
}

/* ra has to be taken in the wrapper itself, where it points into the code that called open or
   read; taken here it would point into the wrapper. The count is made before forwarding, so calls
   that then fail are included. */
static void note(int kind, const void* ra) {
  __atomic_fetch_add(&g_counts[kind], 1, __ATOMIC_RELAXED);
  if (__atomic_load_n(&g_tracking, __ATOMIC_RELAXED)) note_origin(kind, ra);
}

/* The next definition of `name`; null (the call then fails with ENOSYS)
 * when the C library has none. */
static void* next_of(void** slot, const char* name) {
  /* Each wrapper has its own slot, so dlsym normally runs once per name. Two threads may both find
     the slot empty, but they store the same pointer, so no lock is needed. A null result is not
     remembered as such: the lookup is repeated on the next call. RTLD_NEXT skips this program's
     own definition, which would otherwise call itself without end. */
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

/* O_TMPFILE shares a bit with O_DIRECTORY, so all its bits are compared; testing for any of them
   would take a plain directory open for one with a mode and read an argument that was not passed. */
static int open_takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

/* Declares `mode`: the argument after `flags`, there only when the flags
 * create a file. */
#define MODE_AFTER(flags)                  \
  mode_t mode = 0;                         \
  if (open_takes_mode(flags)) {            \
    va_list ap;                            \
    va_start(ap, flags);                   \
    mode = (mode_t)va_arg(ap, int);        \
    va_end(ap);                            \
  }

/* Without a creating flag, real gets a mode of 0, which the C library does not use in that case. */
#define OPEN_FORWARD(name)                     \
  int name(const char* path, int flags, ...) { \
    FORWARD(name, CALL_OPEN, -1)               \
    MODE_AFTER(flags)                          \
    return real(path, flags, mode);            \
  }
#define OPENAT_FORWARD(name)                              \
  int name(int dirfd, const char* path, int flags, ...) { \
    FORWARD(name, CALL_OPEN, -1)                          \
    MODE_AFTER(flags)                                     \
    return real(dirfd, path, flags, mode);                \
  }
/* The plain and the 64-bit names count as the same kind, so a report does not depend on which one
   a library was built to call. */
OPEN_FORWARD(open)
OPEN_FORWARD(open64)
OPENAT_FORWARD(openat)
OPENAT_FORWARD(openat64)

/* The calls with a fixed argument list, failing with -1. */
#define FORWARD1(ret, name, kind, A) \
  ret name(A a) {                    \
    FORWARD(name, kind, -1)          \
    return real(a);                  \
  }
#define FORWARD2(ret, name, kind, A, B) \
  ret name(A a, B b) {                  \
    FORWARD(name, kind, -1)             \
    return real(a, b);                  \
  }
#define FORWARD3(ret, name, kind, A, B, C) \
  ret name(A a, B b, C c) {                \
    FORWARD(name, kind, -1)                \
    return real(a, b, c);                  \
  }
#define FORWARD4(ret, name, kind, A, B, C, D) \
  ret name(A a, B b, C c, D d) {              \
    FORWARD(name, kind, -1)                   \
    return real(a, b, c, d);                  \
  }
#define FORWARD5(ret, name, kind, A, B, C, D, E) \
  ret name(A a, B b, C c, D d, E e) {            \
    FORWARD(name, kind, -1)                      \
    return real(a, b, c, d, e);                  \
  }

FORWARD2(int, __open_2, CALL_OPEN, const char*, int)
FORWARD2(int, __open64_2, CALL_OPEN, const char*, int)
FORWARD3(int, __openat_2, CALL_OPEN, int, const char*, int)
FORWARD3(int, __openat64_2, CALL_OPEN, int, const char*, int)
FORWARD1(int, close, CALL_CLOSE, int)

FORWARD3(ssize_t, read, CALL_READ, int, void*, size_t)
FORWARD4(ssize_t, __read_chk, CALL_READ, int, void*, size_t, size_t)
FORWARD3(ssize_t, write, CALL_WRITE, int, const void*, size_t)
FORWARD4(ssize_t, pread, CALL_PREAD, int, void*, size_t, off_t)
FORWARD4(ssize_t, pread64, CALL_PREAD, int, void*, size_t, off64_t)
FORWARD5(ssize_t, __pread_chk, CALL_PREAD, int, void*, size_t, off_t, size_t)
FORWARD5(ssize_t, __pread64_chk, CALL_PREAD, int, void*, size_t, off64_t, size_t)
FORWARD4(ssize_t, pwrite, CALL_PWRITE, int, const void*, size_t, off_t)
FORWARD4(ssize_t, pwrite64, CALL_PWRITE, int, const void*, size_t, off64_t)
FORWARD3(off_t, lseek, CALL_LSEEK, int, off_t, int)
FORWARD3(off64_t, lseek64, CALL_LSEEK, int, off64_t, int)

FORWARD2(int, fstat, CALL_FSTAT, int, struct stat*)
FORWARD2(int, fstat64, CALL_FSTAT, int, struct stat64*)
FORWARD3(int, __fxstat, CALL_FSTAT, int, int, struct stat*)
FORWARD3(int, __fxstat64, CALL_FSTAT, int, int, struct stat64*)
FORWARD2(int, stat, CALL_STAT, const char*, struct stat*)
FORWARD2(int, stat64, CALL_STAT, const char*, struct stat64*)
FORWARD2(int, lstat, CALL_STAT, const char*, struct stat*)
FORWARD2(int, lstat64, CALL_STAT, const char*, struct stat64*)
FORWARD3(int, __xstat, CALL_STAT, int, const char*, struct stat*)
FORWARD3(int, __xstat64, CALL_STAT, int, const char*, struct stat64*)
FORWARD3(int, __lxstat, CALL_STAT, int, const char*, struct stat*)
FORWARD3(int, __lxstat64, CALL_STAT, int, const char*, struct stat64*)

static int fcntl_kind(int cmd) {
  /* Process-owned and open-file-description locks share a kind, and a waiting request counts once
     however long it waits. Setting or clearing a lock both arrive as SETLK. Commands not listed,
     such as F_SETFL or F_DUPFD, fall to CALL_FCNTL_OTHER. */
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
/* The kind is chosen per call from cmd, so one wrapper feeds four counters. */
FCNTL_FORWARD(fcntl)
FCNTL_FORWARD(fcntl64)

FORWARD2(int, ftruncate, CALL_FTRUNCATE, int, off_t)
FORWARD2(int, ftruncate64, CALL_FTRUNCATE, int, off64_t)
FORWARD1(int, fsync, CALL_FSYNC, int)
FORWARD1(int, fdatasync, CALL_FSYNC, int)
FORWARD2(int, statvfs, CALL_STATVFS, const char*, struct statvfs*)
FORWARD2(int, statvfs64, CALL_STATVFS, const char*, struct statvfs64*)
FORWARD1(int, unlink, CALL_OTHER, const char*)
FORWARD2(int, rename, CALL_OTHER, const char*, const char*)
FORWARD3(ssize_t, readlink, CALL_OTHER, const char*, char*, size_t)

DIR* opendir(const char* path) {
  /* Written out by hand because its failure value is a null pointer, where the FORWARD1 family
     returns -1. */
  FORWARD(opendir, CALL_OTHER, NULL)
  return real(path);
}
#pragma GCC visibility pop
