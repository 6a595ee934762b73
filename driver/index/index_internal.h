// What the index engine's own files share: checked page access, interior
// entries, the decoded current leaf and the operation guard.
#pragma once

#include <cstddef>
#include <cstdint>

#include "index.h"
#include "leaf.h"

namespace ixi {

extern ORDERBAG* g_bags;

// The order's decoded leaf no longer describes its page.
void forget_view(ORDERTAG* order);
// The node's decoded leaf, when it has one, goes.
void drop_decoded(PAGECACHENODE* n);
// Frees every node the order holds, in its cache list (not written) and
// in the page store.
void release_pages(ORDERTAG* order);

inline int interior_capacity(int keyLength) { return 500 / (keyLength + 8); }
inline bool is_leaf(const unsigned char* img) { return (img[0] & PAGE_LEAF) != 0; }
inline unsigned char* ientry(unsigned char* img, int i, int kl) { return img + INTERIOR_HEADER_SIZE + i * (kl + 8); }
inline const unsigned char* ientry(const unsigned char* img, int i, int kl) {
  return img + INTERIOR_HEADER_SIZE + i * (kl + 8);
}
inline uint32_t irecord(const unsigned char* img, int i, int kl) { return get32be(ientry(img, i, kl) + kl); }
inline uint32_t ichild(const unsigned char* img, int i, int kl) { return get32be(ientry(img, i, kl) + kl + 4); }

// Whether a bag of another work area, used exclusively, is open on the
// file at path: it would not see the file cut or extended under it.
bool held_exclusively_elsewhere(const WA* wa, const char* path);

// Writes the pages that bags of this program open on the file and used
// exclusively hold changed (an exclusive table writes some of them late),
// so that another bag opened on it reads the file as they have it.
void write_exclusive_pages(const FILEREC* file);

// The page store's byte budget (tests make it small; answers the one it
// replaces), and the bytes of the pages it holds, counted afresh.
size_t page_store_budget(size_t bytes);
size_t page_store_bytes();

// Whether offset names a whole page of the bag after its first header.
bool page_in_bag(const ORDERBAG* bag, uint32_t offset);
// A page of the order's tree, its header checked (an interior page: entry
// count 1..capacity; a leaf: decoded by the caller). Null after 2102.
PAGECACHENODE* tree_page(ORDERTAG* order, uint32_t offset, bool forWrite);
// Decodes the leaf at offset into the order's view; false after 2102.
bool load_view(ORDERTAG* order, uint32_t offset);
LEAFVIEW& view(ORDERTAG* order);
// Makes the view's entry pos (1-based) the current one.
void set_current(ORDERTAG* order, int pos);

// A header page and its expression page (h: 1024 bytes), zeros elsewhere.
void put_header(unsigned char* h, uint32_t root, uint32_t counter, int keyLength, uint8_t options, int descending,
                const char* keyText, const char* forText);

// Public operations nest; the outermost clears the pins it left.
struct OpGuard {
  ORDERTAG* order;
  explicit OpGuard(ORDERTAG* o) : order(o) { ++o->opDepth; }
  ~OpGuard() {
    if (--order->opDepth == 0) TAGUNPINPAGES(order);
  }
  OpGuard(const OpGuard&) = delete;
  OpGuard& operator=(const OpGuard&) = delete;
};

}  // namespace ixi
