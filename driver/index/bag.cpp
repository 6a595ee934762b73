// Index files opened and created for a work area's table, and their orders
// built from their headers. Until the order list exists these are reached
// by header offset; the directory of a compound bag lists its tags.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "zbe/dbfarea.h"
#include "file.h"
#include "plat/platform.h"
#include "index.h"
#include "index_internal.h"
#include "keyeval.h"
#include "leaf.h"
#include "services.h"
#include "zbe/errors.h"

using namespace ixi;

namespace {

// The cast matters: toupper on a negative char is undefined, so bytes above 127 must be passed as
// unsigned.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Upper-cased file name without directory and last extension: "/data/cust.cdx" gives "CUST" and
// "a.b.cdx" gives "A.B". A name whose sole dot is its first character stays whole.
std::string base_name(const char* path) {
  std::string s = path;
  const size_t slash = s.find_last_of('/');
  if (slash != std::string::npos) s = s.substr(slash + 1);
  const size_t dot = s.find_last_of('.');
  if (dot != std::string::npos && dot > 0) s = s.substr(0, dot);
  return upper(s);
}

// Unlike base_name this keeps the directory and the case. A dot counts just behind the last slash,
// so "/data.v1/cust" is not cut inside its directory name.
std::string stem(const char* path) {
  std::string s = path;
  const size_t slash = s.find_last_of('/');
  const size_t dot = s.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) s.resize(dot);
  return s;
}

// A short read counts as failure, so on true the whole buffer is filled. The file position moves.
bool read_at(FILEREC* f, uint32_t offset, void* buf, uint32_t n) {
  return FILESEEK(f, offset, 0) == int64_t(offset) && FILEREAD(f, buf, n) == int32_t(n);
}

bool write_at(FILEREC* f, uint32_t offset, const void* buf, uint32_t n) {
  return FILESEEK(f, offset, 0) == int64_t(offset) && FILEWRITE(f, buf, n) == int32_t(n);
}

// Without a work area or a table the mode is plain shared. The bag otherwise follows its table,
// exclusive or shared, with read-only added on top.
int open_mode(const WA* wa) {
  const DBFAREA* d = wa && wa->dbf ? wa->dbf : nullptr;
  int mode = d && d->tableFile && d->tableFile->cacheKind == CACHE_EXCLUSIVE ? FMODE_EXCLUSIVE : FMODE_SHARED;
  if (d && d->readOnly) mode |= FMODE_READONLY;
  return mode;
}

// The bag record over an open file. checkHeader: the header at 0 must say
// what the caller asked for (a single order: compact, not compound).
ORDERBAG* attach(WA* wa, FILEREC* f, const char* path, int compound, bool checkHeader) {
  // From here on f belongs to attach: each failure path closes it, so a caller that gets null must
  // not close it again.
  const int64_t size = FILESIZE(f);
  auto refuse = [&]() -> ORDERBAG* {
    FILECLOSE(f);
    vcdx::report(zbe::E_INDEX_FORMAT, path);
    return nullptr;
  };
  // The file must consist of whole pages and end no higher than BAG_HEADER_LOCK. An empty file
  // passes this test and is refused only under checkHeader.
  if (size < 0 || size % INDEX_PAGE_SIZE != 0 || size > int64_t(BAG_HEADER_LOCK)) return refuse();
  unsigned char head[16] = {};
  if (checkHeader) {
    if (size < INDEX_HEADER_SIZE + INDEX_PAGE_SIZE || !read_at(f, 0, head, sizeof head)) return refuse();
    const uint8_t options = head[14];
    // A compound bag must carry the directory option. A single order must be compact and must not
    // have the compound option.
    if (compound ? !(options & IDXOPT_DIRECTORY) : (!(options & IDXOPT_COMPACT) || (options & IDXOPT_COMPOUND)))
      return refuse();
  }
  auto* bag = static_cast<ORDERBAG*>(vcdx::mem_alloc(sizeof(ORDERBAG)));
  const size_t pathLength = std::strlen(path);
  char* copy = static_cast<char*>(vcdx::mem_alloc(uint32_t(pathLength + 1)));
  if (!bag || !copy) {
    vcdx::mem_free(bag);
    vcdx::mem_free(copy);
    FILECLOSE(f);
    vcdx::report_msg(zbe::E_MEMORY);
    return nullptr;
  }
  std::memcpy(copy, path, pathLength + 1);
  bag->workArea = wa;
  bag->file = f;
  bag->path = copy;
  bag->compound = int16_t(compound ? 1 : 0);
  bag->endOfFile = uint32_t(size);
  // Without checkHeader head is still zero, so the counter starts at 0 here and ORDERBAGCREATE
  // sets the real one afterwards.
  bag->changeCounter = bag->counterSeen = get32be(head + 8);
  const std::string shortName = base_name(path).substr(0, 14);
  std::memcpy(bag->shortName, shortName.c_str(), shortName.size() + 1);
  // A bag is structural when its path equals the table's apart from the extension, as with
  // /d/cust.cdx beside /d/cust.dbf. The comparison is case-sensitive.
  if (compound && wa && wa->dbf) bag->structural = int16_t(stem(path) == stem(wa->dbf->fullPath) ? 1 : 0);
  {
    const DBFAREA* d = wa ? wa->dbf : nullptr;
    bag->shared = int16_t(d && d->tableFile && d->shared && d->tableFile->cacheKind != CACHE_EXCLUSIVE ? 1 : 0);
  }
  // New bags go to the front, so ORDERBAGFIRST finds a work area's most recently attached bag.
  bag->nextBag = g_bags;
  g_bags = bag;
  return bag;
}

