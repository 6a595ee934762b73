// The index engine as a program, for the tests that work through the
// engine's calls and cannot reach it themselves:
//   bag_tool check TABLE   the structure validator over every order of the
//                          table's structural bag; 0 when all pass, 1 with
//                          each fault on stderr
//   bag_tool make TABLE BAG NAME KEY FOR FLAGS [NAME KEY FOR FLAGS]...
//                          a new compound bag with the tags (FLAGS: any of
//                          U unique, D descending, - none), filled with the
//                          keys of the table's records
// 2 when the table or the bag would not open or be made.
#include <cstdio>
#include <cstring>
#include <string>

#include "zbe/dbfarea.h"
#include "index_support.h"
#include "keyeval.h"
#include "methods.h"
#include "nav.h"
#include "orders.h"
#include "services.h"
#include "table_support.h"

namespace {

int check(WA* wa) {
  _VALUE_ operand{}, second{}, result{};
  DBORDERINFO info{&operand, &second, &result};
  if (!DBFORDERLISTADD(wa, &info) || wa->orderCount <= 0) return 2;
  const uint32_t records = uint32_t(RECCOUNTBODY(wa->dbf));
  int faults = 0;
  for (int i = 1; i <= wa->orderCount; ++i) {
    ORDERTAG* o = ORDERAT(wa, i);
    const ORDERCHECK c = ORDERVALIDATE(o, records);
    if (!c.ok) {
      std::fprintf(stderr, "%s: page %u: %s\n", o->tagName, c.page, c.what);
      ++faults;
    }
  }
  std::printf("%d orders, %d faults\n", wa->orderCount, faults);
  return faults ? 1 : 0;
}

int make(WA* wa, const char* path, int count, char** tags) {
  ORDERBAG* bag = ORDERBAGCREATE(wa, path, 1);
  if (!bag) return std::fprintf(stderr, "%s: not made\n", path), 2;
  const uint32_t records = uint32_t(RECCOUNTBODY(wa->dbf));
  for (int t = 0; t + 3 < count; t += 4) {
    const char* forText = std::strcmp(tags[t + 2], "-") == 0 ? "" : tags[t + 2];
    const std::string flags = tags[t + 3];
    void *keyCode = nullptr, *forCode = nullptr;
    uint16_t length = 0;
    const uint16_t type = ORDERKEYCOMPILE(wa, tags[t + 1], forText, tags[t], &keyCode, &forCode, &length);
    vcdx::mem_free(keyCode);
    vcdx::mem_free(forCode);
    if (!type) return std::fprintf(stderr, "%s: the key does not compile\n", tags[t]), 2;
    ORDERTAG* o = ORDERTAGADD(bag, tags[t], tags[t + 1], forText, type, length,
                              flags.find('U') != std::string::npos, flags.find('D') != std::string::npos);
    if (!o) return std::fprintf(stderr, "%s: not added\n", tags[t]), 2;
    wa->dbf->controllingOrder = o;
    for (uint32_t r = 1; r <= records; ++r) {
      unsigned char key[MAX_KEY_LENGTH + 8];
      if (!DBFGO(wa, r) || !KEYOFRECORD(wa, o, key)) return std::fprintf(stderr, "%s: no key of %u\n", tags[t], r), 2;
      if (TAGFORTEST(o) && TAGINSERTKEY(o, key, r) != 0 && !o->unique)
        return std::fprintf(stderr, "%s: key of %u not inserted\n", tags[t], r), 2;
    }
    wa->dbf->controllingOrder = nullptr;
  }
  return ORDERBAGCLOSE(bag) ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  ixtest::install();
  const std::string command = argv[1];
  WA* wa = tabletest::open_table(1, argv[2], "TOOL", false);
  if (!wa) return std::fprintf(stderr, "%s: not opened\n", argv[2]), 2;
  const int rc = command == "check" ? check(wa) : command == "make" && argc > 3 ? make(wa, argv[3], argc - 4, argv + 4) : 2;
  DBFCLOSE(wa);
  tabletest::close_all();
  return rc;
}
