// Tables opened end to end: the engine loads the built driver library by
// name and binds it; the peer tables open with the facts their producer
// recorded.
#include <gtest/gtest.h>

#include <cstring>

#include "dbf_support.h"
#include "zbe/dbfarea.h"
#include "peer_fixtures.h"
#include "zbe/records.h"
#include "zbe2016.h"

namespace {

// Drives VQ_USE on files on disk, then looks behind the exports at the current work area, where
// the DBFAREA shows what the driver made of the header. The helper walks from the calling task to
// its current area and answers null when there is none, so it is called afresh after each open.
// Tests read errors through VQ_ERRORTEST, which is why the fixture empties it first and closes
// areas a failed assertion may have left open.
DBFAREA* current_dbf() {
  _TASKINFO_* t = TASKPTR();
  if (!t || !t->areaTable || t->currentArea <= 0) return nullptr;
  _WORKAREA_* wa = t->areaTable[t->currentArea].area;
  return wa ? wa->dbf : nullptr;
}

class OpenThroughEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    VQ_ERRORLEVEL(0);
    VQ_SETERRORHOOK(1);
    // Reading an error clears it, so the loop ends at 0 and a later reading belongs to the test
    // itself.
    while (VQ_ERRORTEST() != 0) {
    }
  }
  void TearDown() override { VQ_CLOSEALL(); }
};

TEST_F(OpenThroughEngine, EveryPeerTableOpensWithItsHeaderFacts) {
  auto fixtures = peer::load_all();
  ASSERT_FALSE(fixtures.empty()) << "no peer fixtures under " << peer::root();
  for (const auto& fx : fixtures) {
    SCOPED_TRACE(fx.name);
    int16_t area = VQ_USE(fx.table.c_str(), "PEER", 1 /* read-only */, 2);
    ASSERT_GT(area, 0) << "error " << VQ_ERRORTEST();
    DBFAREA* d = current_dbf();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->header[0], fx.version);
    EXPECT_EQ(int(dbf_record_count(d)), fx.recordCount);
    EXPECT_EQ(dbf_header_length(d), fx.headerLength);
    EXPECT_EQ(d->recordLength, fx.recordLength);
    // An ASSERT, because the loop below indexes d->fields by the fixture's count and would run
    // past the end on a shorter table.
    ASSERT_EQ(d->fieldCount, fx.fields.size());
    for (size_t i = 0; i < fx.fields.size(); ++i) {
      EXPECT_EQ(d->fields[i].name, fx.fields[i].name);
      EXPECT_EQ(d->fields[i].type, fx.fields[i].type);
      EXPECT_EQ(d->fields[i].length, fx.fields[i].length);
      EXPECT_EQ(d->fields[i].decimals, fx.fields[i].decimals);
      EXPECT_EQ(d->fields[i].offset, fx.fields[i].offset);
    }
    // Version byte 0xF5 must bring a memo file; for any other version the pointer must stay null.
    bool hasMemo = fx.version == 0xF5;
    EXPECT_EQ(d->memoFile != nullptr, hasMemo);
    EXPECT_EQ(d->translate, 0);
    // Positioned on the first record; an empty table stands on the phantom record.
    EXPECT_EQ(d->recordNumber, 1u);
    EXPECT_EQ(d->eof, fx.recordCount == 0 ? 1 : 0);
    EXPECT_EQ(VQ_ERRORTEST(), 0);
    VQ_CLOSE();
  }
}

TEST_F(OpenThroughEngine, OpenModesAndCloseLeaveTheFileAlone) {
  dbftest::TempDir dir;
  // Each record image is 13 bytes: the deletion flag, 8 for NAME, 4 for N, so " alpha   12.5"
  // holds "alpha   " and "12.5".
  auto bytes = dbftest::make_dbf(0x03, {{"NAME", 'C', 8}, {"N", 'N', 4, 1}}, {" alpha   12.5", " beta     1.0"});
  std::string path = dir.file("MODES.DBF");
  dbftest::write_file(path, bytes);
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    // Lower case and no extension, though the file is MODES.DBF: the open has to find it anyway,
    // and the alias comes back in upper case.
    int16_t area = VQ_USE(dir.file("modes").c_str(), "modes", mode, 2);
    ASSERT_GT(area, 0);
    DBFAREA* d = current_dbf();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->alias, "MODES");
    EXPECT_EQ(d->readOnly, mode == 1 ? 1 : 0);
    EXPECT_EQ(d->shared, mode == 2 ? 0 : 1) << "shared opens are direct unless the profile marks a fixed drive";
    EXPECT_EQ(dbf_record_count(d), 2u);
    VQ_CLOSE();
    // Compared only after VQ_CLOSE, so a header rewritten while closing would show up too.
    EXPECT_EQ(dbftest::read_file(path), bytes) << "an unmodified table is left byte-identical";
  }
}

TEST_F(OpenThroughEngine, ExclusiveOpenRefusesASecondOpen) {
  dbftest::TempDir dir;
  std::string path = dir.file("EXCL.DBF");
  dbftest::write_file(path, dbftest::make_dbf(0x03, {{"A", 'C', 2}}));
  ASSERT_GT(VQ_USE(path.c_str(), "ONE", 2, 2), 0);
  // Even a shared open (mode 0) is refused while area ONE holds the file exclusively.
  EXPECT_EQ(VQ_USE(path.c_str(), "TWO", 0, 2), 0);
  EXPECT_EQ(VQ_ERRORTEST(), 1800);
}

TEST_F(OpenThroughEngine, AreaIsBoundToTheDriversMethodTable) {
  dbftest::TempDir dir;
  std::string seed = dir.file("SEED.DBF");
  dbftest::write_file(seed, dbftest::make_dbf(0x03, {{"A", 'C', 1}}));
  ASSERT_GT(VQ_USE(seed.c_str(), "SEED", 2, 2), 0);
  _TASKINFO_* t = TASKPTR();
  _WORKAREA_* wa = t->areaTable[t->currentArea].area;
  const METHODTABLE* m = wa->methods;
  ASSERT_NE(m, nullptr);
  char sys[32] = "";
  // Methods are called straight through the area's table, with the area as first argument; they
  // answer 1 for success and 0 for failure.
  EXPECT_EQ(m->DBFSYSNAME(wa, sys), 1);
  EXPECT_STREQ(sys, "ZUVUDI 1.32.09");
  uint16_t n = 0;
  EXPECT_EQ(m->DBFFIELDCOUNT(wa, &n), 1);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(m->DBFUNSUPPORTED(wa, nullptr), 0);
  EXPECT_EQ(VQ_ERRORTEST(), 6230) << "reported once, and readable with the hook on";
  EXPECT_EQ(VQ_ERRORTEST(), 0);
}

}  // namespace