// Unlinks and frees the record but neither closes the file nor frees orders; callers must have
// done both before.
void detach(ORDERBAG* bag) {
  for (ORDERBAG** p = &g_bags; *p; p = &(*p)->nextBag)
    if (*p == bag) {
      *p = bag->nextBag;
      break;
    }
  vcdx::mem_free(bag->path);
  vcdx::mem_free(bag);
}

// Reads the header at offset, checks it and builds the order's record from it. The order is linked
// into the bag as the last step, so a refusal leaves the bag's list and tag count as they were,
// and the bag stays open.
ORDERTAG* open_order(ORDERBAG* bag, uint32_t offset, const char* name, uint16_t keyType, bool directory) {
  auto refuse = [&]() -> ORDERTAG* {
    vcdx::report(zbe::E_INDEX_FORMAT, bag->path);
    return nullptr;
  };
  // The sum is taken in 64 bits, because an offset near the top of the 32-bit range would wrap and
  // seem to lie inside the file.
  if (offset % INDEX_PAGE_SIZE != 0 || uint64_t(offset) + INDEX_HEADER_SIZE > bag->endOfFile) return refuse();
  unsigned char h[INDEX_HEADER_SIZE];
  if (!read_at(bag->file, offset, h, sizeof h)) return refuse();
  const uint32_t root = get32(h);
  const int kl = get16(h + 12);
  const uint8_t options = h[14];
  const unsigned char* expr = h + INDEX_PAGE_SIZE;
  // The key text must end within 256 bytes, which limits the copy kept in the order to 255
  // characters.
  const unsigned char* keyEnd = static_cast<const unsigned char*>(std::memchr(expr, 0, 256));
  if (!page_in_bag(bag, root) || kl < 1 || kl > MAX_KEY_LENGTH || !keyEnd) return refuse();
  std::string keyText(reinterpret_cast<const char*>(expr), size_t(keyEnd - expr));
  std::string forText;
  const int forAt = get16(h + 504), forLength = get16(h + 506);
  // The stored length counts the NUL, so 1 means no FOR text. The text's position is relative to
  // the second header page, as put_header writes it.
  if (!directory && forLength > 1 && forAt < INDEX_PAGE_SIZE && expr[forAt]) {
    // The search for the end stops at the page's end as well as after 256 bytes, so a start near
    // the end cannot lead it out of h.
    const size_t room = std::min<size_t>(256, size_t(INDEX_PAGE_SIZE - forAt));
    const unsigned char* end = static_cast<const unsigned char*>(std::memchr(expr + forAt, 0, room));
    if (!end) return refuse();
    forText.assign(reinterpret_cast<const char*>(expr + forAt), size_t(end - (expr + forAt)));
  }
  std::string tagName;
  if (directory || options == 0xE0) {
    tagName = name ? name : "";
  } else {
    std::string given = name ? name : "";
    while (!given.empty() && given.back() == ' ') given.pop_back();
    // A name of 13 or more characters, or one that is empty after its trailing blanks are dropped,
    // is replaced by the file's base name, not shortened. The cut to 12 below then applies to a
    // long file name.
    tagName = given.size() < 13 && !given.empty() ? given : base_name(bag->path);
  }
  tagName = upper(tagName).substr(0, 12);
  WA* wa = bag->workArea;
  uint16_t type = directory ? uint16_t(VT_CHARACTER) : keyType;
  void* keyCode = nullptr;
  void* forCode = nullptr;
  // The compiled texts belong to this function until the order's record takes them over, and
  // refuse does not free them.
  auto drop_codes = [&] {
    vcdx::mem_free(keyCode);
    vcdx::mem_free(forCode);
  };
  if (!type) {
    // The key's type follows from the expression; a caller that gives it
    // has its texts compiled on first use.
    type = ORDERKEYCOMPILE(wa, keyText.c_str(), forText.c_str(), tagName.c_str(), &keyCode, &forCode, nullptr);
    if (!type) return refuse();
  }
  // True means type and length disagree: numbers and dates need 8 bytes and logicals 1, while
  // characters may have any length accepted above. Any other type is refused.
  if ((type == VT_DOUBLE || type == VT_DATEJULIAN) ? kl != 8 : type == VT_LOGICAL ? kl != 1 : type != VT_CHARACTER) {
    drop_codes();
    return refuse();
  }
  auto* o = static_cast<ORDERTAG*>(vcdx::mem_alloc(sizeof(ORDERTAG)));
  auto* cur = static_cast<unsigned char*>(vcdx::mem_alloc(uint32_t(kl + 6)));
  auto* seek = static_cast<unsigned char*>(vcdx::mem_alloc(uint32_t(kl + 6)));
  if (!o || !cur || !seek) {
    drop_codes();
    vcdx::mem_free(o);
    vcdx::mem_free(cur);
    vcdx::mem_free(seek);
    vcdx::report_msg(zbe::E_MEMORY);
    return nullptr;
  }
  o->bag = bag;
  o->headerOffset = offset;
  o->root = root;
  o->keyLength = uint16_t(kl);
  o->options = options;
  o->unique = int16_t(options & IDXOPT_UNIQUE ? 1 : 0);
  o->descending = int16_t(get16(h + 502) ? 1 : 0);
  if (options & IDXOPT_CUSTOM) o->flags |= 0x400;
  std::memcpy(o->tagName, tagName.c_str(), tagName.size() + 1);
  o->keyType = type;
  // ORDERTAGADD picks the pad for the empty root leaf by the same rule; the two must stay in step.
  o->padByte = (type == VT_CHARACTER || type == VT_LOGICAL) ? ' ' : 0;
  o->currentKey = cur;
  o->seekKey = seek;
  o->level = -1;
  std::memcpy(o->keyText, keyText.c_str(), keyText.size() + 1);
  std::memcpy(o->forText, forText.c_str(), forText.size() + 1);
  o->keyCode = keyCode;
  o->forCode = forCode;
  // Orders are pushed to the front. The directory is opened first, so it ends up behind its tags.
  o->nextInBag = bag->orders;
  bag->orders = o;
  // The directory is not counted as a tag, and free_order makes the same distinction when it
  // counts down.
  if (!directory) ++bag->tagCount;
  return o;
}

