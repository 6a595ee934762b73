// Order creation and rebuild. A creation works on the bag outside the
// order list and opens it again afterwards, so that the list always shows
// what the directory lists; a rebuild writes every bag of the area anew from
// its directory on, with its change counter carried on (old + 1).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "arena.h"
#include "build.h"
#include "file.h"
#include "frame.h"
#include "index_internal.h"
#include "keyeval.h"
#include "leaf.h"
#include "lock.h"
#include "methods.h"
#include "nav.h"
#include "orders.h"
#include "plat/platform.h"
#include "services.h"
#include "zbe/dbfarea.h"
#include "zbe/errors.h"

using namespace ixi;

namespace {

bool write_at(FILEREC* f, uint32_t offset, const void* buf, uint32_t n) {
  return FILESEEK(f, offset, 0) == int64_t(offset) && FILEWRITE(f, buf, n) == int32_t(n);
}

// Whether the file is there, whether or not another program's hold lets
// it open: a file taken for new would be deleted when the creation fails.
bool exists(const std::string& path) { return plat::file_exists(path.c_str()); }

std::string dir_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? std::string(path, size_t(slash - path + 1)) : std::string();
}

std::string stem_of(const std::string& p) {
  const size_t slash = p.find_last_of('/');
  const size_t dot = p.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? p.substr(0, dot) : p;
}

bool same_text_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The bag's file: no name gives the table's companion; a given name without
// an extension gets the default one (upper-case unless the name has no
// upper-case letter) and the table's directory when it has none.
std::string bag_path(const DBFAREA* d, const char* given, const char* ext) {
  char out[FILE_PATH_SIZE];
  if (!given || !given[0]) return FILECOMPANION(out, d->fullPath, ext) ? out : "";
  std::string name = given;
  if (name.find('/') == std::string::npos) name = dir_of(d->fullPath) + name;
  return FILEDEFAULTEXT(out, name.c_str(), ext) ? out : "";
}

// An existing file of a shared table that is cut and written again keeps
// its header lock meanwhile, so that programs holding it open never read it
// half-written; released when this goes.
class RewriteLock {
 public:
  RewriteLock() = default;
  RewriteLock(const RewriteLock&) = delete;
  RewriteLock& operator=(const RewriteLock&) = delete;
  ~RewriteLock() { release(); }
  // False (reported) when the file cannot be opened or its lock is held.
  bool take(const std::string& path) {
    file_ = FILEOPEN(path.c_str(), FMODE_SHARED, nullptr);
    if (!file_) return false;
    if (LOCKREGIONRETRYFOR(file_, BAG_HEADER_LOCK, 1, file_) != 0) {
      vcdx::report(zbe::E_LOCK, path.c_str());
      FILECLOSE(file_);
      file_ = nullptr;
      return false;
    }
    return true;
  }
  void release() {
    if (!file_) return;
    UNLOCKREGIONFOR(file_, BAG_HEADER_LOCK, 1, file_);
    FILECLOSE(file_);
    file_ = nullptr;
  }

 private:
  FILEREC* file_ = nullptr;
};

struct TagEntry {
  std::string name;
  uint32_t offset;
};

void collect(void* ctx, const char* name, uint32_t offset) {
  static_cast<std::vector<TagEntry>*>(ctx)->push_back({name, offset});
}

ORDERBAG* open_bag_in_list(WA* wa, const std::string& path) {
  for (int i = 1; i <= wa->orderCount; ++i)
    if (ORDERTAG* o = ORDERAT(wa, i); o && FILESAMENAME(o->bag->path, path.c_str())) return o->bag;
  return nullptr;
}

bool directory_key(ORDERTAG* dir, const char* name, uint32_t offset, bool insert) {
  unsigned char key[DIRECTORY_KEY_LENGTH];
  std::memset(key, ' ', sizeof key);
  const size_t n = std::min<size_t>(std::strlen(name), DIRECTORY_KEY_LENGTH);
  for (size_t i = 0; i < n; ++i) key[i] = uint8_t(std::toupper(static_cast<unsigned char>(name[i])));
  // Insertion and deletion answer nothing of their outcome: the entry is
  // looked for afterwards.
  OpGuard guard(dir);
  if (insert) {
    TAGINSERTKEY(dir, key, offset);
    return TAGFINDKEY(dir, key, offset) == offset;
  }
  if (TAGFINDKEY(dir, key, offset) != offset) return false;
  TAGDELETEKEY(dir);
  return TAGFINDKEY(dir, key, offset) != offset;
}

