// The structure validator: one walk over a whole order that checks what the
// engine relies on and answers the first fault with its page.
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "file.h"
#include "index.h"
#include "index_internal.h"
#include "leaf.h"

using namespace ixi;

namespace {

// Nothing in here is reset, so one Walk serves one validation. node() goes depth first and left to
// right, so the last key and the page lists carry over from leaf to leaf.
struct Walk {
  ORDERTAG* order;
  // Zero lifts the upper bound; record 0 is refused either way.
  uint32_t maxRecord;
  ORDERCHECK result{};
  std::set<uint32_t> seen;
  std::vector<std::vector<uint32_t>> levels;  // pages of each level, left to right
  std::vector<unsigned char> lastKey;
  uint32_t lastRec = 0;
  bool haveLast = false;
  int leafDepth = -1;

  // Keeps the first fault only, since later calls find ok already 0. The false it answers is
  // passed up by each caller and so unwinds the whole recursion.
  bool fault(uint32_t page, const char* what) {
    if (result.ok) {
      result.ok = 0;
      result.page = page;
      std::snprintf(result.what, sizeof result.what, "%s", what);
    }
    return false;
  }

  // The page as the engine sees it: the order's cached image, else the file.
  bool image(uint32_t page, unsigned char* out) {
    for (PAGECACHENODE* n = order->cache; n; n = n->next)
      if (n->offset == page) {
        std::memcpy(out, n->image, INDEX_PAGE_SIZE);
        return true;
      }
    FILEREC* f = order->bag->file;
    return FILESEEK(f, page, 0) == int64_t(page) && FILEREAD(f, out, INDEX_PAGE_SIZE) == INDEX_PAGE_SIZE;
  }

  // Keys in order: equal keys by ascending record, none twice in a unique order.
  bool in_order(uint32_t page, const unsigned char* key, uint32_t rec) {
    const int kl = order->keyLength;
    // The remembered entry may come from the leaf before, so order holds across page borders too.
    // Without uniqueness, key B of record 7 may be followed by B of record 9, but not by B of
    // record 7 or 5.
    if (haveLast) {
      const int c = KEYCOMPARE(order, lastKey.data(), key, kl);
      if (c > 0) return fault(page, "keys out of order");
      if (c == 0 && order->unique) return fault(page, "a key twice in a unique order");
      if (c == 0 && rec <= lastRec) return fault(page, "equal keys out of record order");
    }
    lastKey.assign(key, key + kl);
    lastRec = rec;
    haveLast = true;
    return true;
  }

  // sepKey and sepRec are the parent's entry for this page and must equal the last key and record
  // below it; the root has no parent and gets null.
  bool node(uint32_t page, int depth, const unsigned char* sepKey, uint32_t sepRec) {
    const int kl = order->keyLength;
    if (depth >= DESCENT_LEVELS) return fault(page, "tree deeper than the descent stack");
    if (!page_in_bag(order->bag, page)) return fault(page, "page offset outside the file or not a page");
    // A page with two parents or a link back to an ancestor ends here, before its content is read.
    if (!seen.insert(page).second) return fault(page, "page reached twice");
    unsigned char img[INDEX_PAGE_SIZE];
    if (!image(page, img)) return fault(page, "page cannot be read");
    const uint16_t attributes = get16(img);
    if (attributes > 3) return fault(page, "unknown page attributes");
    if (bool(attributes & PAGE_ROOT) != (depth == 0)) return fault(page, "root flag on the wrong page");
    if (int(levels.size()) <= depth) levels.resize(size_t(depth + 1));
    levels[size_t(depth)].push_back(page);
    const int count = get16(img + 2);
    if (is_leaf(img)) {
      if (leafDepth >= 0 && leafDepth != depth) return fault(page, "leaves at different depths");
      leafDepth = depth;
      LEAFVIEW v;
      const char* why = "leaf cannot be decoded";
      if (!LEAFDECODE(img, kl, order->padByte, &v, &why)) return fault(page, why);
      // An order without keys is a lone root leaf.
      if (count == 0 && depth > 0) return fault(page, "empty leaf below the root");
      for (int i = 0; i < v.count; ++i) {
        const uint32_t r = v.recs[size_t(i)];
        if (r == 0 || (maxRecord && r > maxRecord)) return fault(page, "record number outside the table");
        if (!in_order(page, v.keys.data() + size_t(i) * kl, r)) return false;
      }
      result.keys += uint32_t(v.count);
      if (sepKey && (v.count == 0 || v.recs.back() != sepRec ||
                     std::memcmp(v.keys.data() + size_t(v.count - 1) * kl, sepKey, size_t(kl)) != 0))
        return fault(page, "separator is not the last key of its child");
      return true;
    }
    if (count < 1 || count > interior_capacity(kl)) return fault(page, "interior entry count out of range");
    std::vector<unsigned char> copy(img, img + INDEX_PAGE_SIZE);
    for (int i = 0; i < count; ++i) {
      const unsigned char* e = ientry(copy.data(), i, kl);
      if (!node(ichild(copy.data(), i, kl), depth + 1, e, irecord(copy.data(), i, kl))) return false;
    }
    // Each child was already held to its own entry, so this comparison carries the rule up from
    // the leaves: a root entry has to match the last key of the rightmost leaf beneath it.
    if (sepKey && (irecord(copy.data(), count - 1, kl) != sepRec ||
                   std::memcmp(ientry(copy.data(), count - 1, kl), sepKey, size_t(kl)) != 0))
      return fault(page, "separator is not the last key of its child");
    return true;
  }

  // Needs complete lists, so it runs only after node() succeeded. In a level of A, B, C, page B
  // must link to A and C, while A's left and C's right are NO_SIBLING.
  bool siblings() {
    for (const auto& level : levels) {
      for (size_t i = 0; i < level.size(); ++i) {
        unsigned char img[INDEX_PAGE_SIZE];
        if (!image(level[i], img)) return fault(level[i], "page cannot be read");
        const uint32_t left = get32(img + 4), right = get32(img + 8);
        if (left != (i == 0 ? NO_SIBLING : level[i - 1])) return fault(level[i], "left sibling link wrong");
        if (right != (i + 1 == level.size() ? NO_SIBLING : level[i + 1]))
          return fault(level[i], "right sibling link wrong");
      }
    }
    return true;
  }
};

}  // namespace

ORDERCHECK ORDERVALIDATE(ORDERTAG* order, uint32_t maxRecord) {
  Walk w;
  w.order = order;
  w.maxRecord = maxRecord;
  // Must be set before the walk, as fault() records nothing while ok is 0.
  w.result.ok = 1;
  if (w.node(order->root, 0, nullptr, 0)) w.siblings();
  // After a fault this counts only the levels reached so far.
  w.result.depth = int(w.levels.size());
  return w.result;
}