// Releases the order without writing anything; changed pages must have been flushed before, as
// ORDERTAGCLOSE does.
void free_order(ORDERTAG* o) {
  ORDERBAG* bag = o->bag;
  for (ORDERTAG** p = &bag->orders; *p; p = &(*p)->nextInBag)
    if (*p == o) {
      *p = o->nextInBag;
      break;
    }
  if (o != bag->directory) --bag->tagCount;
  else bag->directory = nullptr;
  ixi::release_pages(o);
  // The table must not keep a pointer to an order that is about to be freed.
  if (bag->workArea && bag->workArea->dbf && bag->workArea->dbf->controllingOrder == o)
    bag->workArea->dbf->controllingOrder = nullptr;
  delete o->view;
  ORDERKEYRELEASE(o);
  vcdx::mem_free(o->currentKey);
  vcdx::mem_free(o->seekKey);
  vcdx::mem_free(o);
}

}  // namespace

// Fills the fixed fields in the first page and the texts in the second. There is no check of the
// texts' size here: ORDERTAGADD makes sure that they fit the page together.
void ixi::put_header(unsigned char* h, uint32_t root, uint32_t counter, int keyLength, uint8_t options, int descending,
                     const char* keyText, const char* forText) {
  std::memset(h, 0, INDEX_HEADER_SIZE);
  put32(h, root);
  put32be(h + 8, counter);
  put16(h + 12, uint32_t(keyLength));
  h[14] = options;
  put16(h + 502, descending ? 1 : 0);
  const size_t keyLen = std::strlen(keyText) + 1;
  // Lengths include the NUL. Key "NAME" with filter "AGE>5" gives 5 and 6, the filter starting at
  // 5. Without a filter the length is 1, for the zero byte left by the memset.
  const size_t forLen = forText && forText[0] ? std::strlen(forText) + 1 : 1;
  if (options != 0xE0) {
    put16(h + 504, uint32_t(keyLen));
    put16(h + 506, uint32_t(forLen));
    put16(h + 510, uint32_t(keyLen));
    std::memcpy(h + INDEX_PAGE_SIZE, keyText, keyLen);
    if (forLen > 1) std::memcpy(h + INDEX_PAGE_SIZE + keyLen, forText, forLen);
  } else {
    // With these options no text is stored, so open_order finds an empty key text in the zeroed
    // page.
    put16(h + 506, 1);
    put16(h + 510, 1);
  }
}

