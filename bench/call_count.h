/* Counts of the file system calls the process makes through the C library:
 * call_count.c defines open, pread, fcntl and the rest in the program
 * itself, counting each call and forwarding it to the C library's own. With
 * the program's symbols exported (-rdynamic), the engine, the driver it
 * loads and the platform library bind to these definitions, not libc's. */
#ifndef LUMORA_BENCH_CALL_COUNT_H
#define LUMORA_BENCH_CALL_COUNT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum call_kind {
  CALL_OPEN,
  CALL_CLOSE,
  CALL_READ,
  CALL_WRITE,
  CALL_PREAD,
  CALL_PWRITE,
  CALL_LSEEK,
  CALL_FSTAT,
  CALL_STAT,  /* stat and lstat */
  CALL_FCNTL_GETFL,
  CALL_FCNTL_SETLK, /* F_OFD_SETLK, F_SETLK and the waiting forms */
  CALL_FCNTL_GETLK,
  CALL_FCNTL_OTHER,
  CALL_FTRUNCATE,
  CALL_FSYNC, /* fsync and fdatasync */
  CALL_STATVFS,
  CALL_OTHER, /* opendir, unlink, rename, readlink */
  CALL_KINDS
};

/* Short names for reports ("pread", "fcntl(GETFL)", ...). */
const char* call_kind_name(int kind);

/* The counts so far, CALL_KINDS values. */
void call_counts(uint64_t* out);

/* Who made the calls, for the check that the libraries' calls are counted:
 * while on, each call is also counted by the file name of the shared object
 * holding its return address. Off by default (it costs a dladdr per call). */
void call_origin_tracking(int on);
/* Calls counted while tracking was on whose return address lies in an
 * object whose file name contains `part` (e.g. "libzbeplat"), by kind. */
void call_origin_counts(const char* part, uint64_t* out);

#ifdef __cplusplus
}
#endif

#endif
