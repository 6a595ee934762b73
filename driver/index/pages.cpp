// The per-order page cache, page allocation from the bag's free list or the
// end of the file, and the bag header protocol: header lock, change counter
// compared on every access by a shared table and raised after a change.
#include <algorithm>
#include <cstring>
#include <vector>

#include "zbe/dbfarea.h"
#include "file.h"
#include "index.h"
#include "index_internal.h"
#include "leaf.h"
#include "lock.h"
#include "nav.h"
#include "services.h"
#include "zbe/errors.h"

// The order's nodes by page offset, those of its cache list and those of
// the page store: open addressing over a power-of-two table.
struct PAGEINDEX {
  struct Slot {
    uint32_t offset;
    PAGECACHENODE* node;  // null: empty
  };
  std::vector<Slot> slots;
  size_t used = 0;
};

namespace {

// Clean pages the cache lists let go, kept for all orders of the process
// up to a byte budget and given up oldest first: a page read again comes
// from here instead of the file. Each page is still in at most one place
// per order (its list or the store), and a kept page equals the file, as
// only clean nodes are kept and every way a page of the file changes under
// an order drops what the order keeps of it.
constexpr size_t PAGE_STORE_BYTES = size_t(128) << 20;
size_t g_storeBudget = PAGE_STORE_BYTES;

struct PageStore {
  PAGECACHENODE* newest = nullptr;
  PAGECACHENODE* oldest = nullptr;
  size_t bytes = 0;
};
PageStore g_store;

// Two opens of one file (one open record, or the same device and inode).
bool same_file(const FILEREC* a, const FILEREC* b) {
  return a && b && (a == b || (a->device == b->device && a->inode == b->inode));
}

size_t home_slot(const PAGEINDEX& x, uint32_t offset) {
  return size_t((offset / INDEX_PAGE_SIZE) * 2654435761u) & (x.slots.size() - 1);
}

PAGECACHENODE* index_find(const ORDERTAG* order, uint32_t offset) {
  const PAGEINDEX* x = order->pageIndex;
  if (!x || x->used == 0) return nullptr;
  const size_t mask = x->slots.size() - 1;
  for (size_t i = home_slot(*x, offset);; i = (i + 1) & mask) {
    const PAGEINDEX::Slot& s = x->slots[i];
    if (!s.node) return nullptr;
    if (s.offset == offset) return s.node;
  }
}

void index_place(PAGEINDEX& x, PAGECACHENODE* n) {
  const size_t mask = x.slots.size() - 1;
  size_t i = home_slot(x, n->offset);
  while (x.slots[i].node) i = (i + 1) & mask;
  x.slots[i] = {n->offset, n};
}

void index_add(ORDERTAG* order, PAGECACHENODE* n) {
  if (!order->pageIndex) order->pageIndex = new PAGEINDEX;
  PAGEINDEX& x = *order->pageIndex;
  if ((x.used + 1) * 4 > x.slots.size() * 3) {
    std::vector<PAGEINDEX::Slot> old(std::max<size_t>(64, x.slots.size() * 2));
    old.swap(x.slots);
    for (const PAGEINDEX::Slot& s : old)
      if (s.node) index_place(x, s.node);
  }
  index_place(x, n);
  ++x.used;
}

void index_remove(ORDERTAG* order, const PAGECACHENODE* n) {
  PAGEINDEX* x = order->pageIndex;
  if (!x || x->used == 0) return;
  const size_t mask = x->slots.size() - 1;
  size_t i = home_slot(*x, n->offset);
  while (x->slots[i].node != n) {
    if (!x->slots[i].node) return;
    i = (i + 1) & mask;
  }
  // Backward shift: later entries of the run move into the gap when their
  // home lies at or before it.
  for (size_t j = (i + 1) & mask; x->slots[j].node; j = (j + 1) & mask) {
    const size_t k = home_slot(*x, x->slots[j].offset);
    const bool between = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (!between) {
      x->slots[i] = x->slots[j];
      i = j;
    }
  }
  x->slots[i] = {0, nullptr};
  --x->used;
}

size_t node_bytes(const PAGECACHENODE* n) {
  size_t b = sizeof(PAGECACHENODE);
  if (const LEAFVIEW* v = n->decoded) b += sizeof(LEAFVIEW) + v->keys.capacity() + v->recs.capacity() * sizeof(uint32_t);
  return b;
}

// Out of the recency chain (the bytes it was counted with go too).
void unchain(PAGECACHENODE* n) {
  if (n->older) n->older->newer = n->newer;
  else g_store.oldest = n->newer;
  if (n->newer) n->newer->older = n->older;
  else g_store.newest = n->older;
  n->older = n->newer = nullptr;
  n->chained = 0;
  g_store.bytes -= n->chainedBytes;
}

void free_node(PAGECACHENODE* n) {
  if (n->chained) unchain(n);
  delete n->decoded;
  vcdx::mem_free(n);
}

void pin(ORDERTAG* order, PAGECACHENODE* n) {
  if (!n->pinned) {
    n->pinned = 1;
    constexpr int slots = int(sizeof order->pinnedNodes / sizeof order->pinnedNodes[0]);
    if (order->pinnedCount >= 0 && order->pinnedCount < slots) order->pinnedNodes[order->pinnedCount++] = n;
    else order->pinnedCount = -1;
  }
  order->pinsHeld = 1;
}

// A node kept, or out of the list, given up entirely.
void forget_node(ORDERTAG* order, PAGECACHENODE* n) {
  index_remove(order, n);
  for (int i = order->pinnedCount - 1; i >= 0; --i)
    if (order->pinnedNodes[i] == n) order->pinnedNodes[i] = order->pinnedNodes[--order->pinnedCount];
  free_node(n);
}

// The list lets the node go. The recency chain holds it from the first
// time it was let go: a node taken back into a list keeps its place (a hit
// touches no other node), and one that is in a list again when its turn to
// go comes only leaves the chain, to join it anew when let go again.
void store_keep(ORDERTAG* order, PAGECACHENODE* n) {
  n->kept = 1;
  n->keptBy = order;
  n->prev = n->next = nullptr;
  if (!n->chained) {
    n->chained = 1;
    n->chainedBytes = uint32_t(node_bytes(n));
    n->older = g_store.newest;
    n->newer = nullptr;
    if (g_store.newest) g_store.newest->newer = n;
    else g_store.oldest = n;
    g_store.newest = n;
    g_store.bytes += n->chainedBytes;
  } else {
    // Decoded (or no longer) since it was counted: counted as it is now.
    const uint32_t now = uint32_t(node_bytes(n));
    g_store.bytes = g_store.bytes - n->chainedBytes + now;
    n->chainedBytes = now;
  }
  while (g_store.bytes > g_storeBudget && g_store.oldest && g_store.oldest != n) {
    PAGECACHENODE* victim = g_store.oldest;
    if (victim->kept) forget_node(victim->keptBy, victim);
    else unchain(victim);
  }
}

// Everything the order keeps in the store.
void store_drop_order(ORDERTAG* order) {
  PAGEINDEX* x = order->pageIndex;
  if (!x || x->used == 0) return;
  std::vector<PAGECACHENODE*> kept;
  for (const PAGEINDEX::Slot& s : x->slots)
    if (s.node && s.node->kept) kept.push_back(s.node);
  for (PAGECACHENODE* n : kept) forget_node(order, n);
}

PAGECACHENODE* new_node() {
  auto* n = static_cast<PAGECACHENODE*>(vcdx::mem_alloc(sizeof(PAGECACHENODE)));
  if (n) {
    n->prev = n->next = n->older = n->newer = nullptr;
    n->decoded = nullptr;
    n->kept = n->chained = 0;
    n->chainedBytes = 0;
    n->keptBy = nullptr;
  }
  return n;
}

bool read_image(FILEREC* file, uint32_t offset, unsigned char* image) {
  return FILESEEK(file, offset, 0) == int64_t(offset) && FILEREAD(file, image, INDEX_PAGE_SIZE) == INDEX_PAGE_SIZE;
}

bool on_descent_path(const ORDERTAG* order, uint32_t offset) {
  for (int i = 0; i <= order->level && i < DESCENT_LEVELS; ++i)
    if (order->stack[i].page == offset) return true;
  return false;
}

void unlink_node(ORDERTAG* order, PAGECACHENODE* n) {
  if (n->prev) n->prev->next = n->next;
  else order->cache = n->next;
  if (n->next) n->next->prev = n->prev;
  else order->cacheTail = n->prev;
  n->prev = n->next = nullptr;
  --order->cacheNodes;
}

bool needs_lock(const ORDERBAG* bag) {
  const DBFAREA* d = bag->workArea ? bag->workArea->dbf : nullptr;
  return ORDERBAGSHARED(bag) && d && d->tableFile && d->tableFile->cacheKind == CACHE_DIRECT;
}

// Joins a node (already in the order's index) to the cache list. The list
// keeps its own rules: under 40 nodes at the tail; from then on trimming
// walks from the tail, writes idle dirty nodes, lets two idle clean ones
// (never the head or a page of the descent path) go to the page store, and
// the node takes the place where it stopped.
void link_node(ORDERTAG* order, PAGECACHENODE* node) {
  node->prev = node->next = nullptr;
  PAGECACHENODE* head = order->cache;
  if (!head) {
    order->cache = order->cacheTail = node;
    order->cacheNodes = 1;
    return;
  }
  PAGECACHENODE* tail = order->cacheTail ? order->cacheTail : head;
  PAGECACHENODE* after = tail;
  if (order->cacheNodes >= CACHE_TARGET_NODES) {
    after = head;
    int freed = 0;
    for (PAGECACHENODE* n = tail; n && n != head;) {
      PAGECACHENODE* prev = n->prev;
      if (!n->pinned) {
        if (n->dirty) PAGEWRITE(order->bag->file, n);
        if (!n->dirty && !on_descent_path(order, n->offset)) {
          unlink_node(order, n);
          store_keep(order, n);
          if (++freed == 2) {
            after = prev;
            break;
          }
        }
      }
      n = prev;
    }
  }
  node->prev = after;
  node->next = after->next;
  if (after->next) after->next->prev = node;
  after->next = node;
  if (!node->next) order->cacheTail = node;
  ++order->cacheNodes;
}

}  // namespace

