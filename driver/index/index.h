// The index engine's records and its core: CDX compound bags and IDX
// single-order files made of 512-byte pages, the per-order page cache and the
// bag header protocol, B-tree descent, seeks and skips, key insertion and
// deletion, and the structure validator.
//
// Byte order in the files: header and page-header fields little-endian; the
// record numbers and child offsets of interior entries, the change counter
// and numeric keys big-endian. Everything read from a file is checked before
// it is used: a damaged page gives 2102 (800 for a header at open), never a
// read outside a page or an endless walk.
#pragma once

#include <cstdint>

#include "zbe/records.h"

struct FILEREC;
struct ORDERTAG;
struct LEAFVIEW;
struct PAGEINDEX;

constexpr int INDEX_PAGE_SIZE = 512;
constexpr int INDEX_HEADER_SIZE = 1024;  // header page + expression page
constexpr int MAX_KEY_LENGTH = 240;
constexpr int DIRECTORY_KEY_LENGTH = 10;
constexpr int DESCENT_LEVELS = 40;
constexpr int CACHE_TARGET_NODES = 40;
constexpr int LEAF_KEY_AREA = 488;      // a leaf's bytes after its 24-byte header
constexpr int LEAF_HEADER_SIZE = 24;
constexpr int INTERIOR_HEADER_SIZE = 12;
constexpr uint32_t NO_SIBLING = 0xFFFFFFFFu;
constexpr uint32_t BAG_HEADER_LOCK = 0x7FFFFFFE;  // one byte of the index file

// Header options byte.
enum : uint8_t {
  IDXOPT_UNIQUE = 0x01,
  IDXOPT_CUSTOM = 0x04,
  IDXOPT_FOR = 0x08,
  IDXOPT_COMPACT = 0x20,
  IDXOPT_COMPOUND = 0x40,
  IDXOPT_DIRECTORY = 0x80,
};

// Page attributes.
enum : uint16_t { PAGE_ROOT = 1, PAGE_LEAF = 2 };

// Header lock states of a bag.
enum : int16_t { BAGLOCK_NONE = 0, BAGLOCK_READ = 1, BAGLOCK_WRITE = 2, BAGLOCK_UNLOCKED = 16 };

// TAGDESCEND modes.
enum DescendMode : int { DESCEND_FIRST, DESCEND_LAST, DESCEND_SOFT, DESCEND_EXACT, DESCEND_INSERT };

// One cached page.
struct PAGECACHENODE {
  unsigned char image[528];  // the page in its first 512 bytes
  int16_t dirty;
  int16_t pinned;
  uint32_t offset;
  PAGECACHENODE* prev;
  PAGECACHENODE* next;
  // This program's own: the leaf decoded from the image while the node is
  // clean (null when not decoded yet or the image may have changed), and
  // the node's place in the page store while the cache list has let it go.
  LEAFVIEW* decoded;
  int16_t kept;               // 1: in the page store, not in the cache list
  int16_t chained;            // 1: in the store's recency chain
  uint32_t chainedBytes;      // what the chain counts for it
  ORDERTAG* keptBy;
  PAGECACHENODE* older;       // the store's recency chain
  PAGECACHENODE* newer;
};

// One level of the descent stack: interior levels hold the 0-based entry
// followed, the leaf level the 1-based current entry (0 before the first,
// count + 1 past the last).
struct DESCENTLEVEL {
  uint32_t page;
  int16_t position;
  int16_t count;
};

// One open index file.
struct ORDERBAG {
  WA* workArea;
  int16_t tagCount;
  uint32_t changeCounter;     // as last read or written
  uint32_t freeHead;          // first free page; 0 or -1 none
  uint32_t endOfFile;
  FILEREC* file;
  char shortName[15];
  int16_t structural;
  int16_t compound;
  int16_t shared;             // the table's mode when the bag was opened (see ORDERBAGSHARED)
  int16_t lockState;
  int16_t headerChanged;
  int16_t firstOrder;
  uint32_t counterSeen;
  char* path;
  ORDERTAG* directory;
  // This program's own: the orders open on the bag (the directory among
  // them), so that a change seen on the bag touches only their caches, and
  // the chain of open bags.
  ORDERTAG* orders;
  ORDERBAG* nextBag;
};

