/*
 * Converts between a packed leaf page and plain lists of full-length keys and record numbers.
 * Descriptors grow up from the header and key bytes grow down from the page end, with the free
 * space between them. A writer takes a layout from LEAFINITIALCODING or a decoded leaf, passes it
 * through LEAFWIDENFOR for its highest record number, and then calls LEAFENCODE. Measuring and
 * encoding share stored_bytes, so the size found for a split is the size written. LEAFDECODE
 * checks the layout and every count before using them to address memory.
 */
#include "leaf.h"

#include <algorithm>
#include <cstring>

#include "index.h"

namespace {

// 32 is handled apart because shifting a 32-bit value by its full width is undefined.
uint32_t mask_of(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << bits) - 1; }

uint64_t read_descriptor(const unsigned char* p, int size) {
  uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void write_descriptor(unsigned char* p, int size, uint64_t v) {
  for (int i = 0; i < size; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Record fields of whole-byte layouts cannot always stop at 32 bits (count
// bits of 3+3 or 7+7 leave them at 26 or 34): the bits past 32 go to the
// two counts, whose masks the leaf states, so the layout stays readable.
bool fit_record_bits(int rec, int size, LEAFCODING* c) {
  int dup = c->dupBits, trail = c->trailBits;
  if (rec > 32) {
    // For 34+7+7 bits in 6 bytes, the record field drops to 32 and the counts share 16, giving
    // 8+8. The total stays 48, so the entry size still holds.
    const int counts = dup + trail + rec - 32;
    rec = 32;
    dup = (counts + 1) / 2;
    trail = counts - dup;
    // dup is never the smaller half, so this one test covers both counts. On failure the caller's
    // layout is unchanged.
    if (dup > 8) return false;
  }
  c->recBits = uint8_t(rec);
  c->dupBits = uint8_t(dup);
  c->trailBits = uint8_t(trail);
  c->entrySize = uint8_t(size);
  return true;
}

}  // namespace

int BITSFOR(uint32_t v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

LEAFCODING LEAFINITIALCODING(int keyLength, uint32_t recordCount) {
  LEAFCODING c{};
  c.dupBits = c.trailBits = uint8_t(BITSFOR(uint32_t(keyLength)));
  // Key length 10 and 1000 records: the counts take 4 bits each, the record field starts at 12,
  // and 20 bits are raised to 24, leaving 16 record bits in a 3-byte entry.
  int rec = std::max(12, BITSFOR(recordCount));
  while ((rec + c.dupBits + c.trailBits) % 8) ++rec;
  fit_record_bits(rec, (rec + c.dupBits + c.trailBits) / 8, &c);
  return c;
}

bool LEAFWIDENFOR(LEAFCODING* c, uint32_t record) {
  const int need = BITSFOR(record);
  int rec = c->recBits, size = c->entrySize;
  // Whole bytes are added so that the counts keep their widths: a 16+4+4 layout given record
  // 70000, which needs 17 bits, becomes 24+4+4 in 4 bytes.
  while (rec < need) {
    rec += 8;
    ++size;
  }
  return fit_record_bits(rec, size, c);
}

bool LEAFCODINGSOUND(const LEAFCODING& c, int keyLength) {
  if (c.recBits < 1 || c.recBits > 32 || c.dupBits > 8 || c.trailBits > 8) return false;
  // These limits keep a descriptor within 6 bytes, so it fits the 64-bit value used to read and
  // write it.
  if (c.entrySize < 1 || c.entrySize * 8 != c.recBits + c.dupBits + c.trailBits) return false;
  return keyLength >= 1 && keyLength <= MAX_KEY_LENGTH;
}

bool LEAFDECODE(const unsigned char* page, int keyLength, uint8_t pad, LEAFVIEW* out, const char** why) {
  auto fail = [&](const char* w) {
    if (why) *why = w;
    out->valid = false;
    return false;
  };
  // Fields are filled in as the checks proceed, so after a failure the view can mix old and new
  // content; only valid tells whether it may be used.
  out->attributes = get16(page);
  if (!(out->attributes & PAGE_LEAF) || out->attributes > 3) return fail("not a leaf page");
  const int count = get16(page + 2);
  out->left = get32(page + 4);
  out->right = get32(page + 8);
  const int freeBytes = get16(page + 12);
  const uint32_t recMask = get32(page + 14);
  LEAFCODING c{page[20], page[21], page[22], page[23]};
  if (!LEAFCODINGSOUND(c, keyLength)) return fail("leaf bit layout unsound");
  if (recMask != mask_of(c.recBits) || page[18] != mask_of(c.dupBits) || page[19] != mask_of(c.trailBits))
    return fail("leaf masks disagree with their bit counts");
  // Must come before the lists are sized and the loop runs: it keeps all descriptors inside the
  // page.
  if (count * c.entrySize > LEAF_KEY_AREA) return fail("leaf entry count too large");
  out->coding = c;
  out->count = count;
  out->keys.resize(size_t(count) * keyLength);
  out->recs.resize(size_t(count));
  const int lowest = LEAF_HEADER_SIZE + count * c.entrySize;
  int cursor = INDEX_PAGE_SIZE;
  const uint32_t dupMask = mask_of(c.dupBits), trailMask = mask_of(c.trailBits);
  for (int i = 0; i < count; ++i) {
    uint64_t v = read_descriptor(page + LEAF_HEADER_SIZE + i * c.entrySize, c.entrySize);
    const uint32_t rec = uint32_t(v & recMask);
    const int dup = int((v >> c.recBits) & dupMask);
    const int trail = int((v >> (c.recBits + c.dupBits)) & trailMask);
    // The first entry has no predecessor, and copying a prefix for it would read before the key
    // list.
    if (i == 0 && dup != 0) return fail("first leaf entry has a duplicate count");
    // Without this check stored could be negative, which would move the cursor up and turn into a
    // huge copy size.
    if (dup + trail > keyLength) return fail("leaf entry counts exceed the key length");
    const int stored = keyLength - dup - trail;
    cursor -= stored;
    if (cursor < lowest) return fail("leaf keys overlap the descriptors");
    unsigned char* k = out->keys.data() + size_t(i) * keyLength;
    // The prefix comes from the previous key already rebuilt in full, so entries can only be
    // decoded in order from the first.
    if (dup) std::memcpy(k, k - keyLength, size_t(dup));
    std::memcpy(k + dup, page + cursor, size_t(stored));
    std::memset(k + dup + stored, pad, size_t(trail));
    out->recs[size_t(i)] = rec;
  }
  if (freeBytes != cursor - lowest) return fail("leaf free count is not exact");
  out->valid = true;
  return true;
}

void LEAFENTRYCOUNTS(const unsigned char* prev, const unsigned char* key, int keyLength, uint8_t pad, int* dup,
                     int* trail) {
  // Pad bytes are counted first and the prefix stops where they begin, so the two counts never
  // overlap. With key length 10 and blank padding, SMITH after SMALL has trail 5 and dup 2,
  // leaving ITH to store; a key of pad bytes alone stores nothing.
  int t = 0;
  while (t < keyLength && key[keyLength - 1 - t] == pad) ++t;
  int d = 0;
  if (prev) {
    while (d < keyLength - t && prev[d] == key[d]) ++d;
  }
  *dup = d;
  *trail = t;
}

namespace {
// Counts clipped to what the layout's fields can hold.
int stored_bytes(const LEAFCODING& c, const unsigned char* prev, const unsigned char* key, int keyLength, uint8_t pad,
                 int* dupOut = nullptr, int* trailOut = nullptr) {
  int dup, trail;
  LEAFENTRYCOUNTS(prev, key, keyLength, pad, &dup, &trail);
  // Whatever a narrow field cannot count is stored as ordinary key bytes: 9 shared bytes under a
  // 3-bit field become dup 7, with 2 more bytes stored.
  dup = std::min<int>(dup, int(mask_of(c.dupBits)));
  trail = std::min<int>(trail, int(mask_of(c.trailBits)));
  if (dupOut) *dupOut = dup;
  if (trailOut) *trailOut = trail;
  return keyLength - dup - trail;
}
}  // namespace

int LEAFUSEDBYTES(const LEAFCODING& c, const unsigned char* keys, int from, int to, int keyLength, uint8_t pad) {
  int used = 0;
  for (int i = from; i < to; ++i) {
    const unsigned char* k = keys + size_t(i) * keyLength;
    // The entry at from is measured without a predecessor, so sizes of adjoining ranges do not
    // simply add up. With 3-byte entries, SMALL and SMITH together take 8 + 6 = 14 bytes, but
    // SMITH alone takes 8.
    used += c.entrySize + stored_bytes(c, i == from ? nullptr : k - keyLength, k, keyLength, pad);
  }
  return used;
}

bool LEAFENCODE(unsigned char* page, uint16_t attributes, uint32_t left, uint32_t right, const LEAFCODING& c,
                int keyLength, uint8_t pad, const unsigned char* keys, const uint32_t* recs, int count) {
  const int used = LEAFUSEDBYTES(c, keys, 0, count, keyLength, pad);
  // This and the record check precede the first write, so a false answer leaves the page as it
  // was.
  if (used >= LEAF_KEY_AREA) return false;
  const uint32_t recMask = mask_of(c.recBits);
  for (int i = 0; i < count; ++i)
    if (recs[i] > recMask) return false;
  // keys and recs must not point into page, since its old content is gone from here on.
  std::memset(page, 0, INDEX_PAGE_SIZE);
  put16(page, attributes | PAGE_LEAF);
  put16(page + 2, uint32_t(count));
  put32(page + 4, left);
  put32(page + 8, right);
  put16(page + 12, uint32_t(LEAF_KEY_AREA - used));
  put32(page + 14, recMask);
  page[18] = uint8_t(mask_of(c.dupBits));
  page[19] = uint8_t(mask_of(c.trailBits));
  page[20] = c.recBits;
  page[21] = c.dupBits;
  page[22] = c.trailBits;
  page[23] = c.entrySize;
  int cursor = INDEX_PAGE_SIZE;
  for (int i = 0; i < count; ++i) {
    const unsigned char* k = keys + size_t(i) * keyLength;
    int dup, trail;
    const int stored = stored_bytes(c, i == 0 ? nullptr : k - keyLength, k, keyLength, pad, &dup, &trail);
    // The record number sits lowest, then dup, then trail. In a 16+4+4 layout, record 5 with dup 2
    // and trail 5 gives 0x520005, stored as 05 00 52.
    uint64_t v = uint64_t(recs[i]) | uint64_t(dup) << c.recBits | uint64_t(trail) << (c.recBits + c.dupBits);
    write_descriptor(page + LEAF_HEADER_SIZE + i * c.entrySize, c.entrySize, v);
    cursor -= stored;
    std::memcpy(page + cursor, k + dup, size_t(stored));
  }
  return true;
}
