// The driver's record of one open table, hung on its _WORKAREA_. The driver
// owns it; the engine reads and writes a few of its fields (the BOF and EOF
// flags, the translation switch, the field array, the file descriptors its
// commit syncs). One flat, trivially copyable block with no pointer into
// itself, so that a caller may copy it aside and back within the same open.
#pragma once

#include <cstdint>
#include <type_traits>

#include "zbe/records.h"

// The driver's own records; only pointers to them are shared.
struct FILEREC;
struct LOCKNODE;
struct ORDERTAG;

// The descriptor of an open file, -1 for none. A FILEREC stays private to the
// driver, but its first member is the descriptor (the driver asserts it), so
// the engine can sync a table's files without knowing the rest.
inline int dbf_file_descriptor(const FILEREC* f) {
  return f != nullptr ? *reinterpret_cast<const int*>(f) : -1;
}

constexpr int DBF_PATH_SIZE = 4096;  // a full path and its NUL (Linux PATH_MAX)

// One row of the field array.
struct DBFFIELD {
  char name[11];      // upper case, NUL-padded
  char type;          // type letter as stored
  uint16_t length;
  uint16_t decimals;
  uint16_t offset;    // delete byte at 0, first field at 1
};

struct DBFAREA {
  unsigned char header[32];     // first 32 bytes of the file
  char fullPath[DBF_PATH_SIZE];
  FILEREC* tableFile;           // null while no file is open
  char alias[11];
  uint32_t singleLockedRecord;  // 0 none
  int16_t lockState;            // -1 none, 0 header lock, 1 whole file
  FILEREC* memoFile;            // null while not open
  uint16_t memoBlockSize;
  LOCKNODE* lockHead;
  LOCKNODE* lockTail;
  int16_t bufferValid;
  int16_t translate;
  int16_t turbo;
  uint32_t recordNumber;        // record count + 1 on the phantom record
  uint32_t appendingRecord;
  uint16_t recordLength;
  unsigned char* storedImage;   // start of the RECORDBUFFER
  unsigned char* currentImage;
  uint16_t fieldCount;
  DBFFIELD* fields;
  ORDERTAG* controllingOrder;
  int16_t bof;
  int16_t eof;
  int16_t changed;
  int16_t appended;
  int16_t found;
  int16_t readOnly;
  int16_t shared;
  int16_t modified;
  char* filterText;
  void* filterCode;
  char* locateText;
  void* locateCode;
  unsigned char* queryBitmap;
  unsigned char* newQueryBitmap;
  unsigned char* masterQueryBitmap;
  void* queryCode;
  int16_t partlyOptimised;
  uint32_t bitmapSize;
  unsigned char* asReadImage;
  // A shared table's record whose bytes as stored follow the RECORDBUFFER's
  // NUL (the driver's own copy, in file form): read while this area held the
  // record's lock, so that its write needs no second read for them. 0 none.
  uint32_t storedRecord;
};
static_assert(std::is_trivially_copyable_v<DBFAREA>, "DBFAREA is copied as one block");

// Header image helpers (little-endian fields of the DBF header).
inline uint32_t dbf_record_count(const DBFAREA* d) {
  return uint32_t(d->header[4]) | uint32_t(d->header[5]) << 8 | uint32_t(d->header[6]) << 16 |
         uint32_t(d->header[7]) << 24;
}
inline void dbf_set_record_count(DBFAREA* d, uint32_t n) {
  d->header[4] = uint8_t(n);
  d->header[5] = uint8_t(n >> 8);
  d->header[6] = uint8_t(n >> 16);
  d->header[7] = uint8_t(n >> 24);
}
inline uint16_t dbf_header_length(const DBFAREA* d) {
  return uint16_t(d->header[8] | d->header[9] << 8);
}
inline uint16_t dbf_header_record_length(const DBFAREA* d) {
  return uint16_t(d->header[10] | d->header[11] << 8);
}
