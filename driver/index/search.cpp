// Descent of the B-tree, the compact-leaf search, steps along the leaf
// chain, exact and soft seeks, finding a key and record, and the key of the
// current record.
#include <algorithm>
#include <cstring>

#include "zbe/dbfarea.h"
#include "index.h"
#include "index_internal.h"
#include "keyeval.h"
#include "leaf.h"
#include "plat/platform.h"
#include "services.h"
#include "zbe/errors.h"

uint32_t SEEKSTOPRECNO = 0;

namespace ixi {

PAGECACHENODE* tree_page(ORDERTAG* order, uint32_t offset, bool forWrite) {
  ORDERBAG* bag = order->bag;
  PAGECACHENODE* n = PAGEREAD(bag->file, offset, forWrite ? 1 : 0, order);
  if (!n) return nullptr;
  const unsigned char* img = n->image;
  const uint16_t attributes = get16(img);
  const int count = get16(img + 2);
  bool sound = attributes <= 3;
  if (sound && !is_leaf(img)) sound = count >= 1 && count <= interior_capacity(order->keyLength);
  if (!sound) {
    vcdx::report(2102);
    return nullptr;
  }
  return n;
}

LEAFVIEW& view(ORDERTAG* order) {
  if (!order->view) order->view = new LEAFVIEW;
  return *order->view;
}

bool load_view(ORDERTAG* order, uint32_t offset) {
  LEAFVIEW& v = view(order);
  PAGECACHENODE* n = tree_page(order, offset, false);
  if (!n) {
    v.valid = false;
    return false;
  }
  // A clean node keeps its decoded leaf until its image may change.
  if (n->decoded && !n->dirty) {
    v.attributes = n->decoded->attributes;
    v.left = n->decoded->left;
    v.right = n->decoded->right;
    v.coding = n->decoded->coding;
    v.count = n->decoded->count;
    v.keys.assign(n->decoded->keys.begin(), n->decoded->keys.end());
    v.recs.assign(n->decoded->recs.begin(), n->decoded->recs.end());
    v.valid = true;
  } else {
    if (!is_leaf(n->image) || !LEAFDECODE(n->image, order->keyLength, order->padByte, &v, nullptr)) {
      v.valid = false;
      vcdx::report(2102);
      return false;
    }
    if (!n->dirty) {
      drop_decoded(n);
      n->decoded = new LEAFVIEW(v);
    }
  }
  v.page = offset;
  return true;
}

void set_current(ORDERTAG* order, int pos) {
  LEAFVIEW& v = view(order);
  DESCENTLEVEL& s = order->stack[order->level];
  s.position = int16_t(pos);
  if (pos >= 1 && pos <= v.count) {
    order->currentRecord = v.recs[size_t(pos - 1)];
    std::memcpy(order->currentKey, v.keys.data() + size_t(pos - 1) * order->keyLength, order->keyLength);
  } else {
    order->currentRecord = 0;
  }
}

}  // namespace ixi

using namespace ixi;

void TAGUNPOSITION(ORDERTAG* order) {
  order->level = -1;
  order->currentRecord = 0;
}