namespace ixi {
ORDERBAG* g_bags = nullptr;

void forget_view(ORDERTAG* order) {
  if (order->view) order->view->valid = false;
}

void drop_decoded(PAGECACHENODE* n) {
  if (!n->decoded) return;
  delete n->decoded;
  n->decoded = nullptr;
}

void release_pages(ORDERTAG* order) {
  store_drop_order(order);
  while (PAGECACHENODE* n = order->cache) {
    order->cache = n->next;
    free_node(n);
  }
  order->cacheTail = nullptr;
  order->cacheNodes = 0;
  order->pinnedCount = 0;
  order->pinsHeld = 0;
  delete order->pageIndex;
  order->pageIndex = nullptr;
}

bool held_exclusively_elsewhere(const WA* wa, const char* path) {
  for (const ORDERBAG* b = g_bags; b; b = b->nextBag)
    if (b->workArea != wa && !ORDERBAGSHARED(b) && FILESAMENAME(b->path, path)) return true;
  return false;
}

void write_exclusive_pages(const FILEREC* file) {
  for (ORDERBAG* b = g_bags; b; b = b->nextBag)
    if (!ORDERBAGSHARED(b) && same_file(b->file, file))
      for (ORDERTAG* o = b->orders; o; o = o->nextInBag) TAGFLUSHPAGES(o, 0);
}

size_t page_store_budget(size_t bytes) {
  const size_t old = g_storeBudget;
  g_storeBudget = bytes;
  return old;
}

size_t page_store_bytes() {
  size_t b = 0;
  for (const PAGECACHENODE* n = g_store.oldest; n; n = n->newer)
    if (n->kept) b += node_bytes(n);
  return b;
}

bool page_in_bag(const ORDERBAG* bag, uint32_t offset) {
  return offset % INDEX_PAGE_SIZE == 0 && offset >= INDEX_PAGE_SIZE &&
         uint64_t(offset) + INDEX_PAGE_SIZE <= bag->endOfFile;
}
}  // namespace ixi

