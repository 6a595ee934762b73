// A fuzz input as an index file next to a small valid table: opened as a
// compound bag (and as a single-order file), every tag of its directory
// opened, walked both ways, sought, validated, given a key and losing one.
// A damaged file must give 800 or 2102, never a fault, a hang or a read
// outside a page.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dbf_support.h"
#include "zbe/dbfarea.h"
#include "fake_services.h"
#include "index.h"
#include "methods.h"
#include "services.h"

extern "C" const METHODTABLE* GETFUNCTABLE();

namespace {

std::string g_dir;
SERVICETABLE g_table;

int lmemcmp(const void* a, const void* b, int n, int, int) {
  const int c = __builtin_memcmp(a, b, size_t(n));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

struct Tags {
  std::vector<uint32_t> offsets;
};

void collect(void* ctx, const char*, uint32_t offset) {
  auto* t = static_cast<Tags*>(ctx);
  if (t->offsets.size() < 8) t->offsets.push_back(offset);
}

void exercise(ORDERTAG* o) {
  ORDERVALIDATE(o, 0);
  long budget = 2000;
  for (int dir : {1, -1}) {
    TAGUNPOSITION(o);
    uint32_t r = TAGDESCEND(o, nullptr, 0, dir > 0 ? DESCEND_FIRST : DESCEND_LAST, o->root, 0);
    while (r && --budget > 0) r = TAGSKIPKEYS(o, dir, 1);
  }
  std::vector<unsigned char> key(o->keyLength, 'K');
  TAGSEEKKEY(o, key.data(), o->keyLength, 1);
  TAGSEEKKEY(o, key.data(), 1, 0);
  TAGFINDKEY(o, key.data(), 3);
  TAGINSERTKEY(o, key.data(), 2);
  if (TAGFINDKEY(o, key.data(), 2)) TAGDELETEKEY(o);
  TAGGOTOP(o);
  TAGSKIPKEYS(o, 1000, 1);
  TAGGOBOTTOM(o);
  TAGSKIPKEYS(o, -1000, 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/lumora-index-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  g_dir = tmpl;
  dbftest::write_file(g_dir + "/t.dbf", dbftest::make_dbf(0x03, {{"NAME", 'C', 10}, {"N", 'N', 8, 2}, {"D", 'D', 8},
                                                                {"L", 'L', 1}},
                                                          {" alpha     12.50 20240101T", " beta      -3.00         F"}));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fake::install();
  g_table = *vcdx::g_services;
  g_table.LMEMCMP = lmemcmp;
  vcdx::g_services = &g_table;
  const std::string cdx = g_dir + "/t.cdx";
  dbftest::write_file(cdx, std::vector<unsigned char>(data, data + size));
  WA* wa = fake::add_area(1, 2, nullptr);
  wa->methods = GETFUNCTABLE();
  std::string path = g_dir + "/t.dbf", alias = "T";
  DBOPENINFO req{1, path.c_str(), alias.data(), int16_t(size % 2), 0};
  if (!DBFOPEN(wa, &req)) return 0;
  for (int compound : {1, 0}) {
    ORDERBAG* bag = ORDERBAGOPEN(wa, cdx.c_str(), compound);
    if (!bag) continue;
    if (compound) {
      Tags tags;
      ORDERBAGTAGS(bag, collect, &tags);
      exercise(bag->directory);
      for (uint32_t off : tags.offsets) {
        ORDERTAG* o = ORDERTAGOPEN(bag, off, "T", 0);
        if (!o) o = ORDERTAGOPEN(bag, off, "T", VT_CHARACTER);
        if (o) exercise(o);
      }
    } else if (ORDERTAG* o = ORDERTAGOPEN(bag, 0, "T", VT_CHARACTER)) {
      exercise(o);
    }
    ORDERBAGCLOSE(bag);
  }
  DBFCLOSE(wa);
  return 0;
}
