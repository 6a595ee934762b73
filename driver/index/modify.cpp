// Key insertion and deletion: a changed leaf is encoded again whole; a leaf
// that no longer fits splits (the new key alone into a new leaf when it is
// the last, else where the two halves balance), separators go up the tree,
// full interior pages split evenly by entries, a full root moves down under
// a new root. Deletion fixes separators and releases emptied pages; pages
// never merge. A new first key likewise goes alone into the left part.
#include <algorithm>
#include <cstring>
#include <vector>

#include "index.h"
#include "index_internal.h"
#include "leaf.h"
#include "services.h"
#include "zbe/errors.h"

using namespace ixi;

namespace {

using Key = std::vector<unsigned char>;
struct Sep {
  Key key;
  uint32_t rec;
  uint32_t child;
};
struct Interior {
  uint16_t attributes = 0;
  uint32_t left = NO_SIBLING, right = NO_SIBLING;
  std::vector<Sep> entries;
};

bool read_interior(ORDERTAG* o, uint32_t page, Interior* out) {
  PAGECACHENODE* n = tree_page(o, page, false);
  if (!n || is_leaf(n->image)) {
    if (n) vcdx::report(2102);
    return false;
  }
  const int kl = o->keyLength;
  const unsigned char* img = n->image;
  out->attributes = get16(img);
  out->left = get32(img + 4);
  out->right = get32(img + 8);
  const int count = get16(img + 2);
  out->entries.resize(size_t(count));
  for (int i = 0; i < count; ++i) {
    Sep& s = out->entries[size_t(i)];
    s.key.assign(ientry(img, i, kl), ientry(img, i, kl) + kl);
    s.rec = irecord(img, i, kl);
    s.child = ichild(img, i, kl);
  }
  return true;
}

bool write_interior(ORDERTAG* o, uint32_t page, const Interior& in) {
  PAGECACHENODE* n = PAGEREAD(o->bag->file, page, 1, o);
  if (!n) return false;
  const int kl = o->keyLength;
  unsigned char* img = n->image;
  std::memset(img, 0, INDEX_PAGE_SIZE);
  put16(img, in.attributes & PAGE_ROOT);
  put16(img + 2, uint32_t(in.entries.size()));
  put32(img + 4, in.left);
  put32(img + 8, in.right);
  for (size_t i = 0; i < in.entries.size(); ++i) {
    unsigned char* e = ientry(img, int(i), kl);
    std::memcpy(e, in.entries[i].key.data(), size_t(kl));
    put32be(e + kl, in.entries[i].rec);
    put32be(e + kl + 4, in.entries[i].child);
  }
  return true;
}

// Sets one link field (4 left, 8 right) of a sibling page.
bool set_link(ORDERTAG* o, uint32_t page, int field, uint32_t value) {
  if (page == NO_SIBLING) return true;
  if (!page_in_bag(o->bag, page)) {
    vcdx::report(2102);
    return false;
  }
  PAGECACHENODE* n = PAGEREAD(o->bag->file, page, 1, o);
  if (!n) return false;
  put32(n->image + field, value);
  return true;
}

// The node at level L now ends with (key, rec): its parent's entry follows,
// and so on up while each changed entry is its node's last.
bool fix_up(ORDERTAG* o, int L, const unsigned char* key, uint32_t rec) {
  const int kl = o->keyLength;
  for (int i = L - 1; i >= 0; --i) {
    const DESCENTLEVEL& s = o->stack[i];
    PAGECACHENODE* n = tree_page(o, s.page, true);
    if (!n || is_leaf(n->image)) return false;
    const int count = get16(n->image + 2);
    if (s.position < 0 || s.position >= count) {
      vcdx::report(2102);
      return false;
    }
    unsigned char* e = ientry(n->image, s.position, kl);
    std::memcpy(e, key, size_t(kl));
    put32be(e + kl, rec);
    put32be(e + kl + 4, o->stack[i + 1].page);
    if (s.position != count - 1) break;
  }
  return true;
}

// The root's content moves to a new page, which becomes the root's only
// child; the root page (and so the header's root offset) stays.
bool move_root_down(ORDERTAG* o) {
  if (o->level + 1 >= DESCENT_LEVELS) {
    vcdx::report(2102);
    return false;
  }
  const uint32_t root = o->stack[0].page;
  PAGECACHENODE* r = tree_page(o, root, true);
  if (!r) return false;
  uint32_t at;
  PAGECACHENODE* a = PAGEALLOC(o->bag, &at, o);
  if (!a) return false;
  std::memcpy(a->image, r->image, INDEX_PAGE_SIZE);
  put16(a->image, get16(r->image) & PAGE_LEAF);
  put32(a->image + 4, NO_SIBLING);
  put32(a->image + 8, NO_SIBLING);
  // The separator of the whole old root: its last key.
  const int kl = o->keyLength;
  Key last(size_t(kl), 0);
  uint32_t lastRec = 0;
  if (is_leaf(r->image)) {
    LEAFVIEW v;
    if (!LEAFDECODE(r->image, kl, o->padByte, &v, nullptr)) {
      vcdx::report(2102);
      return false;
    }
    if (v.count) {
      std::memcpy(last.data(), v.keys.data() + size_t(v.count - 1) * kl, size_t(kl));
      lastRec = v.recs.back();
    }
  } else {
    const int count = get16(r->image + 2);
    std::memcpy(last.data(), ientry(r->image, count - 1, kl), size_t(kl));
    lastRec = irecord(r->image, count - 1, kl);
  }
  Interior top;
  top.attributes = PAGE_ROOT;
  top.entries.push_back({last, lastRec, at});
  if (!write_interior(o, root, top)) return false;
  for (int i = o->level; i >= 0; --i) o->stack[i + 1] = o->stack[i];
  o->stack[1].page = at;
  o->stack[0] = {root, 0, 1};
  ++o->level;
  return true;
}

// Puts seps into the node at level L right after its entry pos, splitting
// the node (evenly by entries) when they do not fit. active names the entry
// that leads to the newest key (-1 the entry at pos, k the k-th of seps).
bool add_children(ORDERTAG* o, int L, int pos, const std::vector<Sep>& seps, int active) {
  Interior p;
  if (!read_interior(o, o->stack[L].page, &p)) return false;
  const size_t cap = size_t(interior_capacity(o->keyLength));
  p.entries.insert(p.entries.begin() + pos + 1, seps.begin(), seps.end());
  const size_t n = p.entries.size();
  if (n <= cap) {
    if (!write_interior(o, o->stack[L].page, p)) return false;
    o->stack[L].count = int16_t(n);
    if (size_t(pos) + seps.size() == n - 1) return fix_up(o, L, p.entries.back().key.data(), p.entries.back().rec);
    return true;
  }
  if (L == 0) {
    if (!move_root_down(o)) return false;
    L = 1;
    p.attributes = 0;
    p.left = p.right = NO_SIBLING;
  }
  const size_t chunks = (n + cap - 1) / cap;
  std::vector<uint32_t> pages(chunks);
  pages[0] = o->stack[L].page;
  for (size_t c = 1; c < chunks; ++c)
    if (!PAGEALLOC(o->bag, &pages[c], o)) return false;
  const uint32_t oldRight = p.right;
  std::vector<Sep> up;
  size_t from = 0;
  // Entries that do not divide evenly go to the parts away from the newest
  // key, so that keys added at one edge again and again leave full pages
  // behind them, not a trail of pages with one entry each.
  const size_t activeAt = active < 0 ? size_t(pos) : size_t(pos + 1 + active);
  const bool activeInFront = activeAt < n / 2;
  int activeNext = -1;
  for (size_t c = 0; c < chunks; ++c) {
    const size_t extra = n % chunks;
    const bool getsExtra = activeInFront ? c >= chunks - extra : c < extra;
    const size_t size = n / chunks + (getsExtra ? 1 : 0);
    if (activeAt >= from && activeAt < from + size) activeNext = int(c) - 1;
    Interior part;
    part.attributes = 0;
    part.left = c == 0 ? p.left : pages[c - 1];
    part.right = c + 1 < chunks ? pages[c + 1] : oldRight;
    part.entries.assign(p.entries.begin() + long(from), p.entries.begin() + long(from + size));
    from += size;
    if (!write_interior(o, pages[c], part)) return false;
    if (c > 0) up.push_back({part.entries.back().key, part.entries.back().rec, pages[c]});
    else {
      // The parent's entry for this node now names the first part's last key.
      const Sep& last = part.entries.back();
      PAGECACHENODE* g = tree_page(o, o->stack[L - 1].page, true);
      if (!g) return false;
      unsigned char* e = ientry(g->image, o->stack[L - 1].position, o->keyLength);
      std::memcpy(e, last.key.data(), last.key.size());
      put32be(e + o->keyLength, last.rec);
    }
  }
  if (!set_link(o, oldRight, 4, pages[chunks - 1])) return false;
  return add_children(o, L - 1, o->stack[L - 1].position, up, activeNext);
}

struct LeafParts {
  std::vector<int> bounds;  // part i is [bounds[i], bounds[i+1])
};

LEAFCODING coding_for(const LEAFCODING& base, const uint32_t* recs, int from, int to, bool* ok) {
  uint32_t top = 0;
  for (int i = from; i < to; ++i) top = std::max(top, recs[i]);
  LEAFCODING c = base;
  *ok = LEAFWIDENFOR(&c, top);
  return c;
}

// Writes the entries as the leaf at level lvl, splitting it when they do
// not fit. newIndex is the entry just inserted (-1 none); lastChanged says
// the leaf's last entry differs from before.
bool store_leaf(ORDERTAG* o, int lvl, const unsigned char* keys, const uint32_t* recs, int n, const LEAFCODING& base,
                int newIndex, bool lastChanged) {
  const int kl = o->keyLength;
  const uint8_t pad = o->padByte;
  LEAFVIEW& v = view(o);
  const uint32_t left = v.left, right = v.right;
  bool ok;
  const LEAFCODING whole = coding_for(base, recs, 0, n, &ok);
  if (!ok) {
    vcdx::report(zbe::E_RECORD_NUMBER);
    return false;
  }
  forget_view(o);
  auto used = [&](int from, int to, LEAFCODING* c) {
    bool fine;
    *c = coding_for(base, recs, from, to, &fine);
    return fine ? LEAFUSEDBYTES(*c, keys, from, to, kl, pad) : LEAF_KEY_AREA;
  };
  LEAFCODING c0;
  if (used(0, n, &c0) < LEAF_KEY_AREA) {
    PAGECACHENODE* node = PAGEREAD(o->bag->file, o->stack[lvl].page, 1, o);
    if (!node) return false;
    const uint16_t attributes = uint16_t(get16(node->image) & PAGE_ROOT);
    LEAFENCODE(node->image, attributes, left, right, whole, kl, pad, keys, recs, n);
    o->stack[lvl].count = int16_t(n);
    if (lastChanged && n > 0 && lvl > 0) return fix_up(o, lvl, keys + size_t(n - 1) * kl, recs[n - 1]);
    return true;
  }
  // Where to split: the new last key goes alone to a new leaf; otherwise
  // the two halves balance; entries that fit no two leaves fill several.
  std::vector<int> b;
  LEAFCODING c1, c2;
  if (newIndex == n - 1 && used(0, n - 1, &c1) < LEAF_KEY_AREA) {
    b = {0, n - 1, n};
  } else if (newIndex == 0 && n > 1 && used(1, n, &c1) < LEAF_KEY_AREA) {
    b = {0, 1, n};
  } else {
    int best = -1, bestSize = 1 << 30;
    for (int s = 1; s < n; ++s) {
      const int l = used(0, s, &c1), r = used(s, n, &c2);
      if (l < LEAF_KEY_AREA && r < LEAF_KEY_AREA && std::max(l, r) < bestSize) {
        best = s;
        bestSize = std::max(l, r);
      }
    }
    if (best > 0) {
      b = {0, best, n};
    } else {
      b = {0};
      int from = 0;
      while (from < n) {
        int to = from + 1;
        while (to < n && used(from, to + 1, &c1) < LEAF_KEY_AREA) ++to;
        b.push_back(to);
        from = to;
      }
    }
  }
  if (lvl == 0) {
    if (!move_root_down(o)) return false;
    lvl = 1;
  }
  const size_t parts = b.size() - 1;
  std::vector<uint32_t> pages(parts);
  pages[0] = o->stack[lvl].page;
  for (size_t i = 1; i < parts; ++i)
    if (!PAGEALLOC(o->bag, &pages[i], o)) return false;
  std::vector<Sep> up;
  int active = -1;
  for (size_t i = 0; i < parts; ++i) {
    const int from = b[i], to = b[i + 1];
    if (newIndex >= from && newIndex < to) active = int(i) - 1;
    LEAFCODING pc;
    used(from, to, &pc);
    PAGECACHENODE* node = PAGEREAD(o->bag->file, pages[i], 1, o);
    if (!node) return false;
    const uint32_t l = i == 0 ? left : pages[i - 1];
    const uint32_t r = i + 1 < parts ? pages[i + 1] : right;
    LEAFENCODE(node->image, 0, l, r, pc, kl, pad, keys + size_t(from) * kl, recs + from, to - from);
    Key last(keys + size_t(to - 1) * kl, keys + size_t(to) * kl);
    if (i == 0) {
      PAGECACHENODE* g = tree_page(o, o->stack[lvl - 1].page, true);
      if (!g) return false;
      unsigned char* e = ientry(g->image, o->stack[lvl - 1].position, kl);
      std::memcpy(e, last.data(), size_t(kl));
      put32be(e + kl, recs[to - 1]);
    } else {
      up.push_back({last, recs[to - 1], pages[i]});
    }
  }
  if (!set_link(o, right, 4, pages[parts - 1])) return false;
  return add_children(o, lvl - 1, o->stack[lvl - 1].position, up, active);
}

// The node at level L loses its entry at the stack position; an emptied
// node leaves its siblings and its parent, an emptied root becomes an empty
// root leaf of the given coding.
bool remove_entry(ORDERTAG* o, int L, const LEAFCODING& coding) {
  Interior p;
  if (!read_interior(o, o->stack[L].page, &p)) return false;
  const int pos = o->stack[L].position;
  if (pos < 0 || size_t(pos) >= p.entries.size()) {
    vcdx::report(2102);
    return false;
  }
  const bool wasLast = size_t(pos) == p.entries.size() - 1;
  p.entries.erase(p.entries.begin() + pos);
  if (!p.entries.empty()) {
    if (!write_interior(o, o->stack[L].page, p)) return false;
    o->stack[L].count = int16_t(p.entries.size());
    if (wasLast) {
      o->stack[L].position = int16_t(p.entries.size() - 1);
      return fix_up(o, L, p.entries.back().key.data(), p.entries.back().rec);
    }
    return true;
  }
  if (L == 0) {
    PAGECACHENODE* n = PAGEREAD(o->bag->file, o->stack[0].page, 1, o);
    if (!n) return false;
    LEAFENCODE(n->image, PAGE_ROOT, NO_SIBLING, NO_SIBLING, coding, o->keyLength, o->padByte, nullptr, nullptr, 0);
    o->stack[0].count = 0;
    return true;
  }
  if (!set_link(o, p.left, 8, p.right) || !set_link(o, p.right, 4, p.left)) return false;
  if (!remove_entry(o, L - 1, coding)) return false;
  PAGEFREE(o->bag, o->stack[L].page, o);
  return true;
}

}  // namespace