using ixi::page_in_bag;

PAGECACHENODE* PAGEREAD(FILEREC* file, uint32_t offset, int forWrite, ORDERTAG* order) {
  if (order) {
    if (PAGECACHENODE* n = index_find(order, offset)) {
      // The caller searches the page next: its lines are fetched together
      // rather than one miss after another.
      for (int line = 0; line < int(sizeof *n); line += 64) __builtin_prefetch(reinterpret_cast<const char*>(n) + line);
      if (n->kept) {
        // Back from the store: the list takes it as if it had been read.
        n->kept = 0;
        n->dirty = 0;
        link_node(order, n);
      }
      if (forWrite) {
        n->dirty = 1;
        ixi::drop_decoded(n);  // the caller is about to change the image
      }
      pin(order, n);
      return n;
    }
    if (!page_in_bag(order->bag, offset)) {
      vcdx::report(2102);
      return nullptr;
    }
  }
  PAGECACHENODE* n = new_node();
  if (!n) return nullptr;
  if (!read_image(file, offset, n->image)) {
    vcdx::mem_free(n);
    vcdx::report(2102);
    return nullptr;
  }
  n->dirty = forWrite ? 1 : 0;
  n->offset = offset;
  if (!order) {
    n->pinned = 1;
    return n;
  }
  pin(order, n);
  CACHELINK(order, n);
  return n;
}