// A new order on the bag with its pages built; null after the failure was
// reported (nothing of it stays in the directory).
ORDERTAG* add_built_tag(WA* wa, ORDERBAG* bag, const char* name, const char* keyText, const char* forText,
                        uint16_t type, uint16_t length, int unique, int descending, bool custom) {
  ORDERTAG* o = ORDERTAGADD(bag, name, keyText, forText, type, length, unique, descending);
  if (!o) return nullptr;
  if (custom) o->flags |= 0x400;
  uint32_t end = 0;
  const uint32_t first = o->headerOffset + INDEX_HEADER_SIZE;
  if (ORDERKEYSCAN(wa, o, first, &end) != 0 || !ORDERHEADERWRITE(o)) {
    if (bag->compound) directory_key(bag->directory, o->tagName, o->headerOffset, false);
    ORDERTAGCLOSE(o);
    return nullptr;
  }
  return o;
}

int create_body(WA* wa, DBORDERCREATEINFO* info) {
  DBFAREA* d = wa->dbf;
  if (info->result) info->result->value.i16 = 0;
  const char* keyText = info->key ? info->key->value.text : nullptr;
  if (!keyText) {
    vcdx::report(zbe::E_EXPR_EVAL, "");
    return 0;
  }
  if (wa->controllingOrder) {
    int16_t previous = 0;
    ORDERFOCUS(wa, 0, &previous);
  }
  const bool compound = info->tagName && info->tagName[0];
  const std::string path = bag_path(d, info->bagName, compound ? ".CDX" : ".IDX");
  if (path.empty()) {
    vcdx::report(zbe::E_FILE_CREATE, info->bagName ? info->bagName : "");
    return 0;
  }
  const bool structural = compound && stem_of(path) == stem_of(d->fullPath) &&
                          same_text_ignoring_case(path.substr(path.size() - 4), ".CDX");
  if ((structural && d->shared) || held_exclusively_elsewhere(wa, path.c_str())) {
    vcdx::report(zbe::E_EXCLUSIVE);
    return 0;
  }
  std::string name;
  if (compound) {
    if (std::strlen(info->tagName) > 10) info->tagName[10] = 0;
    name = info->tagName;
  } else {
    char base[FILE_PATH_SIZE];
    FILEBASENAME(base, path.c_str(), 0, 0);
    name = base;
  }
  const char* forText = info->condition && info->condition->forText ? info->condition->forText : "";
  const int descending = info->condition && info->condition->descending ? 1 : 0;
  const int unique = info->options & 1, custom = (info->options & 2) ? 1 : 0;
  // The key and FOR compile and give their types before anything is made.
  void* keyCode = nullptr;
  void* forCode = nullptr;
  uint16_t length = 0;
  const uint16_t type = ORDERKEYCOMPILE(wa, keyText, forText, name.c_str(), &keyCode, &forCode, &length);
  vcdx::mem_free(keyCode);
  vcdx::mem_free(forCode);
  if (!type) return 0;
  if (length > MAX_KEY_LENGTH) length = MAX_KEY_LENGTH;
  if (length == 0) {
    vcdx::report(5050, path.c_str());
    return 0;
  }
  std::string upperKey = keyText;
  for (char& c : upperKey) c = char(std::toupper(static_cast<unsigned char>(c)));

  if (LOCKRECORD(wa, -1, 0) != 0) return 0;
  int result = 0;
  ORDERBAG* bag = nullptr;
  bool created = false;
  // A compound bag taken out of the list is put back when the creation
  // fails: its other tags must go on being kept current.
  bool reopen = false;
  if (ORDERBAG* open = open_bag_in_list(wa, path)) {
    reopen = open->compound != 0;
    if (!ORDERLISTREMOVEBAG(wa, open)) goto done;
  }
  if (compound) {
    std::vector<TagEntry> tags;
    if (exists(path)) {
      bag = ORDERBAGOPEN(wa, path.c_str(), 1);
      if (!bag) goto done;
      if (ORDERBAGTAGS(bag, collect, &tags) < 0) {
        vcdx::report(zbe::E_INDEX_FORMAT, bag->path);
        ORDERBAGCLOSE(bag);
        goto done;
      }
    }
    const TagEntry* old = nullptr;
    for (const TagEntry& t : tags)
      if (same_text_ignoring_case(t.name, name)) old = &t;
    RewriteLock rewriting;
    if (bag && old && tags.size() == 1) {
      // The only tag is replaced: the bag starts over.
      ORDERBAGCLOSE(bag);
      bag = nullptr;
      if (d->shared && !rewriting.take(path)) goto done;
    }
    if (!bag) {
      bag = ORDERBAGCREATE(wa, path.c_str(), 1);
      // The bag stands whole again (a directory and no tag): the new tag's
      // build takes the header lock itself.
      rewriting.release();
      if (!bag) goto done;
      created = !old;
      old = nullptr;
    }
    ORDERTAG* o = add_built_tag(wa, bag, name.c_str(), upperKey.c_str(), forText, type, length, unique, descending,
                                custom != 0);
    bool ok = o != nullptr;
    if (ok && old) ok = directory_key(bag->directory, name.c_str(), old->offset, false);
    if (ok) ok = TAGFLUSHPAGES(bag->directory, 0) != 0;
    const bool closed = ORDERBAGCLOSE(bag) != 0;
    if (!ok && created) FILEDELETE(path.c_str());
    if (!ok || !closed) goto done;
    if (structural) {
      d->header[28] |= 1;
      d->modified = 1;
    }
    // Only the structural bag opens without a name: a table without one
    // takes a tag in another bag all the same.
    int16_t r = 0;
    char* p = structural ? nullptr : const_cast<char*>(path.c_str());
    if (!DBFORDERLISTADDBODY(wa, p, &r)) goto done;
  } else {
    // A file already there is cut and written again in place (see
    // ORDERBAGCREATE), so that programs holding it open see the change;
    // its header lock is held meanwhile, so that none of them reads the
    // file half-written.
    created = !exists(path);
    RewriteLock rewriting;
    if (!created && d->shared && !rewriting.take(path)) goto done;
    bag = ORDERBAGCREATE(wa, path.c_str(), 0);
    ORDERTAG* o = bag ? add_built_tag(wa, bag, name.c_str(), upperKey.c_str(), forText, type, length, unique,
                                      descending, custom != 0)
                      : nullptr;
    if (!o && bag && !created) {
      // The old order was cut away and the new one is not whole: the file is
      // left empty, so that it never opens as an order that misses keys.
      if (!(FILESEEK(bag->file, 0, 0) == 0 && FILEWRITE(bag->file, "", 0) == 0))
        vcdx::report(zbe::E_FILE_WRITE, path.c_str());
    }
    const bool closed = bag && ORDERBAGCLOSE(bag) != 0;
    rewriting.release();
    if (!o && created) FILEDELETE(path.c_str());
    if (!o || !closed) goto done;
    int16_t r = 0;
    char* p = const_cast<char*>(path.c_str());
    if (!DBFORDERLISTADDBODY(wa, p, &r)) goto done;
  }
  {
    // The new order becomes controlling.
    int n = 0;
    for (int i = 1; i <= wa->orderCount; ++i)
      if (ORDERTAG* o = ORDERAT(wa, i); o && FILESAMENAME(o->bag->path, path.c_str()) &&
                                         same_text_ignoring_case(o->tagName, name))
        n = i;
    int16_t previous = 0;
    if (n && ORDERFOCUS(wa, int16_t(n), &previous)) {
      if (info->result) info->result->value.i16 = int16_t(n);
      result = 1;
    }
  }
done:
  if (!result && reopen && exists(path)) {
    int16_t r = 0;
    DBFORDERLISTADDBODY(wa, structural ? nullptr : const_cast<char*>(path.c_str()), &r);
  }
  DBFUNLOCK(wa, 0);
  return result;
}