// One open order.
struct ORDERTAG {
  ORDERBAG* bag;
  uint16_t flags;             // 0x400 custom order
  uint32_t root;
  uint16_t keyType;           // VALUETYPE: 1024, 8, 32 or 128
  uint16_t keyLength;
  int16_t unique;
  int16_t descending;
  uint8_t options;
  char tagName[13];
  uint32_t headerOffset;
  uint16_t leafKeyCursor;
  uint32_t currentRecord;
  void* bottomScope;
  void* topScope;
  double rangeStart;
  double rangeEnd;
  uint32_t topVisible;
  uint32_t bottomVisible;
  unsigned char* topVisibleKey;
  unsigned char* bottomVisibleKey;
  uint8_t padByte;
  void* keyCode;
  void* forCode;
  unsigned char* currentKey;  // keyLength + 6 bytes
  unsigned char* seekKey;     // keyLength + 6 bytes
  void* scopeCode;
  int16_t level;              // -1 unpositioned
  DESCENTLEVEL stack[DESCENT_LEVELS];
  int16_t forOptLevel;
  uint32_t keyPosition;
  uint32_t forKeyCount;
  int16_t orderNumber;
  PAGECACHENODE* cache;       // head of the cache list
  char keyText[256];
  char forText[256];
  void* queryKeyList;
  int16_t navWords[2];
  // This program's own.
  ORDERTAG* nextInBag;
  LEAFVIEW* view;             // the decoded current leaf
  int16_t opDepth;            // nesting of public operations (pins are cleared at depth 0)
  int16_t pinsHeld;           // some node of the cache is pinned
  int16_t chainDir;           // leaf steps since the last descent, all in this direction
  uint32_t chainSteps;
  PAGEINDEX* pageIndex;       // the nodes of the cache list and the page store by offset
  int32_t cacheNodes;         // nodes in the cache list
  PAGECACHENODE* cacheTail;   // its last node
  // The nodes pinned since the last unpinning, so that unpinning need not
  // walk the list; -1: more than the slots hold, every node is unpinned.
  int16_t pinnedCount;
  PAGECACHENODE* pinnedNodes[12];
};

// ---- keys -----------------------------------------------------------------
// Byte forms of numbers and dates that sort like the values. -0.0 and 0.0
// give 80 00 00 00 00 00 00 00. NaN (a corrupt N field can read as one) gives
// FF FF FF FF FF FF FF FF, above +infinity (FF F0 00 ...), so it has one
// fixed place after every number; -infinity gives 00 0F FF ... FF.
void KEYFROMDOUBLE(double value, unsigned char out[8]);
double KEYTODOUBLE(const unsigned char key[8]);
uint32_t SWAPLONG(uint32_t v);
// The key of a value: text (native 0) or native form (native 1). Answers the
// key length, 0 for a type the order cannot hold.
int KEYFROMVALUE(unsigned char* out, const void* value, int length, const ORDERTAG* order, int native);
// Compare over length bytes in the order's collation: <0, 0, >0.
int KEYCOMPARE(const ORDERTAG* order, const unsigned char* a, const unsigned char* b, int length);

// ---- page cache and bag header (pages.cpp) --------------------------------
PAGECACHENODE* PAGEREAD(FILEREC* file, uint32_t offset, int forWrite, ORDERTAG* order);
PAGECACHENODE* PAGENEW(FILEREC* file, uint32_t offset, ORDERTAG* order);
int PAGEWRITE(FILEREC* file, PAGECACHENODE* node);
void CACHELINK(ORDERTAG* order, PAGECACHENODE* node);
int TAGFLUSHPAGES(ORDERTAG* order, int release);
PAGECACHENODE* PAGEALLOC(ORDERBAG* bag, uint32_t* offset, ORDERTAG* order);
void PAGEFREE(ORDERBAG* bag, uint32_t offset, ORDERTAG* order);
// 0 on success, else non-zero (-1 after 2101, or the lock wait's refusal).
int ORDERHEADERREFRESH(ORDERTAG* order, int forWrite);
// 0; -1 when written and the pages or the counter could not be written
// (2500 reported: the change did not reach the file).
int ORDERHEADERFLUSH(ORDERTAG* order, int written);
// Clears the pinned flag of every node of the order.
void TAGUNPINPAGES(ORDERTAG* order);
// Whether the bag is used shared: the mode its table had when it was opened.
bool ORDERBAGSHARED(const ORDERBAG* bag);
// Reads the change counter at offset 8; false after 2101.
bool BAGREADCOUNTER(ORDERBAG* bag, uint32_t* counter);
// Nodes in the order's cache list.
int TAGCACHECOUNT(const ORDERTAG* order);