PAGECACHENODE* PAGENEW(FILEREC* file, uint32_t offset, ORDERTAG* order) {
  if (PAGECACHENODE* n = index_find(order, offset)) {
    if (n->kept) {
      n->kept = 0;
      link_node(order, n);
    }
    ixi::drop_decoded(n);
    std::memset(n->image, 0, sizeof n->image);
    n->dirty = 1;
    pin(order, n);
    return n;
  }
  PAGECACHENODE* n = new_node();
  if (!n) return nullptr;
  n->offset = offset;
  if (!PAGEWRITE(file, n)) {
    vcdx::mem_free(n);
    return nullptr;
  }
  n->dirty = 1;
  pin(order, n);
  CACHELINK(order, n);
  return n;
}

int PAGEWRITE(FILEREC* file, PAGECACHENODE* node) {
  if (FILESEEK(file, node->offset, 0) != int64_t(node->offset) ||
      FILEWRITE(file, node->image, INDEX_PAGE_SIZE) != INDEX_PAGE_SIZE) {
    vcdx::report(zbe::E_FILE_WRITE);
    return 0;
  }
  node->dirty = 0;
  return 1;
}

void CACHELINK(ORDERTAG* order, PAGECACHENODE* node) {
  if (!index_find(order, node->offset)) index_add(order, node);
  link_node(order, node);
}

int TAGFLUSHPAGES(ORDERTAG* order, int release) {
  if (!release) {
    for (PAGECACHENODE* n = order->cache; n; n = n->next)
      if (n->dirty && !PAGEWRITE(order->bag->file, n)) return 0;
    return 1;
  }
  ixi::forget_view(order);
  store_drop_order(order);
  while (PAGECACHENODE* n = order->cache) {
    if (n->dirty && !PAGEWRITE(order->bag->file, n)) return 0;  // the list now begins at the failed node
    unlink_node(order, n);
    forget_node(order, n);
  }
  return 1;
}

namespace {

// A page taken from the free list changes hands: another order of the bag
// that freed it (or held it before) keeps no image of it, so that when the
// page comes back to that order it is read as the file has it, its free
// link included.
void forget_elsewhere(ORDERBAG* bag, uint32_t offset, const ORDERTAG* taker) {
  for (ORDERTAG* o = bag->orders; o; o = o->nextInBag) {
    if (o == taker) continue;
    if (o->view && o->view->page == offset) ixi::forget_view(o);
    PAGECACHENODE* n = index_find(o, offset);
    if (!n || n->pinned) continue;
    if (!n->kept) unlink_node(o, n);  // a free page's image there is nobody's to write
    forget_node(o, n);
  }
}

}  // namespace

PAGECACHENODE* PAGEALLOC(ORDERBAG* bag, uint32_t* offset, ORDERTAG* order) {
  const uint32_t head = bag->freeHead;
  if (head != 0 && head != NO_SIBLING) {
    forget_elsewhere(bag, head, order);
    if (PAGECACHENODE* n = PAGEREAD(bag->file, head, 1, order)) {
      uint32_t next = get32(n->image + 4);
      // The link was written by this program, but the page lies in a file
      // others may write: a link that names no page ends the list.
      if (next != 0 && next != NO_SIBLING && !page_in_bag(bag, next)) next = 0;
      bag->freeHead = next;
      std::memset(n->image, 0, sizeof n->image);
      n->dirty = 1;
      bag->headerChanged = 1;
      *offset = head;
      return n;
    }
    bag->freeHead = 0;
    bag->headerChanged = 1;
  }
  const uint32_t at = bag->endOfFile;
  if (uint64_t(at) + INDEX_PAGE_SIZE > BAG_HEADER_LOCK) {
    vcdx::report(zbe::E_FILE_WRITE);  // the lock byte bounds the file
    return nullptr;
  }
  PAGECACHENODE* n = PAGENEW(bag->file, at, order);
  if (!n) return nullptr;
  bag->endOfFile = at + INDEX_PAGE_SIZE;
  *offset = at;
  return n;
}