// 1, 0 when the bag was left untouched, -1 when it was written anew but a
// tag of it could not be built: its directory then lists exactly the tags
// built, and a single-order file is left empty.
int rebuild_bag(WA* wa, ORDERBAG* bag, const std::vector<ORDERTAG*>& orders) {
  for (ORDERTAG* o : orders) TAGFLUSHPAGES(o, 1);
  if (bag->directory) TAGFLUSHPAGES(bag->directory, 1);
  CACHEFLUSH(bag->file, 0);
  if (bag->compound && ORDERBAGSHARED(bag)) {
    vcdx::report(zbe::E_EXCLUSIVE);
    return 0;
  }
  // Other programs read a shared single-order file under its header lock:
  // it is held while the file is cut and written again.
  struct HeaderHeld {
    ORDERTAG* order = nullptr;
    ~HeaderHeld() {
      if (order) ORDERHEADERFLUSH(order, 0);
    }
  } held;
  if (!bag->compound && !orders.empty() && ORDERBAGSHARED(bag)) {
    if (ORDERHEADERREFRESH(orders[0], 1) != 0) {
      vcdx::report(zbe::E_LOCK, bag->path);
      return 0;
    }
    held.order = orders[0];
  }
  uint32_t counter = 0;
  BAGREADCOUNTER(bag, &counter);
  bag->changeCounter = bag->counterSeen = counter + 1;
  if (!(FILESEEK(bag->file, 0, 0) == 0 && FILEWRITE(bag->file, "", 0) == 0)) {
    vcdx::report(zbe::E_FILE_WRITE, bag->path);
    return 0;
  }
  bag->endOfFile = 0;
  bag->freeHead = 0;
  uint32_t next = 0;
  bool failed = false;
  if (bag->compound) {
    unsigned char h[INDEX_HEADER_SIZE + INDEX_PAGE_SIZE];
    put_header(h, INDEX_HEADER_SIZE, bag->changeCounter, DIRECTORY_KEY_LENGTH, 0xE0, 0, "", "");
    LEAFENCODE(h + INDEX_HEADER_SIZE, PAGE_ROOT | PAGE_LEAF, NO_SIBLING, NO_SIBLING,
               LEAFINITIALCODING(DIRECTORY_KEY_LENGTH, 0), DIRECTORY_KEY_LENGTH, ' ', nullptr, nullptr, 0);
    if (!write_at(bag->file, 0, h, sizeof h)) {
      vcdx::report(zbe::E_FILE_WRITE, bag->path);
      return -1;
    }
    bag->directory->root = INDEX_HEADER_SIZE;
    TAGUNPOSITION(bag->directory);
    next = bag->endOfFile = INDEX_HEADER_SIZE + INDEX_PAGE_SIZE;
  }
  for (ORDERTAG* o : orders) {
    o->headerOffset = next;
    bag->endOfFile = std::max(bag->endOfFile, next + INDEX_HEADER_SIZE);
    uint32_t end = 0;
    if (ORDERKEYSCAN(wa, o, next + INDEX_HEADER_SIZE, &end) != 0 || !ORDERHEADERWRITE(o)) {
      if (!bag->compound) {
        FILESEEK(bag->file, 0, 0);
        FILEWRITE(bag->file, "", 0);
        return -1;
      }
      // Left out of the directory; the bag's other tags are built all the same.
      failed = true;
      continue;
    }
    if (bag->compound) {
      if (!directory_key(bag->directory, o->tagName, o->headerOffset, true)) return -1;
      end = std::max(end, bag->endOfFile);
    }
    next = end;
  }
  if (!bag->compound && !orders.empty()) {
    unsigned char b[4];
    put32be(b, bag->changeCounter);
    write_at(bag->file, 8, b, 4);
  }
  if (bag->directory && !TAGFLUSHPAGES(bag->directory, 0)) return -1;
  return failed ? -1 : 1;
}

