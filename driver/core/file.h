// File layer: one registry of open files for the whole process, a shared
// block cache per path, logical end of file, long transfers, the read-ahead
// scan buffer, temporary files and the file-name helpers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

constexpr int FILE_PATH_SIZE = 4096;  // a full path and its NUL (Linux PATH_MAX)
constexpr int CACHE_BLOCK_SIZE = 1024;
constexpr int CACHE_SLOTS = 30;

// FILEOPEN modes (a sum).
enum : int {
  FMODE_SHARED = 0,      // open, deny none
  FMODE_CREATE_NEW = 1,  // create; fails when the file exists
  FMODE_REPLACE = 2,     // delete if present, then create
  FMODE_EXCLUSIVE = 4,   // open exclusively
  FMODE_QUIET = 8,       // no error is reported
  FMODE_READONLY = 16,
};

// Cache kinds.
enum : int16_t { CACHE_EXCLUSIVE = 0, CACHE_SHARED_FIXED = 1, CACHE_DIRECT = 2 };

struct CACHESLOT {
  int16_t dirty;
  int16_t nextSlot;     // where a read-ahead put the block after this one (a hint, -1 none)
  uint64_t loadStamp;   // the cache's load count when the block was loaded
  int64_t blockOffset;  // negative = free
  unsigned char* buffer;
};

struct FILECACHE {
  int16_t useCount;
  int16_t slotsInUse;
  CACHESLOT slots[CACHE_SLOTS];
  uint16_t blockSize;
  int64_t logicalSize;
  int64_t diskSize;     // the file's length on disk, as far as this process made it
  uint64_t loads;       // blocks loaded so far: orders the loads for replacement
};

// One held byte range of a FILEREC (the kernel does not refuse overlapping
// locks taken through one open file description, so the layer keeps its own).
struct HELDRANGE {
  uint32_t offset;
  uint32_t length;
  const void* owner;  // the work area (or other holder) that took it
  HELDRANGE* next;
  int32_t lockRecord; // what the holder locked: a record r, 0 its header, -1 its whole
                      // file, or HELD_PLAIN_RANGE for a range taken by offset (memo, bag)
};
constexpr int32_t HELD_PLAIN_RANGE = INT32_MIN;

struct FILEREC {
  int fd;               // first: the engine reads it through dbf_file_descriptor
  char path[FILE_PATH_SIZE];
  uint16_t style;       // the base mode + read-only flag the file was opened with
  int16_t cacheKind;
  int16_t useCount;
  FILEREC* next;
  uint16_t task;
  int64_t position;
  FILECACHE* cache;
  int16_t lastSlot;
  int16_t writable;     // opened for writing
  dev_t device;         // registry key with inode
  ino_t inode;
  HELDRANGE* held;      // ranges locked through this record
};
static_assert(std::is_standard_layout_v<FILEREC> && offsetof(FILEREC, fd) == 0,
              "the descriptor heads the record (dbf_file_descriptor)");