void PAGEFREE(ORDERBAG* bag, uint32_t offset, ORDERTAG* order) {
  PAGECACHENODE* n = PAGEREAD(bag->file, offset, 1, order);
  if (!n) return;
  put32(n->image + 4, bag->freeHead);
  PAGEWRITE(bag->file, n);
  n->dirty = 0;
  n->pinned = 0;
  bag->freeHead = offset;
  bag->headerChanged = 1;
}

void TAGUNPINPAGES(ORDERTAG* order) {
  if (!order->pinsHeld) return;
  order->pinsHeld = 0;
  if (order->pinnedCount >= 0) {
    for (int i = 0; i < order->pinnedCount; ++i) order->pinnedNodes[i]->pinned = 0;
  } else {
    for (PAGECACHENODE* n = order->cache; n; n = n->next) n->pinned = 0;
  }
  order->pinnedCount = 0;
}

int TAGCACHECOUNT(const ORDERTAG* order) {
  int c = 0;
  for (const PAGECACHENODE* n = order->cache; n; n = n->next) ++c;
  return c;
}

bool ORDERBAGSHARED(const ORDERBAG* bag) {
  // The mode the table had when the bag was opened: the table's shared flag
  // is cleared for the time of a turbo skip or seek, and a bag that stopped
  // taking its header lock then would read pages another program changes.
  return bag->shared != 0;
}

bool BAGREADCOUNTER(ORDERBAG* bag, uint32_t* counter) {
  unsigned char b[4];
  if (FILESEEK(bag->file, 8, 0) != 8 || FILEREAD(bag->file, b, 4) != 4) {
    vcdx::report(2101, bag->path ? bag->path : "");
    return false;
  }
  *counter = get32be(b);
  return true;
}

namespace {

// Another program changed the bag: every page this program holds of it is
// stale. Pages in use by the operation under way are read again in place
// (their nodes stay valid), all others are dropped.
void drop_bag_pages(ORDERBAG* bag) {
  for (ORDERTAG* o = bag->orders; o; o = o->nextInBag) {
    ixi::forget_view(o);
    store_drop_order(o);
    for (PAGECACHENODE* n = o->cache; n;) {
      PAGECACHENODE* next = n->next;
      if (n->pinned) {
        if (!read_image(bag->file, n->offset, n->image)) std::memset(n->image, 0, sizeof n->image);
        n->dirty = 0;
        ixi::drop_decoded(n);
      } else {
        if (n->dirty) PAGEWRITE(bag->file, n);
        unlink_node(o, n);
        forget_node(o, n);
      }
      n = next;
    }
    o->level = -1;
    o->currentRecord = 0;
  }
}

// The bag was changed elsewhere (counter now): positions, end of file,
// free list and pages as the file has them.
void take_change(ORDERBAG* bag, uint32_t counter) {
  if (bag->workArea && bag->workArea->dbf) RESETNAVSTATE(bag->workArea);
  bag->counterSeen = bag->changeCounter = counter;
  const int64_t size = FILESIZE(bag->file);
  bag->endOfFile = size > 0 ? uint32_t(size - size % INDEX_PAGE_SIZE) : 0;
  // Pages this program freed may now be in the other program's tree.
  bag->freeHead = 0;
  drop_bag_pages(bag);
  // A rebuild elsewhere moves an order's root: the order follows its header.
  for (ORDERTAG* o = bag->orders; o; o = o->nextInBag) {
    unsigned char b[4];
    if (FILESEEK(bag->file, o->headerOffset, 0) == int64_t(o->headerOffset) && FILEREAD(bag->file, b, 4) == 4 &&
        page_in_bag(bag, get32(b)))
      o->root = get32(b);
  }
  // An unchanged record is read again at its next use; a pending edit is
  // kept, or the fields already replaced would be lost at the re-read.
  if (bag->workArea && bag->workArea->dbf && !bag->workArea->dbf->changed) bag->workArea->dbf->bufferValid = 0;
}

// The other bags of this program on the bag's file that are used
// exclusively (a table opened exclusively in two work areas of a task).
// They never read the counter, so a change made through one of them is
// taken by the others as it is published.
bool exclusive_twin(const ORDERBAG* bag, const ORDERBAG* other) {
  return other != bag && !ORDERBAGSHARED(other) && same_file(other->file, bag->file);
}

bool has_exclusive_twins(const ORDERBAG* bag) {
  if (ORDERBAGSHARED(bag)) return false;
  for (const ORDERBAG* b = ixi::g_bags; b; b = b->nextBag)
    if (exclusive_twin(bag, b)) return true;
  return false;
}

void release_lock(ORDERBAG* bag) {
  if (bag->lockState == BAGLOCK_READ || bag->lockState == BAGLOCK_WRITE)
    UNLOCKREGIONFOR(bag->file, BAG_HEADER_LOCK, 1, bag);
  bag->lockState = BAGLOCK_NONE;
}

}  // namespace

