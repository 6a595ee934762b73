// Navigation in natural order: record count, the phantom record, go, go-top,
// go-bottom, skips, the filtered skip and the query-bit helpers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "index/index.h"
#include "nav.h"
#include "plat/platform.h"
#include "table_fixture.h"
#include "zbe/errors.h"

using dbftest::FieldDef;

namespace {


std::vector<unsigned char> table(const std::string& flags) { return dbftest::numbered_table(flags); }

struct Pos {
  uint32_t recno;
  int bof;
  int eof;
};

Pos pos(_WORKAREA_* wa) { return {wa->dbf->recordNumber, wa->dbf->bof, wa->dbf->eof}; }

#define EXPECT_POS(wa, r, b, e)             \
  do {                                      \
    Pos p_ = pos(wa);                       \
    EXPECT_EQ(p_.recno, uint32_t(r));       \
    EXPECT_EQ(p_.bof, (b));                 \
    EXPECT_EQ(p_.eof, (e));                 \
  } while (0)

using Nav = TableTest;

TEST_F(Nav, GoOutsideTheTableLandsOnThePhantomRecord) {
  struct Case {
    const char* flags;
    uint32_t target;
  } cases[] = {{"   ", 0}, {"   ", 4}, {"   ", 0xFFFFFFFFu}, {"", 0}, {"", 1}, {"", 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "records " << std::strlen(c.flags) << " go " << c.target);
    _WORKAREA_* wa = open(table(c.flags));
    ASSERT_TRUE(wa);
    uint32_t n = uint32_t(std::strlen(c.flags));
    ASSERT_EQ(DBFGO(wa, 2 <= n ? 2 : 0), n >= 2 ? 1 : 0);
    wa->dbf->found = 1;  // a go leaves FOUND alone
    EXPECT_EQ(DBFGO(wa, c.target), 0);
    EXPECT_POS(wa, n + 1, n == 0 ? 1 : 0, 1);
    EXPECT_EQ(wa->dbf->bufferValid, 1);
    EXPECT_EQ(wa->dbf->found, 1);
    EXPECT_EQ(image(wa), "     ");
    DBFCLOSE(wa);
  }
  EXPECT_TRUE(fake::codes().empty());
}

TEST_F(Nav, GoReadsTheRecord) {
  _WORKAREA_* wa = open(table(" * "));
  ASSERT_TRUE(wa);
  EXPECT_EQ(DBFGO(wa, 2), 1);
  EXPECT_POS(wa, 2, 0, 0);
  EXPECT_EQ(image(wa), "*r002");
  _VALUE_ v{};
  v.type = VT_INT32;
  EXPECT_EQ(DBFRECNO(wa, &v), 1);
  EXPECT_EQ(v.value.i32, 2);
}

TEST_F(Nav, TopAndBottomOfEmptyAndFilledTables) {
  _WORKAREA_* empty = open(table(""), "E", false, false, 1);
  ASSERT_TRUE(empty);
  EXPECT_EQ(DBFGOTOP(empty), 1);
  EXPECT_POS(empty, 1, 1, 1);
  EXPECT_EQ(DBFGOBOTTOM(empty), 1);
  EXPECT_POS(empty, 1, 1, 1);

  _WORKAREA_* wa = open(table("   "), "F", false, false, 2);
  ASSERT_TRUE(wa);
  EXPECT_EQ(DBFGOBOTTOM(wa), 1);
  EXPECT_POS(wa, 3, 0, 0);
  EXPECT_EQ(image(wa), " r003");
  EXPECT_EQ(DBFGOTOP(wa), 1);
  EXPECT_POS(wa, 1, 0, 0);
  EXPECT_EQ(image(wa), " r001");
  int16_t flag = -1;
  EXPECT_EQ(DBFBOF(wa, &flag), 1);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(DBFEOF(wa, &flag), 1);
  EXPECT_EQ(flag, 0);
}

TEST_F(Nav, TopAndBottomUnderSetDeletedSkipDeletedRecords) {
  fake::task_row()->deleted = 1;
  _WORKAREA_* wa = open(table("** * **"));
  ASSERT_TRUE(wa);
  EXPECT_EQ(DBFGOTOP(wa), 1);
  EXPECT_POS(wa, 3, 0, 0);
  EXPECT_EQ(DBFGOBOTTOM(wa), 1);
  EXPECT_POS(wa, 5, 0, 0);
  DBFCLOSE(wa);

  // Nothing visible: the phantom record with BOF set, as on an empty table.
  wa = open(table("***"), "ALLDEL");
  ASSERT_TRUE(wa);
  EXPECT_EQ(DBFGOTOP(wa), 1);
  EXPECT_POS(wa, 4, 1, 1);
  EXPECT_EQ(image(wa), "     ");
  EXPECT_EQ(DBFGOBOTTOM(wa), 1);
  EXPECT_POS(wa, 4, 1, 1);
  EXPECT_TRUE(fake::codes().empty());
}

TEST_F(Nav, SkipInNaturalOrder) {
  _WORKAREA_* wa = open(table("   "));
  ASSERT_TRUE(wa);
  DBFGOTOP(wa);
  EXPECT_EQ(DBFSKIP(wa, -1), 1);
  EXPECT_POS(wa, 1, 1, 0);
  EXPECT_EQ(DBFSKIP(wa, 2), 1);
  EXPECT_POS(wa, 3, 0, 0);
  EXPECT_EQ(wa->dbf->bufferValid, 0);  // read at its next use
  EXPECT_EQ(DBFSKIP(wa, 1), 1);
  EXPECT_POS(wa, 4, 0, 1);
  EXPECT_EQ(image(wa), "     ");
  EXPECT_EQ(DBFSKIP(wa, -1), 1);
  EXPECT_POS(wa, 3, 0, 0);
  EXPECT_EQ(DBFSKIP(wa, -100), 1);
  EXPECT_POS(wa, 1, 1, 0);
  EXPECT_EQ(DBFSKIP(wa, 0x7FFFFFFF), 1);
  EXPECT_POS(wa, 4, 0, 1);
  EXPECT_EQ(DBFSKIP(wa, INT32_MIN), 1);
  EXPECT_POS(wa, 1, 1, 0);
  // A skip of 0 stays and has the record read again.
  DBFGO(wa, 2);
  EXPECT_EQ(DBFSKIP(wa, 0), 1);
  EXPECT_POS(wa, 2, 0, 0);
  EXPECT_EQ(wa->dbf->bufferValid, 0);
}

TEST_F(Nav, SkipOnAnEmptyTable) {
  struct Case {
    int32_t n;
    int bof, eof;
  } cases[] = {{0, 1, 1}, {1, 0, 1}, {-1, 1, 0}};
  _WORKAREA_* wa = open(table(""));
  ASSERT_TRUE(wa);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(DBFSKIP(wa, c.n), 1);
    EXPECT_POS(wa, 1, c.bof, c.eof);
  }
}

