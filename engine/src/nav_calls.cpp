// Navigation, record and lock calls: thin layers over the driver's methods,
// each in the common call frame.
#include <climits>
#include <cstring>
#include <vector>

#include "zbe/dbfarea.h"
#include "engine.h"
#include "frame.h"
#include "plat/platform.h"
#include "zbe/errors.h"
#include "zbe/export.h"

using namespace zbe;

namespace {

enum InfoCode : uint16_t { INFO_FULLPATH = 1, INFO_ALIAS = 2, INFO_LASTUPDATE = 3, INFO_RECORDLENGTH = 4 };
enum LockMethod : uint16_t { LOCK_FILE = 1, LOCK_RECORD = 2, LOCK_TEST = 3, LOCK_LIST = 4, LOCK_COUNT = 5 };

// A lock method of the driver; the lock-in-progress word tells the driver's
// lock wait that the caller asked for the lock, so it gives up instead of
// prompting.
MRESULT lock_call(Frame& f, DBLOCKINFO& info, bool mayWait) {
  if (mayWait) f.area->lockInProgress = 1;
  MRESULT r = f.call(&METHODTABLE::DBFLOCK, &info);
  if (mayWait) f.area->lockInProgress = 0;
  return r;
}

// The record length of the current area, 0 on failure.
int32_t record_size(Frame& f) {
  _VALUE_ v{};
  v.type = VT_INT32;
  if (f.call(&METHODTABLE::DBFINFO, static_cast<uint16_t>(INFO_RECORDLENGTH), &v) == 0) return 0;
  return v.value.i32 > 0 ? v.value.i32 : 0;
}

// A table information text into the result buffer (emptied first).
const char* info_text(Frame& f, uint16_t code) {
  char* buf = f.task->resultBuffer;
  buf[0] = '\0';
  _VALUE_ v{};
  v.type = VT_CHARACTER;
  v.value.text = buf;
  f.call(&METHODTABLE::DBFINFO, code, &v);
  buf[RESULTBUFFER_SIZE - 1] = '\0';
  return f.text(buf);
}

int16_t seek(Frame& f, _VALUE_& key) {
  int16_t soft = f.task->softSeek;
  // Once the driver has copied the key it clears the value's 8 bytes, and the
  // order seek sets the result word to 1 when it finds the key. A refused
  // seek (no controlling order) answers 0 before the copy and leaves the key
  // pointer there: the word is read only after a seek that ran.
  MRESULT r = f.call(&METHODTABLE::DBFSEEK, soft, &key);
  bool found = r != 0 && key.value.i16 != 0;
  if (found)
    f.after_move();
  else
    f.notice();
  return found ? -1 : 0;
}

// Syncs one of the table's files to the disk; false after reporting 2500
// when the system could not (a failed fsync may have lost written data).
bool sync_file(const FILEREC* file) {
  const int fd = dbf_file_descriptor(file);
  if (fd < 0 || plat::commit_file(fd)) return true;
  VQERROR(E_FILE_WRITE, nullptr);
  return false;
}

}  // namespace