int ORDERHEADERREFRESH(ORDERTAG* order, int forWrite) {
  ORDERBAG* bag = order->bag;
  if (bag->lockState != BAGLOCK_NONE) {
    if (!(forWrite && bag->lockState == BAGLOCK_READ)) return 0;
    release_lock(bag);
  }
  if (!ORDERBAGSHARED(bag)) {
    bag->lockState = BAGLOCK_UNLOCKED;  // nobody else writes the bag of an exclusive table
    return 0;
  }
  const bool lock = needs_lock(bag);
  if (lock) {
    _TASKINFO_* t = vcdx::task();
    const int16_t timeout = t ? t->lockTimeout : 1;
    if (t && timeout == 0) t->lockTimeout = 1;
    WA* wa = bag->workArea;
    const int16_t engineLock = wa ? wa->lockInProgress : 0;
    if (wa) wa->lockInProgress = 0;  // the wait may ask the user
    const int r = LOCKREGIONRETRYFOR(bag->file, BAG_HEADER_LOCK, 1, bag);
    if (wa) wa->lockInProgress = engineLock;
    if (t) t->lockTimeout = timeout;
    if (r != 0) return r;
  }
  uint32_t counter;
  if (!BAGREADCOUNTER(bag, &counter)) {
    if (lock) UNLOCKREGIONFOR(bag->file, BAG_HEADER_LOCK, 1, bag);
    return -1;
  }
  if (counter != bag->counterSeen) take_change(bag, counter);
  bag->lockState = !lock ? BAGLOCK_UNLOCKED : forWrite ? BAGLOCK_WRITE : BAGLOCK_READ;
  return 0;
}

namespace {

// Writes the order's pages and the raised counter; false after 2500.
bool publish(ORDERTAG* order) {
  ORDERBAG* bag = order->bag;
  // With a twin every order's pages reach the file now: an exclusive table
  // leaves its other orders' pages unwritten, which the twin would not see.
  const bool twins = has_exclusive_twins(bag);
  if (twins) {
    for (ORDERTAG* o = bag->orders; o; o = o->nextInBag)
      if (!TAGFLUSHPAGES(o, 0)) return false;
  } else if (!TAGFLUSHPAGES(order, 0)) {
    return false;
  }
  const uint32_t next = bag->changeCounter + 1;
  unsigned char b[4];
  put32be(b, next);
  if (FILESEEK(bag->file, 8, 0) != 8 || FILEWRITE(bag->file, b, 4) != 4) {
    vcdx::report(zbe::E_FILE_WRITE);
    return false;
  }
  bag->changeCounter = bag->counterSeen = next;
  if (twins)
    for (ORDERBAG* other = ixi::g_bags; other; other = other->nextBag)
      if (exclusive_twin(bag, other)) take_change(other, next);
  return true;
}

}  // namespace

int ORDERHEADERFLUSH(ORDERTAG* order, int written) {
  int result = 0;
  if (!order) {
    // Every bag of the current work area: all its orders are written and
    // counted before its lock goes, so no counter is written unlocked.
    WA* wa = vcdx::current_workarea();
    for (ORDERBAG* bag = ORDERBAGFIRST(wa); bag; bag = ORDERBAGNEXT(bag)) {
      if (written)
        for (ORDERTAG* o = bag->orders; o; o = o->nextInBag)
          if (!publish(o)) result = -1;
      release_lock(bag);
    }
    return result;
  }
  if (written && !publish(order)) result = -1;
  release_lock(order->bag);
  return result;
}