int rebuild_body(WA* wa) {
  DBFAREA* d = wa->dbf;
  if (LOCKRECORD(wa, -1, 0) != 0) return 0;
  int result = 1;
  std::vector<ORDERBAG*> bags;
  for (int i = 1; i <= wa->orderCount; ++i)
    if (ORDERTAG* o = ORDERAT(wa, i); o && std::find(bags.begin(), bags.end(), o->bag) == bags.end())
      bags.push_back(o->bag);
  // A bag another area holds exclusively would read the rewritten file
  // through its old pages: nothing is rebuilt.
  for (ORDERBAG* bag : bags)
    if (held_exclusively_elsewhere(wa, bag->path)) {
      vcdx::report(zbe::E_EXCLUSIVE);
      DBFUNLOCK(wa, 0);
      return 0;
    }
  for (ORDERBAG* bag : bags) {
    std::vector<ORDERTAG*> orders;
    for (int i = 1; i <= wa->orderCount; ++i)
      if (ORDERTAG* o = ORDERAT(wa, i); o && o->bag == bag) orders.push_back(o);
    if (!bag->compound && !orders.empty() && (orders[0]->flags & 0x400)) continue;
    const int rebuilt = rebuild_bag(wa, bag, orders);
    if (rebuilt < 0) {
      // The orders held in memory no longer match the file: the area holds
      // what the file now lists (a compound bag's tags that were built),
      // never a tag whose pages were cut away.
      const bool compound = bag->compound != 0, structural = bag->structural != 0;
      const std::string path = bag->path;
      ORDERLISTREMOVEBAG(wa, bag);
      int16_t r = 0;
      if (compound) DBFORDERLISTADDBODY(wa, structural ? nullptr : const_cast<char*>(path.c_str()), &r);
    }
    if (rebuilt != 1) {
      result = 0;
      break;
    }
  }
  (void)d;
  DBFUNLOCK(wa, 0);
  return result;
}

}  // namespace

extern "C" {

MRESULT DBFORDERCREATE(WA* wa, DBORDERCREATEINFO* info) {
  if (!vcdx::frame(wa, "V") || ARENABUSY() || !info) return 0;
  vcdx::frame(wa, "F");
  RESETNAVSTATE(wa);
  return static_cast<MRESULT>(create_body(wa, info));
}

MRESULT DBFORDERLISTREBUILD(WA* wa) {
  if (!vcdx::frame(wa, "V") || ARENABUSY()) return 0;
  vcdx::frame(wa, "F");
  RESETNAVSTATE(wa);
  return static_cast<MRESULT>(rebuild_body(wa));
}

}  // extern "C"