namespace {

// A compound bag with its directory order.
ORDERBAG* attach_compound(WA* wa, FILEREC* f, const char* path) {
  ORDERBAG* bag = attach(wa, f, path, 1, true);
  if (!bag) return nullptr;
  // The directory's header is the one at offset 0. Its type is fixed as character, so nothing is
  // compiled for it.
  bag->directory = open_order(bag, 0, "", VT_CHARACTER, true);
  if (!bag->directory) {
    // The bag is already linked and detach leaves the file open, so the file is closed first,
    // while the record still exists.
    FILECLOSE(bag->file);
    detach(bag);
    return nullptr;
  }
  return bag;
}

}  // namespace

// A compound bag comes back with its directory open. A single-order bag has no order yet: the
// caller opens it with ORDERTAGOPEN.
ORDERBAG* ORDERBAGOPEN(WA* wa, const char* path, int compound) {
  char full[FILE_PATH_SIZE];
  FILEREC* f = FILEOPEN(path, open_mode(wa), full);
  if (!f) return nullptr;
  write_exclusive_pages(f);
  return compound ? attach_compound(wa, f, full) : attach(wa, f, full, 0, true);
}

// A keyType of 0 has the type worked out by compiling the expressions; any other value is checked
// against the stored key length.
ORDERTAG* ORDERTAGOPEN(ORDERBAG* bag, uint32_t headerOffset, const char* name, uint16_t keyType) {
  return open_order(bag, headerOffset, name, keyType, false);
}

void ORDERTAGCLOSE(ORDERTAG* order) {
  ORDERBAG* bag = order->bag;
  const DBFAREA* d = bag->workArea ? bag->workArea->dbf : nullptr;
  if (!(d && d->readOnly)) {
    // In a shared bag that is not yet locked, the page flush is enclosed by a header refresh and a
    // header flush. If the refresh fails nothing is written, but the order is still freed.
    const bool take = bag->lockState == BAGLOCK_NONE && ORDERBAGSHARED(bag);
    if (!take || ORDERHEADERREFRESH(order, 0) == 0) {
      TAGFLUSHPAGES(order, 1);
      if (take) ORDERHEADERFLUSH(order, 0);
    }
  }
  free_order(order);
}

int ORDERBAGCLOSE(ORDERBAG* bag) {
  while (bag->orders) {
    ORDERTAG* o = bag->orders;
    // Swaps the directory with the tag behind it: directory, A, B becomes A, directory, B. A is
    // closed next, then the same happens with B.
    if (o == bag->directory && o->nextInBag) {  // the tags first, the directory last
      ORDERTAG* t = o->nextInBag;
      o->nextInBag = t->nextInBag;
      t->nextInBag = o;
      bag->orders = t;
      continue;
    }
    ORDERTAGCLOSE(o);
  }
  // The result tells whether the file closed without error. The bag is gone in both cases and must
  // not be used again.
  int result = 1;
  if (FILECLOSE(bag->file) < 0) {
    vcdx::report(4300);
    result = 0;
  }
  detach(bag);
  return result;
}