// Opens a file. fullPath (FILE_PATH_SIZE bytes, may be null) receives the full
// path. Null on failure, after reporting 1600/1800 unless quiet.
FILEREC* FILEOPEN(const char* name, int mode, char* fullPath);
// 0 while other opens still hold the record; the close result when the
// descriptor is closed; -1 when the record is unknown or a write-back failed
// (2500 reported).
int FILECLOSE(FILEREC* f);
int64_t FILESEEK(FILEREC* f, int64_t offset, int origin);
int64_t FILESIZE(FILEREC* f);
// Counts of at most 65535 in the original; any 32-bit count here. -1 on error.
int32_t FILEREAD(FILEREC* f, void* buf, uint32_t count);
// FILESEEK(f, position, 0), then FILEREAD; -1 when the position is refused.
int32_t FILEREADAT(FILEREC* f, int64_t position, void* buf, uint32_t count);
int32_t FILEWRITE(FILEREC* f, const void* buf, uint32_t count);  // 0 truncates
int64_t FILEHREAD(FILEREC* f, void* buf, int64_t count);
int64_t FILEHWRITE(FILEREC* f, const void* buf, int64_t count);
int64_t FILEREADHUGE(FILEREC* f, void* buf, int64_t count);  // -1 after 2100
int FILEWRITEHUGE(FILEREC* f, const void* buf, int64_t count); // 0, or -1 after 2500
// Writes back the path's dirty blocks; with drop releases all of them.
// 0, or -1 after reporting 2500.
int CACHEFLUSH(FILEREC* f, int drop);
int SCANBUFFERSTART(FILEREC* f, void* buf, uint32_t size, int64_t start);
// Reads on from where the scan stopped, also when the file's position was
// moved meanwhile (another open of the path in the same task).
int SCANBUFFERREAD(void* dst, uint32_t count);
// Forgets the scan (its buffer may then be freed).
void SCANBUFFEREND();
// nameBuf holds the 2-character prefix; receives the generated name.
FILEREC* TEMPFILECREATE(char* nameBuf);
int FILEDELETE(const char* name);
// Name helpers. dst holds FILE_PATH_SIZE bytes. Null when the result would
// not fit (the caller reports its open or creation error).
char* FILEBASENAME(char* dst, const char* path, int keepDir, int keepExt);
char* FILEDEFAULTEXT(char* dst, const char* name, const char* ext);
int FILESAMENAME(const char* a, const char* b);
int ISIDENTCHAR(int c);
int ISFUNCNAMECHAR(int c);
void* SHAREDALLOC(size_t size);
void SHAREDFREE(void* p);
int FILEDOSHANDLE(const FILEREC* f);  // the descriptor, -1 for null
// Registry head, for tests and diagnostics.
FILEREC* FILEREGISTRY();
// Path without extension + ext, in the letter case of the table's own
// extension (companion memo and index files). Null when it does not fit.
char* FILECOMPANION(char* dst, const char* tablePath, const char* ext);

// Test hook: after `writes` more writes, cuts and syncs of the layer
// succeed, every later one fails (negative: none fails). Each such step
// asks FILEWRITEALLOWED first, which counts it.
void FILETESTFAILAFTER(int64_t writes);
bool FILEWRITEALLOWED();
// The free bytes of the disk holding path (-1 unknown). Test hook: a
// non-negative FILETESTDISKFREE value is answered instead (negative: the
// disk is asked again).
int64_t FILEDISKFREE(const char* path);
void FILETESTDISKFREE(int64_t bytes);

// The cached bytes [position, position + count) when the block the file
// found last holds all of them within the logical end: what FILEREADAT would
// copy from there, the file's position moved past them as by that read. Null
// otherwise (FILEREADAT then reads them). A record read in a scan is served
// so without a call.
inline const unsigned char* FILECACHEDAT(FILEREC* f, int64_t position, uint32_t count) {
  const FILECACHE* c = f ? f->cache : nullptr;
  // (A negative last slot compares as beyond every slot in use.)
  if (!c || f->cacheKind == CACHE_DIRECT || count == 0 ||
      static_cast<uint16_t>(f->lastSlot) >= static_cast<uint16_t>(c->slotsInUse))
    return nullptr;
  const CACHESLOT& s = c->slots[f->lastSlot];
  const int64_t end = position + count;
  if (s.blockOffset < 0 || position < s.blockOffset || end > s.blockOffset + c->blockSize || end > c->logicalSize)
    return nullptr;
  f->position = end;
  return s.buffer + (position - s.blockOffset);
}

// Block lookup in the path's cache: the buffer of the block at blockOffset (a
// multiple of the block size), loaded when absent. The write form also marks
// the block dirty. Null when the block cannot be loaded or a write-back of the
// slot it replaces fails.
unsigned char* CACHEREADBLOCK(FILEREC* f, int64_t blockOffset);
unsigned char* CACHEWRITEBLOCK(FILEREC* f, int64_t blockOffset);
