// Memo contents of M fields as field values (see joins.h): describes, text
// and picture reads, blob data, and the text, picture, blob-file and blob
// writes.
#include <cstring>
#include <vector>

#include "zbe/dbfarea.h"
#include "file.h"
#include "joins.h"
#include "memo.h"
#include "plat/platform.h"
#include "record.h"
#include "services.h"
#include "zbe/cipher.h"
#include "zbe/errors.h"

using namespace vcdx;

namespace {

// The reference points into the current record's image, so a store through it changes the record
// buffer itself, and it is good only while that record stays current.
MEMOREF ref_of(WA* wa, const DBFFIELD* f) {
  return MEMOFIELDREF(wa, wa->dbf->currentImage + f->offset, f->length);
}

// A picture or blob read from the named file, stored with its signature.
int put_file(WA* wa, const MEMOREF& ref, const char* name, bool picture) {
  FILEREC* in = FILEOPEN(name ? name : "", FMODE_READONLY, nullptr);
  if (!in) return 0;
  const int64_t size = FILESIZE(in);
  // An empty file is refused here because MEMOWRITEBLOB takes a bare signature as nothing to store
  // and would empty the field instead.
  if (size <= 0) {
    FILECLOSE(in);
    report(zbe::E_FILE_SEEK_ZERO);
    return 0;
  }
  // The size passed on counts the signature too and must fit 32 bits, so the sum below cannot
  // wrap.
  if (size > int64_t(UINT32_MAX - MEMO_SIGNATURE_SIZE)) {
    FILECLOSE(in);
    report(zbe::E_MEMO_WRITE);
    return 0;
  }
  std::vector<unsigned char> data;
  try {
    data.resize(size_t(size) + 1);
  } catch (...) {
    FILECLOSE(in);
    report(zbe::E_MEMORY_SYSTEM);
    return 0;
  }
  const bool read = FILESEEK(in, 0, 0) == 0 && FILEHREAD(in, data.data(), size) == size;
  FILECLOSE(in);
  if (!read) {
    report(zbe::E_FILE_READ);
    return 0;
  }
  unsigned char sig[MEMO_SIGNATURE_SIZE];
  MEMOSIGNATUREMAKE(sig, picture, uint32_t(size));
  // A file of 100 bytes is passed as 116: MEMOWRITEBLOB writes the 16 signature bytes, then 116 -
  // 16 = 100 bytes of data.
  return MEMOWRITEBLOB(wa, ref, sig, data.data(), uint32_t(size) + MEMO_SIGNATURE_SIZE);
}

}  // namespace

namespace vcdx::join {

// An empty or damaged memo is described as VT_MEMO of size 0, since MEMOKIND then gives MEMO_NONE
// and no length.
void memo_describe(WA* wa, const DBFFIELD* f, _VALUE_* v) {
  const MEMOREF ref = ref_of(wa, f);
  uint32_t length = 0;
  const int kind = MEMOKIND(wa, ref, &length);
  v->type = kind == MEMO_PICTURE ? VT_PICTURE : kind == MEMO_BLOB ? VT_BLOBFILE : VT_MEMO;
  v->size = length;
}

// v->length has two uses: the window for the clipboard when a picture is asked for, otherwise the
// wrap width. The result is 1 even after a report, so it does not tell whether a value was read.
int memo_get(WA* wa, const DBFFIELD* f, _VALUE_* v) {
  const MEMOREF ref = ref_of(wa, f);
  uint32_t length = 0;
  const int kind = MEMOKIND(wa, ref, &length);
  if (v->type == VT_PICTURE) {
    if (kind == MEMO_PICTURE)
      v->value.i16 = static_cast<int16_t>(MEMOPICTURETOCLIPBOARD(wa, ref, intptr_t(v->length)));
    else
      report(zbe::E_BITMAP_REQUIRED);
    return 1;
  }
  // Pictures and blobs are no text: nothing is handed back.
  if (kind == MEMO_TEXT) v->value.text = MEMOREADTEXT(wa, ref, v->length);
  return 1;
}

int blob_get(WA* wa, const DBFFIELD* f, _VALUE_* v, uint32_t capacity) {
  const MEMOREF ref = ref_of(wa, f);
  uint32_t length = 0;
  const int kind = MEMOKIND(wa, ref, &length);
  const bool text = kind == MEMO_TEXT;
  if (kind == MEMO_NONE) {
    report(zbe::E_BLOB_REQUIRED);
    return 1;
  }
  uint32_t size = 0;
  void* data = MEMOTOGLOBAL(wa, ref, text ? 1 : 0, &size);
  if (!data) return 1;
  // A memo without a signature is enciphered with its record, as a text.
  const unsigned char mark = wa->dbf->currentImage[0];
  if (text && wa->passwordSet && (mark == 'E' || mark == 'D')) zbe::CRYPTDECODE(data, data, wa->tableKey, size);
  v->size = size;
  // A capacity of 0 means no limit, so the buffer must then hold the whole memo. With 1000 bytes
  // stored and a capacity of 300, 300 are copied while v->size still says 1000; a null buffer gets
  // the size alone.
  const uint32_t copy = capacity && capacity < size ? capacity : size;
  if (v->value.p && copy) std::memcpy(v->value.p, data, copy);
  plat::block_free(data);
  return 1;
}

int memo_put(WA* wa, const DBFFIELD* f, _VALUE_* v) {
  DBFAREA* d = wa->dbf;
  const MEMOREF ref = ref_of(wa, f);
  switch (v->type) {
    case VT_MEMO: {
      uint32_t length = 0;
      const int kind = MEMOKIND(wa, ref, &length);
      // Text may replace text or fill an empty field, but not overwrite a picture or blob.
      if (kind == MEMO_PICTURE || kind == MEMO_BLOB) {
        report(zbe::E_MEMO_REQUIRED);
        return 0;
      }
      const char* text = v->value.text ? v->value.text : "";
      const size_t n = std::strlen(text);
      // MEMOREADTEXT refuses anything longer, so such a text could be stored but not read back.
      if (n > MEMO_TEXT_MAX) {
        report(zbe::E_MEMO_LENGTH);
        return 0;
      }
      if (!d->shared && d->appended) TABLECOMMIT(wa);
      return MEMOWRITETEXT(wa, ref, text, uint32_t(n), 0);
    }
    case VT_PICTURE:
    case VT_BLOBFILE:
      return put_file(wa, ref, v->value.text, v->type == VT_PICTURE);
    case VT_BLOBDATA: {
      const _TASKINFO_* t = task();
      const bool signature = t ? t->memoSignature != 0 : true;
      if (signature && v->size > UINT32_MAX - MEMO_SIGNATURE_SIZE) {
        v->size = 0;
        report(zbe::E_MEMO_WRITE);
        return 0;
      }
      unsigned char sig[MEMO_SIGNATURE_SIZE];
      MEMOSIGNATUREMAKE(sig, false, v->size);
      // With a signature, a v->size of 0 arrives as 16 and empties the field, which counts as
      // success. Without one, the bytes later read back as MEMO_TEXT.
      const int ok = signature ? MEMOWRITEBLOB(wa, ref, sig, v->value.p, v->size + MEMO_SIGNATURE_SIZE)
                               : MEMOWRITEBLOB(wa, ref, nullptr, v->value.p, v->size);
      if (!ok) v->size = 0;
      return ok;
    }
    default:
      return 0;
  }
}

}  // namespace vcdx::join