int TAGINSERTKEY(ORDERTAG* order, const unsigned char* key, uint32_t record) {
  OpGuard guard(order);
  TAGUNPOSITION(order);
  const int kl = order->keyLength;
  if (order->unique) {
    if (TAGDESCEND(order, key, kl, DESCEND_EXACT, order->root, record)) {
      TAGUNPOSITION(order);
      return 0;  // the key is there already
    }
  } else {
    TAGDESCEND(order, key, kl, DESCEND_INSERT, order->root, record);
  }
  // A descent or a leaf that fails (reported where it failed) leaves the
  // key out: the caller must know that the order lacks it.
  if (order->level < 0) return -1;
  const int lvl = order->level;
  LEAFVIEW& v = view(order);
  if (!v.valid) {
    TAGUNPOSITION(order);
    return -1;
  }
  const int count = v.count;
  const int p = std::clamp(order->stack[lvl].position - 1, 0, count);
  std::vector<unsigned char> keys(size_t(count + 1) * kl);
  std::vector<uint32_t> recs(size_t(count + 1));
  if (p > 0) std::memcpy(keys.data(), v.keys.data(), size_t(p) * kl);
  std::memcpy(keys.data() + size_t(p) * kl, key, size_t(kl));
  if (count > p) std::memcpy(keys.data() + size_t(p + 1) * kl, v.keys.data() + size_t(p) * kl, size_t(count - p) * kl);
  std::copy(v.recs.begin(), v.recs.begin() + p, recs.begin());
  recs[size_t(p)] = record;
  std::copy(v.recs.begin() + p, v.recs.end(), recs.begin() + p + 1);
  const bool stored = store_leaf(order, lvl, keys.data(), recs.data(), count + 1, v.coding, p, p == count);
  TAGUNPOSITION(order);
  return stored ? 0 : -1;
}

