// FPT memo files: naming, opening, creation, what a memo holds, reading
// texts and data, writing texts, pictures and blobs.
//
// A memo file is read only after each block header has been checked against
// the file's size: a damaged or foreign file gives an error number (or reads
// as no memo), never a read past its end. File offsets are 64-bit; a memo
// whose blocks would lie beyond 4 GB (what the 32-bit header and the block
// numbers of other programs can address) reads as no memo and is refused
// (3900) when written.
#pragma once

#include <cstdint>

#include "zbe/records.h"

struct FILEREC;
struct DBFAREA;

constexpr uint32_t MEMO_TEXT_MAX = 65518;        // longest text MEMOREADTEXT hands out
constexpr uint32_t MEMO_HEADER_LOCK = 0x40000000u;
constexpr uint32_t MEMO_HEADER_SIZE = 512;
constexpr uint32_t MEMO_SIGNATURE_SIZE = 16;
constexpr uint16_t MEMO_DEFAULT_BLOCK = 64;
// Memos end within the first 4 GB of their file.
constexpr int64_t MEMO_REACH = int64_t(1) << 32;

// The big-endian numbers of the memo file's header and block headers.
inline uint32_t MEMOBE32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void MEMOPUTBE32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
// The record lies beyond the table's record count (taken again from the
// file when the stored count says so): no memo is read or written for it.
bool MEMORECORDBEYOND(WA* wa, uint32_t record);

// What MEMOISBLOB answers (MEMOKIND also MEMO_PICTURE).
enum : int { MEMO_NONE = 0, MEMO_BLOB = 1, MEMO_TEXT = 2, MEMO_PICTURE = 3 };

// The table's path without extension plus ".FPT" (in the case of the table's extension).
const char* MEMOFILENAME(WA* wa);
// The memo FILEREC, opening the file on first use; null when it cannot be
// opened. A header block size of 0 reads as 64, as the writers take it.
FILEREC* MEMOFILEOPEN(WA* wa);
// Creates an empty memo file with the task's memo block size, left open; null on failure.
FILEREC* MEMOFILECREATE(const char* path);

// Where a memo's block number lives in the record: `length` bytes at
// `field`, as a 4-byte little-endian number (tables of version 0x30 and the
// spill references of V fields) or as decimal text right-aligned in the
// width (all other M fields).
struct MEMOREF {
  unsigned char* field;
  uint16_t length;
  bool binary;
};
// The reference of an M field of the area's table.
MEMOREF MEMOFIELDREF(WA* wa, unsigned char* field, uint16_t length);
uint32_t MEMOREFBLOCK(const MEMOREF& ref);
// Stores the block number; false when it does not fit the reference.
bool MEMOREFSTORE(const MEMOREF& ref, uint32_t block);
// Empties the reference: zero bytes (binary) or blanks.
void MEMOREFCLEAR(const MEMOREF& ref);

// The block size of the open memo file (64 when the header gives 0).
uint32_t MEMOBLOCKSIZE(const DBFAREA* d);

// A block of a memo file as its header describes it.
struct MEMOBLOCK {
  int64_t offset;   // of the block's first byte
  uint32_t length;  // of its data
  int64_t fileSize;
};
// Reads and checks the 8-byte header of `block`: 1 with *out filled; 0 for
// no memo (block 0, beyond the file or the 4 GB reach, a type word whose top
// bit is set); -1 for a damaged block (a header cut short, data running past
// the file's end), which the caller reports.
int MEMOBLOCKHEAD(WA* wa, FILEREC* f, uint32_t block, MEMOBLOCK* out);

// What the memo a reference names holds, with its length (the signature's
// size for pictures and blobs) in *length; a damaged block is reported
// (2103) once and holds nothing.
int MEMOKIND(WA* wa, const MEMOREF& ref, uint32_t* length);
// Signature tests and length of the memo a reference names.
int MEMOISPICTURE(WA* wa, const MEMOREF& ref);
int MEMOISBLOB(WA* wa, const MEMOREF& ref);      // MEMO_BLOB, MEMO_TEXT or MEMO_NONE
uint32_t MEMOLENGTH(WA* wa, const MEMOREF& ref);

// count bytes of block `block` (after its 8-byte header unless raw) into
// dst; 0 for a record beyond the record count (dst[0] emptied) or an offset
// beyond the file; 2103 on a read error.
int32_t MEMOREADRAW(WA* wa, uint32_t record, uint32_t block, void* dst, uint32_t count, int raw);
// The text in an engine block (the caller frees it with VQ_MEMDEALLOC), or
// null. Deciphered (password and enciphered record), soft returns made
// blanks, OEM -> ANSI when the area translates, wrapped at `wrap` columns
// when wrap is 10 or more.
char* MEMOREADTEXT(WA* wa, const MEMOREF& ref, uint16_t wrap);
// Lines of at most `width` characters (see docs/driver.md); the result in
// an engine block, or null (3800) when memory runs out.
char* MEMOWORDWRAP(const char* text, uint32_t length, uint16_t width);

// Writes a text of n bytes (converted to OEM when the area translates,
// enciphered with the table key when the area has a password; the caller's
// text is never changed). raw: no block header (V-field spills); oldRaw is
// then the length of the spill the reference names now (0 for none), so
// that a rewrite that fits stays in place. 1, or 0 after a report (2103,
// 3900, lock or open errors) with the reference unchanged.
int MEMOWRITETEXT(WA* wa, const MEMOREF& ref, const char* text, uint32_t n, int raw, uint32_t oldRaw = 0);
// Writes bytes as they are (a V field's spilled double).
int MEMOWRITERAW(WA* wa, const MEMOREF& ref, const void* data, uint32_t n, uint32_t oldRaw);
// Writes a picture or blob: the 16-byte signature (or none) and the data;
// size counts the signature. Data without a signature is a text to every
// reader: enciphered under a password, with its record marked, as a text.
// 1, or 0 after a report (2103, 3900, 2500, 4100).
int MEMOWRITEBLOB(WA* wa, const MEMOREF& ref, const unsigned char* signature, const void* data, uint32_t size);

// The memo's data as stored (not deciphered, not converted) in a platform
// block the caller frees with plat::block_free: with textFlag the whole
// block, else the data after the signature. *size gets the data's length.
// Null for no memo, or after 2100 / 4100.
void* MEMOTOGLOBAL(WA* wa, const MEMOREF& ref, int textFlag, uint32_t* size);
// Puts the picture's bitmap on the clipboard through the platform's UI
// services; 1 when it was put there.
int MEMOPICTURETOCLIPBOARD(WA* wa, const MEMOREF& ref, intptr_t window);

// The 16-byte signature of a picture (picture true) or blob of `size` data bytes.
void MEMOSIGNATUREMAKE(unsigned char out[MEMO_SIGNATURE_SIZE], bool picture, uint32_t size);