// ---- search, seek and skip (search.cpp) ------------------------------------
extern uint32_t SEEKSTOPRECNO;
uint32_t TAGDESCEND(ORDERTAG* order, const unsigned char* key, int length, DescendMode mode, uint32_t startPage,
                    uint32_t record);
uint32_t TAGSKIPKEYS(ORDERTAG* order, int32_t n, int decode);
int TAGGOTOP(ORDERTAG* order);
int TAGGOBOTTOM(ORDERTAG* order);
uint32_t TAGFINDKEY(ORDERTAG* order, const unsigned char* key, uint32_t record);
int TAGSEEKKEY(ORDERTAG* order, const unsigned char* key, int length, int soft);
uint32_t TAGSEEKCURRENT(WA* wa, ORDERTAG* order);
// The key of the current record for the table's controlling order, into the
// order's seek buffer; null when it cannot be built.
const unsigned char* KEYOFCURRENT(WA* wa);
// The same for a given order, into out (key length bytes); false on failure.
bool KEYOFRECORD(WA* wa, ORDERTAG* order, unsigned char* out);
// The FOR condition for the current record: 1 holds (or no condition), 0
// does not hold or could not be evaluated (an error has been reported).
int TAGFORTEST(ORDERTAG* order);
void TAGUNPOSITION(ORDERTAG* order);

// ---- insert and delete (modify.cpp) ----------------------------------------
// 0, also when a unique order holds the key already; -1 when the key could
// not go in (a descent or page failure, reported where it happened).
int TAGINSERTKEY(ORDERTAG* order, const unsigned char* key, uint32_t record);
int TAGDELETEKEY(ORDERTAG* order);

// ---- bags and orders without the order list (bag.cpp) ----------------------
// Opens an index file for the work area's table: shared when the table is,
// exclusively when its file is cached exclusively, read-only when it is.
// Null after 1800 or 800.
ORDERBAG* ORDERBAGOPEN(WA* wa, const char* path, int compound);
// Builds the order whose header lies at offset; null after 800 (or 6800).
// keyType 0: the type the key expression gives.
ORDERTAG* ORDERTAGOPEN(ORDERBAG* bag, uint32_t headerOffset, const char* name, uint16_t keyType);
void ORDERTAGCLOSE(ORDERTAG* order);
// Writes back and releases every order of the bag and closes its file.
int ORDERBAGCLOSE(ORDERBAG* bag);
// The directory's tags in key order: name and header offset. Answers the
// count, -1 when the directory cannot be walked.
int ORDERBAGTAGS(ORDERBAG* bag, void (*each)(void* ctx, const char* name, uint32_t offset), void* ctx);
// A new empty bag at path (compound: directory header and its empty root
// leaf). A file already there is replaced and its change counter carried on
// (old + 1), so that a program that saw the old file sees the change.
ORDERBAG* ORDERBAGCREATE(WA* wa, const char* path, int compound);
// A new empty order: its header at the end of a compound bag (its name into
// the directory) or at 0 of a single-order file. Key type and length given.
ORDERTAG* ORDERTAGADD(ORDERBAG* bag, const char* name, const char* keyText, const char* forText,
                      uint16_t keyType, uint16_t keyLength, int unique, int descending);
// The first bag open on the work area, and the next one.
ORDERBAG* ORDERBAGFIRST(const WA* wa);
ORDERBAG* ORDERBAGNEXT(const ORDERBAG* bag);

// ---- structure validator (validate.cpp) ------------------------------------
struct ORDERCHECK {
  int ok;                 // 1 when the order passed
  uint32_t page;          // the page of the first fault
  char what[120];         // what is wrong there
  uint32_t keys;          // keys seen
  int depth;              // levels
};
// Walks the whole order: page offsets and sizes, attributes, sibling links
// both ways, leaf codings and free counts, key order, separators equal to
// the last key of each child, counts within a page, record numbers within
// 1..maxRecord (0: not checked). Stops at the first fault.
ORDERCHECK ORDERVALIDATE(ORDERTAG* order, uint32_t maxRecord);