int TAGDELETEKEY(ORDERTAG* order) {
  OpGuard guard(order);
  if (order->level < 0 || order->currentRecord == 0) return 0;
  const int kl = order->keyLength;
  const uint32_t rec = order->currentRecord;
  std::vector<unsigned char> key(order->currentKey, order->currentKey + kl);
  // The path from the root to exactly this entry.
  TAGUNPOSITION(order);
  TAGDESCEND(order, key.data(), kl, DESCEND_INSERT, order->root, rec);
  if (order->level < 0) return 0;
  const int lvl = order->level;
  LEAFVIEW& v = view(order);
  const int p = order->stack[lvl].position - 1;
  if (!v.valid || p < 0 || p >= v.count || v.recs[size_t(p)] != rec ||
      KEYCOMPARE(order, v.keys.data() + size_t(p) * kl, key.data(), kl) != 0) {
    TAGUNPOSITION(order);
    return 0;
  }
  const int count = v.count;
  const LEAFCODING coding = v.coding;
  std::vector<unsigned char> keys(v.keys);
  std::vector<uint32_t> recs(v.recs);
  keys.erase(keys.begin() + long(p) * kl, keys.begin() + long(p + 1) * kl);
  recs.erase(recs.begin() + p);
  if (count > 1) {
    if (store_leaf(order, lvl, keys.data(), recs.data(), count - 1, coding, -1, p == count - 1) && p == count - 1) {
      std::vector<unsigned char> last(keys.end() - kl, keys.end());
      TAGUNPOSITION(order);
      TAGDESCEND(order, last.data(), kl, DESCEND_INSERT, order->root, recs.back());
      return 0;
    }
  } else if (lvl == 0) {
    forget_view(order);
    if (PAGECACHENODE* n = PAGEREAD(order->bag->file, order->stack[0].page, 1, order))
      LEAFENCODE(n->image, PAGE_ROOT, NO_SIBLING, NO_SIBLING, coding, kl, order->padByte, nullptr, nullptr, 0);
  } else {
    forget_view(order);
    const uint32_t page = order->stack[lvl].page;
    if (set_link(order, v.left, 8, v.right) && set_link(order, v.right, 4, v.left) &&
        remove_entry(order, lvl - 1, coding))
      PAGEFREE(order->bag, page, order);
  }
  TAGUNPOSITION(order);
  return 0;
}