// Returns the number of tags, 0 for an empty directory and -1 when there is no directory or the
// walk fails. The callback may already have received names before a -1; a null callback just
// counts.
int ORDERBAGTAGS(ORDERBAG* bag, void (*each)(void*, const char*, uint32_t), void* ctx) {
  ORDERTAG* dir = bag->directory;
  if (!dir) return -1;
  OpGuard guard(dir);
  int count = 0;
  if (TAGGOTOP(dir)) return dir->level < 0 ? -1 : 0;
  // A tag needs at least one page of its own, so more names than pages means the directory's pages
  // run in a circle. With 10 pages the walk gives up at the 11th name.
  const uint32_t limit = bag->endOfFile / INDEX_PAGE_SIZE;
  do {
    char name[DIRECTORY_KEY_LENGTH + 1] = {};
    // A foreign directory's keys may be shorter than a name.
    const int n = std::min<int>(dir->keyLength, DIRECTORY_KEY_LENGTH);
    std::memcpy(name, dir->currentKey, size_t(n));
    for (int i = n - 1; i >= 0 && name[i] == ' '; --i) name[i] = 0;
    // In the directory the record number of a key is the header offset of its tag, as ORDERTAGADD
    // stores it.
    if (each) each(ctx, name, dir->currentRecord);
    if (uint32_t(++count) > limit) return -1;
  } while (TAGSKIPKEYS(dir, 1, 1));
  return count;
}

ORDERBAG* ORDERBAGCREATE(WA* wa, const char* path, int compound) {
  // A program that saw the file being replaced must see a new counter.
  // A file already there is cut and rewritten in place rather than deleted
  // and made anew: programs holding it open keep seeing the same file.
  uint32_t counter = 0;
  const bool existed = plat::file_exists(path);
  if (FILEREC* old = existed ? FILEOPEN(path, FMODE_SHARED | FMODE_READONLY | FMODE_QUIET, nullptr) : nullptr) {
    unsigned char b[4];
    // A counter of 41 in the old file makes the new one start at 42. If the file cannot be opened
    // or is too short, it starts at 0.
    if (read_at(old, 8, b, 4)) counter = get32be(b) + 1;
    FILECLOSE(old);
  }
  char full[FILE_PATH_SIZE];
  // A file already there opens in the mode it is used in before it is cut:
  // when another program's hold refuses that mode, the file stays whole.
  FILEREC* f = FILEOPEN(path, existed ? open_mode(wa) : FMODE_CREATE_NEW, full);
  if (!f) return nullptr;
  // Writing zero bytes at position 0 is what cuts the file to nothing.
  if (existed && !(FILESEEK(f, 0, 0) == 0 && FILEWRITE(f, "", 0) == 0)) {
    vcdx::report(zbe::E_FILE_WRITE, path);
    FILECLOSE(f);
    return nullptr;
  }
  bool ok = true;
  if (compound) {
    // The header and an empty root leaf go out in one write, the leaf directly behind the header,
    // where the root field points.
    unsigned char h[INDEX_HEADER_SIZE + INDEX_PAGE_SIZE];
    put_header(h, INDEX_HEADER_SIZE, counter, DIRECTORY_KEY_LENGTH, 0xE0, 0, "", "");
    LEAFENCODE(h + INDEX_HEADER_SIZE, PAGE_ROOT, NO_SIBLING, NO_SIBLING, LEAFINITIALCODING(DIRECTORY_KEY_LENGTH, 0),
               DIRECTORY_KEY_LENGTH, ' ', nullptr, nullptr, 0);
    ok = write_at(f, 0, h, sizeof h);
  } else {
    // The counter waits in the file for the order's header; the header's
    // room is taken now, so that the file opens as whole pages.
    unsigned char h[INDEX_HEADER_SIZE] = {};
    put32be(h + 8, counter);
    ok = write_at(f, 0, h, sizeof h);
  }
  if (!ok) {
    vcdx::report(zbe::E_FILE_WRITE);
    FILECLOSE(f);
    return nullptr;
  }
  if (!existed) {
    // The new file is used in the table's own mode, like any bag opened later.
    FILECLOSE(f);
    f = FILEOPEN(full, open_mode(wa), nullptr);
    if (!f) return nullptr;
  }
  if (!compound) {
    // The single order's header is written by ORDERTAGADD.
    ORDERBAG* bag = attach(wa, f, full, 0, false);
    if (bag) {
      // The header on disk holds no options yet, hence no check in attach. With endOfFile at 0,
      // open_order refuses every offset until ORDERTAGADD has written the order.
      bag->changeCounter = bag->counterSeen = counter;
      bag->endOfFile = 0;
    }
    return bag;
  }
  return attach_compound(wa, f, full);
}