namespace {

void fail_position(ORDERTAG* order) { TAGUNPOSITION(order); }

// A damaged tree: reported once, the walk ends unpositioned.
uint32_t damaged(ORDERTAG* order) {
  vcdx::report(2102);
  fail_position(order);
  return 0;
}

const unsigned char* vkey(const LEAFVIEW& v, int i, int kl) { return v.keys.data() + size_t(i) * kl; }

// Lower bound: the first entry whose first length bytes are not smaller.
int leaf_lower_bound(const ORDERTAG* o, const LEAFVIEW& v, const unsigned char* key, int length) {
  int lo = 0, hi = v.count;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (KEYCOMPARE(o, vkey(v, mid, o->keyLength), key, length) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Brings the levels above the leaf in line after a step to the leaf's right
// (dir 1) or left (-1) sibling. False when no level can follow: the leaf
// chain went on past the edge of the tree, which only damage does.
bool follow_upper(ORDERTAG* o, int dir) {
  for (int L = o->level - 1; L >= 0; --L) {
    DESCENTLEVEL& s = o->stack[L];
    if (dir > 0 && s.position + 1 < s.count) {
      ++s.position;
      return true;
    }
    if (dir < 0 && s.position > 0) {
      --s.position;
      return true;
    }
    PAGECACHENODE* n = tree_page(o, s.page, false);
    if (!n || is_leaf(n->image)) return false;
    const uint32_t next = get32(n->image + (dir > 0 ? 8 : 4));
    if (next == NO_SIBLING || next == s.page) return false;
    PAGECACHENODE* m = tree_page(o, next, false);
    if (!m || is_leaf(m->image)) return false;
    s.page = next;
    s.count = int16_t(get16(m->image + 2));
    s.position = int16_t(dir > 0 ? 0 : s.count - 1);
  }
  return false;
}

// Moves the leaf level to the sibling in direction dir; false at the end of
// the chain (unpositioned) or after 2102. Steps in one direction since the
// last descent are counted over every call: a sound chain has fewer leaves
// than the file has pages, so a ring whose links agree both ways ends too.
bool step_leaf(ORDERTAG* o, int dir) {
  LEAFVIEW& v = view(o);
  const uint32_t from = v.page;
  const uint32_t next = dir > 0 ? v.right : v.left;
  if (next == NO_SIBLING) {
    fail_position(o);
    return false;
  }
  // A chain longer than the file has pages, a link to the page itself or a
  // link that the neighbour does not return is a damaged chain.
  if (o->chainDir != dir) {
    o->chainDir = int16_t(dir);
    o->chainSteps = 0;
  }
  if (next == from || ++o->chainSteps > o->bag->endOfFile / INDEX_PAGE_SIZE || !page_in_bag(o->bag, next)) {
    damaged(o);
    return false;
  }
  if (!load_view(o, next)) {
    fail_position(o);
    return false;
  }
  if ((dir > 0 ? v.left : v.right) != from) {
    damaged(o);
    return false;
  }
  DESCENTLEVEL& s = o->stack[o->level];
  s.page = next;
  s.count = int16_t(v.count);
  if (!follow_upper(o, dir)) {
    damaged(o);
    return false;
  }
  return true;
}

}  // namespace

uint32_t TAGDESCEND(ORDERTAG* order, const unsigned char* key, int length, DescendMode mode, uint32_t startPage,
                    uint32_t record) {
  OpGuard guard(order);
  const int kl = order->keyLength;
  length = std::clamp(length, 0, kl);
  uint32_t page = startPage;
  order->chainSteps = 0;
  for (int lvl = order->level + 1;; ++lvl) {
    if (lvl >= DESCENT_LEVELS) return damaged(order);  // deeper than any sound tree
    for (int i = 0; i < lvl; ++i)
      if (order->stack[i].page == page) return damaged(order);  // a page that points back up the path
    PAGECACHENODE* n = tree_page(order, page, false);
    if (!n) {
      fail_position(order);
      return 0;
    }
    order->level = int16_t(lvl);
    DESCENTLEVEL& s = order->stack[lvl];
    s.page = page;
    const unsigned char* img = n->image;
    if (!is_leaf(img)) {
      const int count = get16(img + 2);
      int e;
      if (mode == DESCEND_FIRST) {
        e = 0;
      } else if (mode == DESCEND_LAST) {
        e = count - 1;
      } else {
        int lo = 0, hi = count - 1;
        while (hi > lo) {
          const int mid = (lo + hi) / 2;
          if (KEYCOMPARE(order, ientry(img, mid, kl), key, length) < 0) lo = mid + 1;
          else hi = mid;
        }
        e = lo;
        if (mode == DESCEND_EXACT || mode == DESCEND_INSERT) {
          int steps = 0;
          while (e < count - 1 && KEYCOMPARE(order, ientry(img, e, kl), key, length) == 0) {
            if (irecord(img, e, kl) >= record) break;
            ++e;
            ++steps;
          }
          if (mode == DESCEND_EXACT && steps > 0 && KEYCOMPARE(order, ientry(img, e, kl), key, length) > 0) --e;
        }
      }
      s.position = int16_t(e);
      s.count = int16_t(count);
      page = ichild(img, e, kl);
      if (page == 0) {
        fail_position(order);
        return 0;
      }
      continue;
    }
    if (!load_view(order, page)) {
      fail_position(order);
      return 0;
    }
    LEAFVIEW& v = view(order);
    s.count = int16_t(v.count);
    s.position = 1;
    order->leafKeyCursor = INDEX_PAGE_SIZE;
    if (v.count == 0) {
      order->currentRecord = 0;
      SEEKSTOPRECNO = 0;
      return 0;
    }
    if (mode == DESCEND_FIRST || mode == DESCEND_LAST) {
      set_current(order, mode == DESCEND_FIRST ? 1 : v.count);
      return order->currentRecord;
    }
    int p = leaf_lower_bound(order, v, key, length);
    if (p == v.count) {
      // Every key is smaller: one past the last.
      set_current(order, v.count);
      s.position = int16_t(v.count + 1);
      if (mode != DESCEND_INSERT) order->currentKey[0] = uint8_t(order->currentKey[0] + 1);
      order->currentRecord = 0;
      return 0;
    }
    const int c = KEYCOMPARE(order, vkey(v, p, kl), key, length);
    if (c == 0) {
      if (mode == DESCEND_INSERT) {
        while (p < v.count && KEYCOMPARE(order, vkey(v, p, kl), key, kl) == 0 && v.recs[size_t(p)] < record) ++p;
        if (p == v.count) {
          set_current(order, v.count);
          s.position = int16_t(v.count + 1);
          order->currentRecord = 0;
          return 0;
        }
      }
      set_current(order, p + 1);
      return order->currentRecord;
    }
    SEEKSTOPRECNO = v.recs[size_t(p)];
    set_current(order, p + 1);
    if (mode == DESCEND_SOFT) return 0;
    if (mode == DESCEND_INSERT) return order->currentRecord;
    order->currentRecord = 0;
    return 0;
  }
}

uint32_t TAGSKIPKEYS(ORDERTAG* order, int32_t n, int) {
  if (order->level < 0 || n == 0) return 0;
  OpGuard guard(order);
  const DESCENTLEVEL& leaf = order->stack[order->level];
  LEAFVIEW& v = view(order);
  if (!v.valid || v.page != leaf.page) {
    if (!load_view(order, leaf.page)) {
      fail_position(order);
      return 0;
    }
  }
  int64_t t = int64_t(order->stack[order->level].position) + n;
  while (t > v.count) {
    t -= v.count;
    if (!step_leaf(order, 1)) return 0;
  }
  while (t < 1) {
    if (!step_leaf(order, -1)) return 0;
    t += v.count;
  }
  set_current(order, int(t));
  return order->currentRecord;
}

int TAGGOTOP(ORDERTAG* order) {
  TAGUNPOSITION(order);
  return TAGDESCEND(order, nullptr, 0, order->descending ? DESCEND_LAST : DESCEND_FIRST, order->root, 0) ? 0 : 1;
}

int TAGGOBOTTOM(ORDERTAG* order) {
  TAGUNPOSITION(order);
  return TAGDESCEND(order, nullptr, 0, order->descending ? DESCEND_FIRST : DESCEND_LAST, order->root, 0) ? 0 : 1;
}

uint32_t TAGFINDKEY(ORDERTAG* order, const unsigned char* key, uint32_t record) {
  OpGuard guard(order);
  TAGUNPOSITION(order);
  if (!TAGDESCEND(order, key, order->keyLength, DESCEND_EXACT, order->root, record)) return 0;
  for (;;) {
    if (order->currentRecord == record) return record;
    if (!TAGSKIPKEYS(order, 1, 1)) return 0;
    if (KEYCOMPARE(order, order->currentKey, key, order->keyLength) != 0) return 0;
  }
}

namespace {

void step_key(ORDERTAG* order, unsigned char* key, int length, bool up) {
  const SERVICETABLE* s = vcdx::svc();
  const int national = order->keyType == VT_CHARACTER ? 1 : 0;
  auto fn = s ? (up ? s->LNEXTCHAR : s->LPREVCHAR) : nullptr;
  if (fn) {
    fn(key, length, national);
    return;
  }
  for (int i = length - 1; i >= 0; --i) {  // machine order without the service
    if (up ? key[i] < 255 : key[i] > 0) {
      key[i] = uint8_t(key[i] + (up ? 1 : -1));
      return;
    }
    if (i == 0) return;
    key[i] = up ? 0 : 255;
  }
}

}  // namespace

int TAGSEEKKEY(ORDERTAG* order, const unsigned char* key, int length, int soft) {
  OpGuard guard(order);
  length = std::clamp(length, 0, int(order->keyLength));
  TAGUNPOSITION(order);
  if (!order->descending) {
    if (TAGDESCEND(order, key, length, soft ? DESCEND_SOFT : DESCEND_EXACT, order->root, 0)) return 0;
    if (!soft) {
      order->currentRecord = 0;
      return 3;
    }
    return order->currentRecord ? 2 : 3;
  }
  // The last stored key that begins with the sought one comes first in
  // descending order: seek just past it and step back.
  unsigned char stepped[MAX_KEY_LENGTH + 6];
  if (length > 0) std::memcpy(stepped, key, size_t(length));
  step_key(order, stepped, length, true);
  uint32_t found;
  if (std::memcmp(stepped, key, size_t(length)) == 0) {
    found = TAGDESCEND(order, nullptr, 0, DESCEND_LAST, order->root, 0);  // no greater key exists
  } else {
    TAGDESCEND(order, stepped, length, DESCEND_SOFT, order->root, 0);
    found = order->level >= 0 ? TAGSKIPKEYS(order, -1, 1) : 0;
  }
  if (!found) return 3;
  if (KEYCOMPARE(order, order->currentKey, key, length) == 0) return 0;
  if (soft) return 2;
  order->currentRecord = 0;
  return 3;
}

bool KEYOFRECORD(WA* wa, ORDERTAG* order, unsigned char* out) {
  unsigned char value[MAX_KEY_LENGTH + 8] = {};
  uint16_t length = 0;
  const uint16_t type = ORDERKEYEVAL(wa, order, value, &length);
  if (type == 0) return false;
  const int kl = order->keyLength;
  switch (order->keyType) {
    case VT_DOUBLE:
    case VT_DATEJULIAN: {
      if (type != VT_DOUBLE && type != VT_DATEJULIAN) return false;
      double d;
      std::memcpy(&d, value, sizeof d);
      KEYFROMDOUBLE(d, out);
      return true;
    }
    case VT_LOGICAL: {
      if (type != VT_LOGICAL) return false;
      int16_t b;
      std::memcpy(&b, value, sizeof b);
      out[0] = b ? 'T' : 'F';
      return true;
    }
    case VT_CHARACTER: {
      if (type != VT_CHARACTER) return false;
      const int n = std::min<int>(length, kl);
      std::memcpy(out, value, size_t(n));
      std::memset(out + n, ' ', size_t(kl - n));
      if (wa && wa->dbf && wa->dbf->translate) plat::ansi_to_oem(reinterpret_cast<const char*>(out),
                                                                  reinterpret_cast<char*>(out), size_t(kl));
      return true;
    }
    default:
      return false;
  }
}

const unsigned char* KEYOFCURRENT(WA* wa) {
  ORDERTAG* order = wa && wa->dbf ? wa->dbf->controllingOrder : nullptr;
  if (!order || !KEYOFRECORD(wa, order, order->seekKey)) return nullptr;
  return order->seekKey;
}

uint32_t TAGSEEKCURRENT(WA* wa, ORDERTAG* order) {
  OpGuard guard(order);
  ORDERBAG* bag = order->bag;
  bool took = false;
  if (bag->lockState == BAGLOCK_NONE && ORDERBAGSHARED(bag)) {
    if (ORDERHEADERREFRESH(order, 0) != 0) return 0;
    took = true;
  }
  uint32_t result = 0;
  if (KEYOFRECORD(wa, order, order->seekKey)) {
    result = TAGFINDKEY(order, order->seekKey, wa->dbf->recordNumber);
    if (!result) result = order->currentRecord = SEEKSTOPRECNO;
  }
  if (took) ORDERHEADERFLUSH(order, 0);
  return result;
}

int TAGFORTEST(ORDERTAG* order) {
  // A condition that cannot be evaluated (reported) takes no key: a key
  // the condition would refuse must never enter the order.
  return ORDERFOREVAL(order->bag ? order->bag->workArea : nullptr, order) == 1 ? 1 : 0;
}