TEST_F(Nav, FilteredSkipStepsOverDeletedRecords) {
  fake::task_row()->deleted = 1;
  _WORKAREA_* wa = open(table("* ** *"));
  ASSERT_TRUE(wa);
  DBFGOTOP(wa);
  EXPECT_POS(wa, 2, 0, 0);
  EXPECT_EQ(DBFSKIPFILTER(wa, 1), 1);
  EXPECT_POS(wa, 5, 0, 0);
  EXPECT_EQ(DBFSKIPFILTER(wa, 1), 1);
  EXPECT_POS(wa, 7, 0, 1);
  EXPECT_EQ(DBFSKIPFILTER(wa, -2), 1);
  EXPECT_POS(wa, 2, 0, 0);
  // Backward from the first visible record: it stays current, BOF set.
  EXPECT_EQ(DBFSKIPFILTER(wa, -1), 1);
  EXPECT_POS(wa, 2, 1, 0);
  EXPECT_EQ(image(wa), " r002");
  DBFCLOSE(wa);

  // From the end backward over a table where nothing is visible.
  wa = open(table("***"), "NONE");
  ASSERT_TRUE(wa);
  DBFGO(wa, 0);
  EXPECT_EQ(DBFSKIPFILTER(wa, -1), 1);
  EXPECT_EQ(pos(wa).recno, 4u);
  EXPECT_EQ(pos(wa).eof, 1);
  EXPECT_TRUE(fake::codes().empty());
}

TEST_F(Nav, SharedTableCountsRecordsAnotherProgramAppended) {
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    std::string name = shared ? "S" : "X";
    _WORKAREA_* wa = open(table("  "), name, shared);
    ASSERT_TRUE(wa);
    int32_t n = -1;
    ASSERT_EQ(DBFRECCOUNT(wa, &n), 1);
    EXPECT_EQ(n, 2);
    // Another program appends three records behind the driver's back.
    auto bytes = dbftest::read_file(paths_.back());
    bytes.pop_back();
    for (const char* r : {" r003", " r004", " r005"}) bytes.insert(bytes.end(), r, r + 5);
    bytes.push_back(0x1A);
    dbftest::write_file(paths_.back(), bytes);
    ASSERT_EQ(DBFRECCOUNT(wa, &n), 1);
    EXPECT_EQ(n, shared ? 5 : 2);
    DBFCLOSE(wa);
  }
}