// Writes a header and an empty root leaf, enters the name in a compound bag's directory and opens
// the order, which holds no keys yet. The pages are written before the name, so a failed write
// leaves no directory entry that points at nothing.
ORDERTAG* ORDERTAGADD(ORDERBAG* bag, const char* name, const char* keyText, const char* forText, uint16_t keyType,
                      uint16_t keyLength, int unique, int descending) {
  const bool sizeOk = (keyType == VT_DOUBLE || keyType == VT_DATEJULIAN) ? keyLength == 8
                      : keyType == VT_LOGICAL                          ? keyLength == 1
                                                                       : keyType == VT_CHARACTER;
  // Both texts with their NULs share one header page: two of 255 characters take 512 bytes.
  const size_t textBytes = std::strlen(keyText) + 1 + (forText && forText[0] ? std::strlen(forText) + 1 : 1);
  if (!sizeOk || keyLength < 1 || keyLength > MAX_KEY_LENGTH || std::strlen(keyText) > 255 ||
      (forText && std::strlen(forText) > 255) || textBytes > INDEX_PAGE_SIZE || !name || !name[0] ||
      (bag->compound && !bag->directory)) {
    vcdx::report(zbe::E_INDEX_FORMAT, bag->path);
    return nullptr;
  }
  const bool counted = bag->compound && ORDERBAGSHARED(bag);
  // The refresh has to come before endOfFile is used as the tag's offset, since another program
  // may have enlarged a shared bag.
  if (counted && ORDERHEADERREFRESH(bag->directory, 1) != 0) return nullptr;
  const uint32_t offset = bag->compound ? bag->endOfFile : 0;
  uint8_t options = IDXOPT_COMPACT | (bag->compound ? IDXOPT_COMPOUND : 0);
  if (unique) options |= IDXOPT_UNIQUE;
  if (forText && forText[0]) options |= IDXOPT_FOR;
  const DBFAREA* d = bag->workArea ? bag->workArea->dbf : nullptr;
  const uint32_t records = d ? dbf_record_count(d) : 0;
  unsigned char h[INDEX_HEADER_SIZE + INDEX_PAGE_SIZE];
  // A tag inside a compound bag stores 0, as the bag's counter lives in the header at offset 0.
  // For a single order this is that header, so it must carry the counter on.
  put_header(h, offset + INDEX_HEADER_SIZE, bag->compound ? 0 : bag->changeCounter, keyLength, options, descending,
             keyText, forText);
  const uint8_t pad = (keyType == VT_CHARACTER || keyType == VT_LOGICAL) ? ' ' : 0;
  LEAFENCODE(h + INDEX_HEADER_SIZE, PAGE_ROOT, NO_SIBLING, NO_SIBLING, LEAFINITIALCODING(keyLength, records), keyLength,
             pad, nullptr, nullptr, 0);
  if (!write_at(bag->file, offset, h, sizeof h)) {
    vcdx::report(zbe::E_FILE_WRITE);
    if (counted) ORDERHEADERFLUSH(bag->directory, 0);
    return nullptr;
  }
  // Moved before the directory insert, so that a page the directory may need is not placed over
  // the new tag.
  bag->endOfFile = std::max<uint32_t>(bag->endOfFile, offset + uint32_t(sizeof h));
  if (bag->compound) {
    unsigned char key[DIRECTORY_KEY_LENGTH];
    // Names are padded with blanks to the full key length; ORDERBAGTAGS strips them again.
    std::memset(key, ' ', sizeof key);
    const std::string n = upper(name).substr(0, DIRECTORY_KEY_LENGTH);
    std::memcpy(key, n.data(), n.size());
    TAGINSERTKEY(bag->directory, key, offset);
    // The two calls report success differently, 0 from the header flush and nonzero from the page
    // flush, so the second is converted to the first's form.
    const int flushed = counted ? ORDERHEADERFLUSH(bag->directory, 1) : TAGFLUSHPAGES(bag->directory, 0) ? 0 : -1;
    if (flushed != 0) return nullptr;
  }
  return open_order(bag, offset, name, keyType, false);
}

ORDERBAG* ORDERBAGFIRST(const WA* wa) {
  for (ORDERBAG* b = g_bags; b; b = b->nextBag)
    if (b->workArea == wa) return b;
  return nullptr;
}

// Bags of other work areas are passed over. Fetch the next bag before closing this one, because
// ORDERBAGCLOSE frees the record that holds the link.
ORDERBAG* ORDERBAGNEXT(const ORDERBAG* bag) {
  for (ORDERBAG* b = bag->nextBag; b; b = b->nextBag)
    if (b->workArea == bag->workArea) return b;
  return nullptr;
}
