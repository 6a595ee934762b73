// Runs the structure validator over every order of a table's structural
// bag: for tests that write the table through the engine's calls, which
// cannot reach the validator themselves. Usage: bag_check TABLE [shared].
// Exit 0 when every order passes, 1 with each fault on stderr, 2 when the
// table or its bag would not open.
#include <cstdio>
#include <cstring>

#include "zbe/dbfarea.h"
#include "index_support.h"
#include "methods.h"
#include "nav.h"
#include "orders.h"
#include "table_support.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  ixtest::install();
  const bool shared = argc > 2 && std::strcmp(argv[2], "shared") == 0;
  WA* wa = tabletest::open_table(1, argv[1], "CHECK", shared);
  if (!wa) return 2;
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
  DBFCLOSE(wa);
  tabletest::close_all();
  return faults ? 1 : 0;
}