TEST_F(Nav, QueryBitsStayInsideTheBitmap) {
  // One byte of bitmap: records 1-8 have bits, record 9 and beyond do not.
  unsigned char bits[1] = {0x80 | 0x01};  // records 1 and 8
  EXPECT_EQ(QUERYBITREAD(bits, 1, 1), 1);
  EXPECT_EQ(QUERYBITREAD(bits, 1, 2), 0);
  EXPECT_EQ(QUERYBITREAD(bits, 1, 8), 1);
  EXPECT_EQ(QUERYBITREAD(bits, 1, 9), 0);
  EXPECT_EQ(QUERYBITREAD(bits, 1, 0), 0);
  EXPECT_EQ(QUERYBITREAD(bits, 1, 0xFFFFFFFFu), 0);
  EXPECT_EQ(QUERYBITWRITE(bits, 1, 9, 1), 0);
  EXPECT_EQ(QUERYBITWRITE(bits, 1, 0, 1), 0);
  EXPECT_EQ(QUERYBITWRITE(bits, 1, 3, 1), 1);
  EXPECT_EQ(bits[0], 0x80 | 0x20 | 0x01);
  EXPECT_EQ(QUERYBITWRITE(bits, 1, 1, 0), 1);
  EXPECT_EQ(bits[0], 0x20 | 0x01);
}

TEST_F(Nav, NavigationWithAQueryBitmapSmallerThanTheTable) {
  // Twenty records, a bitmap of one byte allocated on its own so that any
  // read past it is caught: records 3 and 7 are in the query.
  _WORKAREA_* wa = open(table(std::string(20, ' ')));
  ASSERT_TRUE(wa);
  auto bits = std::make_unique<unsigned char[]>(1);
  bits[0] = 0x20 | 0x02;
  wa->dbf->queryBitmap = bits.get();
  wa->dbf->bitmapSize = 1;
  EXPECT_EQ(DBFGOTOP(wa), 1);
  EXPECT_POS(wa, 3, 0, 0);
  EXPECT_EQ(DBFSKIP(wa, 1), 1);
  EXPECT_POS(wa, 7, 0, 0);
  EXPECT_EQ(DBFSKIP(wa, 1), 1);  // nothing beyond: the end position
  EXPECT_POS(wa, 21, 0, 1);
  EXPECT_EQ(DBFGOBOTTOM(wa), 1);
  EXPECT_POS(wa, 7, 0, 0);
  DBFGO(wa, 12);
  EXPECT_EQ(RECORDVISIBLE(wa), 0);

  // An empty bitmap: go-top and skip end on the phantom record.
  bits[0] = 0;
  EXPECT_EQ(QUERYBITMAPEMPTY(wa), 1);
  EXPECT_EQ(DBFGOTOP(wa), 1);
  EXPECT_POS(wa, 21, 1, 1);
  DBFGO(wa, 5);
  EXPECT_EQ(DBFSKIP(wa, 1), 1);
  EXPECT_EQ(pos(wa).recno, 21u);
  EXPECT_EQ(pos(wa).eof, 1);
  wa->dbf->queryBitmap = nullptr;
  wa->dbf->bitmapSize = 0;
  EXPECT_EQ(QUERYBITMAPEMPTY(wa), 0);
}

TEST_F(Nav, SeekWithoutControllingOrder) {
  _WORKAREA_* wa = open(table(" "));
  ASSERT_TRUE(wa);
  _VALUE_ key{};
  key.type = VT_CHARACTER;
  key.value.text = const_cast<char*>("r001");
  EXPECT_EQ(DBFSEEK(wa, 0, &key), 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_ORDER_SELECT});
}

