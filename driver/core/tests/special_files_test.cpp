// Names that lead to something other than a regular file (a FIFO, a device):
// refused at once, before anything is read, and never deleted by a create.
// Each case runs in a child process with an alarm, so that an open that
// blocks fails the case instead of hanging the suite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "dbf_support.h"
#include "zbe/dbfarea.h"
#include "fake_services.h"
#include "file.h"
#include "methods.h"
#include "table_fixture.h"
#include "table_support.h"

namespace {

constexpr unsigned kAlarmSeconds = 5;
constexpr int kBlocked = 255;  // the child ended by its alarm

class SpecialFiles : public TableTest {
 protected:
  // Runs body in a child that the alarm ends should it block; answers its
  // exit status (kBlocked when killed).
  static int bounded(const std::function<int()>& body) {
    return tabletest::in_child([&] {
      alarm(kAlarmSeconds);
      return body();
    });
  }
  void fifo(const std::string& name) { ASSERT_EQ(mkfifo(dir_.file(name).c_str(), 0600), 0) << name; }
  bool is_fifo(const std::string& name) const {
    struct stat st;
    return lstat(dir_.file(name).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  }
};

const std::vector<dbftest::FieldDef> kFields = {{"NAME", 'C', 10}, {"NOTE", 'M', 10}};

// The file layer: every open mode of a FIFO fails with its mode's error;
// none blocks, and a create neither deletes nor replaces it.
TEST_F(SpecialFiles, FileLayerRefusesFifosAndDevicesInEveryMode) {
  fifo("PIPE.DBF");
  struct Case {
    const char* what;
    std::string name;
    int mode;
    int code;
  } cases[] = {
      {"FIFO shared", dir_.file("PIPE.DBF"), FMODE_SHARED, 1800},
      {"FIFO shared read-only", dir_.file("PIPE.DBF"), FMODE_SHARED | FMODE_READONLY, 1800},
      {"FIFO exclusive", dir_.file("PIPE.DBF"), FMODE_EXCLUSIVE, 1800},
      {"FIFO exclusive read-only", dir_.file("PIPE.DBF"), FMODE_EXCLUSIVE | FMODE_READONLY, 1800},
      {"FIFO create new", dir_.file("PIPE.DBF"), FMODE_CREATE_NEW, 1600},
      {"FIFO replace", dir_.file("PIPE.DBF"), FMODE_REPLACE, 1600},
      {"character device read-only", "/dev/zero", FMODE_SHARED | FMODE_READONLY, 1800},
  };
  for (const Case& c : cases) {
    int rc = bounded([&] {
      fake::clear_reports();
      if (FILEOPEN(c.name.c_str(), c.mode, nullptr) != nullptr) return 1;
      if (fake::codes() != std::vector<int>{c.code}) return 2;
      return FILEREGISTRY() == nullptr ? 0 : 3;
    });
    EXPECT_EQ(rc, 0) << c.what << (rc == kBlocked ? ": blocked" : "");
    EXPECT_TRUE(is_fifo("PIPE.DBF")) << c.what;
  }
}

// A table, memo or structural index name that is a FIFO, opened read-only
// (a read-only open of a FIFO blocks until a writer comes) and read/write.
TEST_F(SpecialFiles, TableAndCompanionFifosNeverBlockTheOpen) {
  dbftest::write_file(dir_.file("MEMO.DBF"), dbftest::make_dbf(0xF5, kFields, {" a"}));
  fifo("MEMO.FPT");
  dbftest::write_file(dir_.file("BAG.DBF"), dbftest::make_dbf(0x03, {{"NAME", 'C', 10}}, {" a"}));
  fifo("BAG.CDX");
  fifo("PIPE.DBF");
  struct Case {
    const char* what;
    const char* table;
    bool readOnly;
    MRESULT opens;
    std::vector<int> codes;
  } cases[] = {
      {"table read-only", "PIPE.DBF", true, 0, {1800}},
      {"table read/write", "PIPE.DBF", false, 0, {1800}},
      // The memo file's failure does not fail the table's open.
      {"memo read-only", "MEMO.DBF", true, 1, {1800}},
      {"memo read/write", "MEMO.DBF", false, 1, {1800}},
      // The structural index is only probed, quietly.
      {"index read-only", "BAG.DBF", true, 1, {}},
      {"index read/write", "BAG.DBF", false, 1, {}},
  };
  for (const Case& c : cases) {
    int rc = bounded([&] {
      fake::clear_reports();
      std::string path = dir_.file(c.table), alias = "T";
      _WORKAREA_* wa = fake::add_area(1, 2, nullptr);
      DBOPENINFO req{1, path.c_str(), alias.data(), 1, int16_t(c.readOnly)};
      if (DBFOPEN(wa, &req) != c.opens) return 1;
      if (fake::codes() != c.codes) return 2;
      if (c.opens && wa->dbf->memoFile != nullptr) return 3;
      return 0;
    });
    EXPECT_EQ(rc, 0) << c.what << (rc == kBlocked ? ": blocked" : "");
  }
}

}  // namespace
