// The table core linked with joins of the test's own in place of those of
// the index, expression and query layers (core/joins.h): the core reaches
// each join at its place and follows its answer, so a layer can fill its
// joins without editing the core. (The memo, V-field and cipher joins belong
// to the core's own files.)
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "joins.h"
#include "nav.h"
#include "table_fixture.h"

namespace {

std::vector<std::string> g_calls;
std::set<uint32_t> g_filteredOut;  // records the test filter hides

void log_call(const char* what, long n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %ld", what, n);
  g_calls.emplace_back(buf);
}

long recno(WA* wa) { return long(wa->dbf->recordNumber); }

}  // namespace

namespace vcdx::join {

void order_follow_record(WA* wa, bool) { log_call("follow", recno(wa)); }
int order_go_edge(WA* wa, int32_t, bool top, bool* reachedPhantom, bool* candidateMet) {
  log_call(top ? "order top" : "order bottom", 0);
  *reachedPhantom = false;
  *candidateMet = true;
  wa->dbf->recordNumber = top ? 3 : 1;
  return 1;
}
int order_skip(WA*, int32_t n) {
  log_call("order skip", n);
  return 1;
}
int order_seek(WA*, int16_t, _VALUE_* key, const void*, uint32_t length) {
  log_call("order seek", long(length));
  key->value.i16 = 1;
  return 1;
}
const char* order_for_text(WA*) { return "FOR TEXT"; }
void order_reset_nav(WA*) { log_call("reset nav", 0); }
bool record_keys_ready(WA*) { return true; }
void record_key_upkeep(WA*, uint32_t n) { log_call("key upkeep", long(n)); }
void append_key_insert(WA*, uint32_t m) { log_call("key insert", long(m)); }
int orders_rebuild_after_pack(WA*) {
  log_call("orders rebuild", 0);
  return 1;
}

bool filter_passes(WA* wa) { return g_filteredOut.count(wa->dbf->recordNumber) == 0; }

bool scope_condition_passes(WA*) { return true; }
bool query_condition_passes(WA*) { return true; }
const char* query_text(WA*) { return "QUERY TEXT"; }
void record_query_bits(WA* wa) { log_call("query bits", recno(wa)); }

}  // namespace vcdx::join

namespace {

class Joins : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    g_calls.clear();
    g_filteredOut.clear();
  }
};

TEST_F(Joins, RecordPathsReachTheirJoins) {
  _WORKAREA_* wa = open(dbftest::numbered_table("   "));
  ASSERT_TRUE(wa);
  // A write keeps the keys, a blank append's first write inserts them, a
  // copy append inserts them at once.
  ASSERT_EQ(DBFGO(wa, 2), 1);
  ASSERT_EQ(DBFDELETE(wa), 1);
  ASSERT_EQ(DBFFLUSH(wa), 1);
  ASSERT_EQ(DBFAPPEND(wa, 0), 1);
  ASSERT_EQ(DBFFLUSH(wa), 1);
  ASSERT_EQ(DBFAPPEND(wa, 1), 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"reset nav 0", "key upkeep 2", "key upkeep 4", "key insert 5"}));

  // A changed mark under a query sets the record's query bits.
  unsigned char bits[1] = {0xFF};
  int code = 0;
  wa->dbf->queryBitmap = bits;
  wa->dbf->bitmapSize = 1;
  wa->dbf->queryCode = &code;
  g_calls.clear();
  ASSERT_EQ(DBFGOHOT(wa), 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"query bits 5", "reset nav 0"}));
  char text[RESULTBUFFER_SIZE] = {};
  ASSERT_EQ(DBFFILTERTEXT(wa, text), 1);
  EXPECT_STREQ(text, "QUERY TEXT");
  wa->dbf->queryBitmap = nullptr;
  wa->dbf->queryCode = nullptr;
  wa->dbf->changed = 0;
  DBFCLOSE(wa);
}

TEST_F(Joins, TheFilterJoinDecidesVisibility) {
  _WORKAREA_* wa = open(dbftest::numbered_table("    "));
  ASSERT_TRUE(wa);
  int code = 0;
  wa->dbf->filterCode = &code;
  g_filteredOut = {1, 2, 4};
  ASSERT_EQ(DBFGOTOP(wa), 1);
  EXPECT_EQ(wa->dbf->recordNumber, 3u);
  ASSERT_EQ(DBFGOBOTTOM(wa), 1);
  EXPECT_EQ(wa->dbf->recordNumber, 3u);
  ASSERT_EQ(DBFSKIPFILTER(wa, 1), 1);
  EXPECT_EQ(wa->dbf->eof, 1);
  wa->dbf->filterCode = nullptr;
  DBFCLOSE(wa);
}

TEST_F(Joins, OrderPathsGoToTheIndexJoins) {
  _WORKAREA_* wa = open(dbftest::numbered_table("   "));
  ASSERT_TRUE(wa);
  int order = 0;
  wa->dbf->controllingOrder = reinterpret_cast<ORDERTAG*>(&order);
  ASSERT_EQ(DBFGOTOP(wa), 1);
  ASSERT_EQ(DBFSKIP(wa, -2), 1);
  ASSERT_EQ(DBFGO(wa, 2), 1);
  _VALUE_ key{};
  key.type = VT_CHARACTER;
  key.value.text = const_cast<char*>("r002");
  ASSERT_EQ(DBFSEEK(wa, 0, &key), 1);
  EXPECT_EQ(key.value.i16, 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"order top 0", "order skip -2", "follow 2", "order seek 4"}));
  char text[RESULTBUFFER_SIZE] = {};
  ASSERT_EQ(DBFFILTERTEXT(wa, text), 1);
  EXPECT_STREQ(text, "FOR TEXT");
  wa->dbf->controllingOrder = nullptr;
  DBFCLOSE(wa);
}

}  // namespace