// A changed record reaches the file before a go to the phantom record (a
// shared table writes at once, so the file shows it).
TEST_F(Nav, ChangedRecordIsWrittenBeforeGoingToThePhantomRecord) {
  for (uint32_t target : {0u, 4u}) {
    SCOPED_TRACE(target);
    _WORKAREA_* wa = open(table("   "), "P" + std::to_string(target), true);
    ASSERT_TRUE(wa);
    ASSERT_EQ(DBFGO(wa, 2), 1);
    _VALUE_ v{};
    v.type = VT_CHARACTER;
    v.value.text = const_cast<char*>("zz");
    ASSERT_EQ(DBFPUTVALUE(wa, 1, &v), 1);
    const auto before = dbftest::read_file(paths_.back());
    EXPECT_EQ(DBFGO(wa, target), 0);
    EXPECT_POS(wa, 4, 0, 1);
    EXPECT_EQ(wa->dbf->changed, 0);
    auto after = dbftest::read_file(paths_.back());
    ASSERT_EQ(after.size(), before.size());
    const size_t at = dbf_header_length(wa->dbf) + 5;
    EXPECT_EQ(std::string(after.begin() + long(at), after.begin() + long(at + 5)), " zz  ");
    // Only record 2 changed.
    std::copy(before.begin() + long(at), before.begin() + long(at + 5), after.begin() + long(at));
    EXPECT_EQ(after, before);
    DBFCLOSE(wa);
  }
  EXPECT_TRUE(fake::codes().empty());
}

// Once the seek has copied the key into its work area the value's 8 bytes
// are cleared, on the way of an empty table too: the caller's key pointer
// never stands where the engine reads the found word. A stand-in order makes
// the seek run; its order part is the index engine's and refuses here.
TEST_F(Nav, SeekClearsTheKeyValueOnceTheKeyIsCopied) {
  struct Case {
    const char* flags;
    uint16_t type, length;
  } cases[] = {{"  ", VT_CHARACTER, 0}, {"  ", VT_KEYBYTES, 4}, {"", VT_CHARACTER, 0}};
  int area = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "records " << std::strlen(c.flags) << " type " << c.type);
    _WORKAREA_* wa = open(table(c.flags), "K" + std::to_string(area), false, false, area);
    ++area;
    ASSERT_TRUE(wa);
    // An empty order of its own, in a bag beside the table.
    ORDERBAG* bag = ORDERBAGCREATE(wa, (std::string(wa->dbf->fullPath) + ".cdx").c_str(), 1);
    ASSERT_TRUE(bag);
    ORDERTAG* order = ORDERTAGADD(bag, "K", "K", nullptr, VT_CHARACTER, 4, 0, 0);
    ASSERT_TRUE(order);
    wa->dbf->controllingOrder = order;
    char text[] = "r001";
    _VALUE_ key{};
    key.type = c.type;
    key.length = c.length;
    key.value.text = text;
    DBFSEEK(wa, 0, &key);
    wa->dbf->controllingOrder = nullptr;
    ORDERBAGCLOSE(bag);
    EXPECT_EQ(std::vector<unsigned char>(key.value.bytes, key.value.bytes + 8), std::vector<unsigned char>(8, 0));
    EXPECT_STREQ(text, "r001");
  }
}

TEST_F(Nav, MethodsRefuseAForeignWorkArea) {
  _WORKAREA_* wa = open(table(" "));
  ASSERT_TRUE(wa);
  _WORKAREA_ stranger = *wa;  // not in the task's area table
  // The area an engine export found answers without a search only while no
  // area row was cleared since: a freed area's memory may hold another.
  struct Case {
    const char* what;
    const void* found;
    bool clearedSince;
  } cases[] = {{"no export", nullptr, false}, {"the export's area is another", wa, false},
               {"a row was cleared since", &stranger, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::detail::t_frameArea = {c.found, plat::detail::g_areaRowsCleared};
    if (c.clearedSince) plat::area_rows_cleared();
    int16_t flag = 7;
    int32_t n = 7;
    _VALUE_ v{};
    v.type = VT_CHARACTER;
    EXPECT_EQ(DBFBOF(&stranger, &flag), 0);
    EXPECT_EQ(DBFEOF(&stranger, &flag), 0);
    EXPECT_EQ(DBFRECCOUNT(&stranger, &n), 0);
    EXPECT_EQ(DBFGO(&stranger, 1), 0);
    EXPECT_EQ(DBFGOTOP(&stranger), 0);
    EXPECT_EQ(DBFSKIP(&stranger, 1), 0);
    EXPECT_EQ(DBFSKIPFILTER(&stranger, 1), 0);
    EXPECT_EQ(DBFGETVALUE(&stranger, 1, &v), 0);
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(n, 7);
  }
  plat::detail::t_frameArea = {nullptr, 0};
  EXPECT_TRUE(fake::codes().empty());
}

}  // namespace