extern "C" {

ZBE_EXPORT void VQ_GOTOP(void) {
  Frame f;
  if (!f) return;
  f.call(&METHODTABLE::DBFGOTOP);
  f.after_move();
}

ZBE_EXPORT void VQ_GOBOTTOM(void) {
  Frame f;
  if (!f) return;
  f.call(&METHODTABLE::DBFGOBOTTOM);
  f.after_move();
}

ZBE_EXPORT void VQ_GO(uint32_t record) {
  Frame f;
  if (!f) return;
  f.call(&METHODTABLE::DBFGO, record);
  f.after_move();
}

ZBE_EXPORT void VQ_SKIP(int32_t count) {
  Frame f;
  if (!f) return;
  bool filtered = f.task->deleted != 0;
  if (!filtered) {
    // A private buffer: VQ_SKIP answers no text, so the caller's text
    // result stays where it is.
    char buf[RESULTBUFFER_SIZE];
    buf[0] = '\0';
    f.call(&METHODTABLE::DBFFILTERTEXT, buf);
    buf[RESULTBUFFER_SIZE - 1] = '\0';
    filtered = buf[0] != '\0';
  }
  if (filtered)
    f.call(&METHODTABLE::DBFSKIPFILTER, count);
  else
    f.call(&METHODTABLE::DBFSKIP, count);
  f.after_move();
}

ZBE_EXPORT int16_t VQ_SEEK(const char* key) {
  Frame f;
  if (!f || !f.readable(key)) return 0;
  _VALUE_ v{};
  v.type = VT_CHARACTER;
  v.length = 0;
  v.value.text = const_cast<char*>(key);
  return seek(f, v);
}

ZBE_EXPORT int16_t VQ_SEEKBIN(const void* key, int length) {
  Frame f;
  if (!f) return 0;
  if (length <= 0 || length > 0xFFFF) {
    VQERROR(E_BAD_ADDRESS, nullptr);
    return 0;
  }
  if (!f.readable(key)) return 0;
  _VALUE_ v{};
  v.type = VT_KEYBYTES;
  v.length = static_cast<uint16_t>(length);
  v.value.p = const_cast<void*>(key);
  return seek(f, v);
}

ZBE_EXPORT int16_t VQ_BOF(void) {
  Frame f;
  if (!f) return 0;
  int16_t flag = 0;
  if (f.area->pendingRelation != nullptr) f.call(&METHODTABLE::DBFBOF, &flag);
  return f.area->dbf != nullptr && f.area->dbf->bof != 0 ? -1 : 0;
}

ZBE_EXPORT int16_t VQ_EOF(void) {
  Frame f;
  if (!f) return 0;
  int16_t flag = 0;
  if (f.area->pendingRelation != nullptr) f.call(&METHODTABLE::DBFEOF, &flag);
  return f.area->dbf != nullptr && f.area->dbf->eof != 0 ? -1 : 0;
}

ZBE_EXPORT int16_t VQ_FOUND(void) {
  Frame f;
  if (!f) return 0;
  int16_t flag = 0;
  if (f.call(&METHODTABLE::DBFFOUND, &flag) == 0) return 0;
  return flag != 0 ? -1 : 0;
}

ZBE_EXPORT int32_t VQ_RECNO(void) {
  Frame f;
  if (!f) return 0;
  _VALUE_ v{};
  v.type = VT_INT32;
  if (f.call(&METHODTABLE::DBFRECNO, &v) == 0) return 0;
  return v.value.i32;
}

ZBE_EXPORT int32_t VQ_RECCOUNT(void) {
  Frame f;
  if (!f) return 0;
  int32_t n = 0;
  if (f.call(&METHODTABLE::DBFRECCOUNT, &n) == 0) return 0;
  return n < 0 ? 0 : n;
}

ZBE_EXPORT int16_t VQ_DELETED(void) {
  Frame f;
  if (!f) return 0;
  uint16_t flag = 0;
  if (f.call(&METHODTABLE::DBFDELETED, &flag) == 0) return 0;
  return flag != 0 ? -1 : 0;
}

ZBE_EXPORT void VQ_DELETE(void) {
  Frame f;
  if (!f) return;
  f.call(&METHODTABLE::DBFDELETE);
  f.notice();
}

ZBE_EXPORT void VQ_RECALL(void) {
  Frame f;
  if (!f) return;
  f.call(&METHODTABLE::DBFRECALL);
  f.notice();
}

ZBE_EXPORT void VQ_APPENDBLANK(void) {
  Frame f;
  if (!f) return;
  if (f.call(&METHODTABLE::DBFAPPEND, static_cast<uint16_t>(0)) != 0) f.notice();
}

ZBE_EXPORT void VQ_APPEND(void) {
  Frame f;
  if (!f) return;
  if (f.call(&METHODTABLE::DBFAPPEND, static_cast<uint16_t>(1)) != 0) f.notice();
}

ZBE_EXPORT void VQ_GETRECORD(char* buffer) {
  Frame f;
  if (!f || !f.readable(buffer)) return;
  _VALUE_ v{};
  v.type = VT_CHARACTER;
  v.value.text = buffer;
  f.call(&METHODTABLE::DBFGETVALUE, static_cast<uint16_t>(0), &v);
}

ZBE_EXPORT int32_t VQ_GETRECORDN(char* buffer, size_t size) {
  Frame f;
  if (!f || !f.readable(buffer)) return 0;
  int32_t length = record_size(f);
  if (length == 0) return 0;
  std::vector<char> image(static_cast<size_t>(length));
  _VALUE_ v{};
  v.type = VT_CHARACTER;
  v.value.text = image.data();
  if (f.call(&METHODTABLE::DBFGETVALUE, static_cast<uint16_t>(0), &v) == 0) return 0;
  std::memcpy(buffer, image.data(), size < image.size() ? size : image.size());
  return length;
}

ZBE_EXPORT void VQ_PUTRECORD(const char* buffer) {
  Frame f;
  if (!f || !f.readable(buffer)) return;
  f.call(&METHODTABLE::DBFPUTREC, buffer);
  sync_children(f.area);
}

ZBE_EXPORT int16_t VQ_PUTRECORDN(const char* buffer, size_t size) {
  Frame f;
  if (!f || !f.readable(buffer)) return 0;
  int32_t length = record_size(f);
  if (length == 0) return 0;
  if (size < static_cast<size_t>(length)) {
    VQERROR(E_BAD_ADDRESS, nullptr);
    return 0;
  }
  MRESULT r = f.call(&METHODTABLE::DBFPUTREC, buffer);
  sync_children(f.area);
  return r != 0 ? -1 : 0;
}

ZBE_EXPORT int16_t VQ_COMMIT(void) {
  Frame f;
  if (!f) return 0;
  // The driver also writes back its cached blocks of the table and memo
  // files, so that the sync below finds every change in the files.
  f.area->commitToDisk = 1;
  bool ok = f.call(&METHODTABLE::DBFFLUSH) != 0;
  f.area->commitToDisk = 0;
  int type = f.task->areaTable[f.task->currentArea].type;
  if (type >= VQNTX && type <= VQNQX && f.area->dbf != nullptr) {
    // Both files are synced even when the first fails.
    bool table = sync_file(f.area->dbf->tableFile);
    bool memo = sync_file(f.area->dbf->memoFile);
    ok = ok && table && memo;
  }
  f.notice();
  return ok ? -1 : 0;
}

ZBE_EXPORT void VQ_PACK(void) {
  Frame f;
  if (!f) return;
  f.call(&METHODTABLE::DBFPACK);
}

ZBE_EXPORT void VQ_ZAP(void) {
  Frame f;
  if (!f) return;
  f.call(&METHODTABLE::DBFZAP);
  f.notice();
}

ZBE_EXPORT int16_t VQ_RECSIZE(void) {
  Frame f(FRAME_ERRORMSG);
  if (!f) return 0;
  return static_cast<int16_t>(record_size(f));
}

ZBE_EXPORT const char* VQ_BASENAME(void) {
  Frame f(FRAME_ERRORMSG);
  if (!f) return text_result(f.task, "");
  // A full path may be longer than the result buffer: it comes whole as a
  // host string, and as a C string only when it fits (cut, it would name
  // another file).
  char path[PATH_MAX];
  path[0] = '\0';
  _VALUE_ v{};
  v.type = VT_CHARACTER;
  v.value.text = path;
  v.size = sizeof path;
  f.call(&METHODTABLE::DBFINFO, static_cast<uint16_t>(INFO_FULLPATH), &v);
  path[sizeof path - 1] = '\0';
  const char* shown = f.text(path);
  if (shown == f.task->resultBuffer && std::strlen(path) > static_cast<size_t>(RESULTBUFFER_SIZE - 1))
    return f.text("");
  return shown;
}

ZBE_EXPORT const char* VQ_ALIAS(int area) {
  Frame f(FRAME_ERRORMSG);
  if (!f) return text_result(f.task, "");
  if (area == 0) return info_text(f, INFO_ALIAS);
  _WORKAREA_* wa = (area > 0 && area < AREATABLE_ROWS) ? area_of(f.task, area) : nullptr;
  if (wa == nullptr) return f.text("");
  // The driver's methods work on the task's current area.
  int16_t saved = f.task->currentArea;
  f.task->currentArea = static_cast<int16_t>(area);
  _WORKAREA_* current = f.area;
  f.area = wa;
  const char* text = info_text(f, INFO_ALIAS);
  f.area = current;
  f.task->currentArea = saved;
  return text;
}

ZBE_EXPORT const char* VQ_BASEDATE(void) {
  Frame f(FRAME_ERRORMSG);
  if (!f) return text_result(f.task, "");
  return info_text(f, INFO_LASTUPDATE);
}

ZBE_EXPORT int16_t VQ_RLOCK(uint32_t record) {
  Frame f;
  if (!f) return 0;
  if (record == 0) {
    VQERROR(E_RECORD_NUMBER, nullptr);
    return 0;
  }
  DBLOCKINFO info{};
  info.record = record;
  info.method = LOCK_RECORD;
  lock_call(f, info, true);
  if (info.result == 0) return 0;
  f.notice();
  return -1;
}

ZBE_EXPORT int16_t VQ_FLOCK(void) {
  Frame f;
  if (!f) return 0;
  DBLOCKINFO info{};
  info.method = LOCK_FILE;
  lock_call(f, info, true);
  return info.result != 0 ? -1 : 0;
}

ZBE_EXPORT void VQ_UNLOCK(uint32_t record) {
  Frame f;
  if (!f) return;
  f.call(&METHODTABLE::DBFUNLOCK, record);
}

ZBE_EXPORT int16_t VQ_LOCKED(uint32_t record) {
  Frame f;
  if (!f) return 0;
  DBLOCKINFO info{};
  info.record = record;
  info.method = LOCK_TEST;
  lock_call(f, info, false);
  return info.result != 0 ? -1 : 0;
}

ZBE_EXPORT int16_t VQ_LOCKCOUNT(void) {
  Frame f;
  if (!f) return 0;
  DBLOCKINFO info{};
  info.method = LOCK_COUNT;
  info.count = 0;
  lock_call(f, info, false);
  return static_cast<int16_t>(info.count);
}

ZBE_EXPORT void VQ_DBRLOCKLIST(uint32_t* records) {
  Frame f;
  if (!f || !f.readable(records)) return;
  DBLOCKINFO info{};
  info.method = LOCK_LIST;
  info.output = records;
  info.count = 0;
  lock_call(f, info, false);
}

ZBE_EXPORT int16_t VQ_DBRLOCKLISTN(uint32_t* records, size_t capacity) {
  Frame f;
  if (!f || !f.readable(records)) return 0;
  if (capacity == 0) {
    VQERROR(E_BAD_ADDRESS, nullptr);
    return 0;
  }
  DBLOCKINFO info{};
  info.method = LOCK_LIST;
  info.output = records;
  info.count = 0;
  info.outputCapacity = static_cast<uint16_t>(capacity > 0xFFFF ? 0xFFFF : capacity);
  lock_call(f, info, false);
  return info.result != 0 ? -1 : 0;
}

ZBE_EXPORT int16_t VQ_SETLOCKTIMEOUT(int seconds) {
  plat::EngineLock lock;
  _TASKINFO_* t = TASKPTR();
  if (t == nullptr) return 0;
  if (seconds < 1) seconds = 1;
  if (seconds > INT16_MAX) seconds = INT16_MAX;
  t->lockTimeout = static_cast<int16_t>(seconds);
  return t->lockTimeout;
}

ZBE_EXPORT void VQ_SETLOCKMODE(int mode) {
  plat::EngineLock lock;
  _TASKINFO_* t = TASKPTR();
  if (t == nullptr) return;
  if (mode == 6) t->lockMode = 1;
  if (mode == 7) t->lockMode = 0;
  t->lockModeSet = 1;
}

}  // extern "C"
