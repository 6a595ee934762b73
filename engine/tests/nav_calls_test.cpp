// Navigation, record and lock calls through the VQ_ interface.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "zbe/dbfarea.h"
#include "move_observer.h"
#include "vq_support.h"
#include "zbe/errors.h"

using dbftest::FieldDef;
using vqtest::codes;
using vqtest::current_dbf;

namespace {


std::vector<unsigned char> table(const std::string& flags) { return dbftest::numbered_table(flags); }

using NavCalls = vqtest::VqTest;

TEST_F(NavCalls, PositionsAndFlags) {
  ASSERT_GT(use(table("   "), "T"), 0);
  EXPECT_EQ(VQ_RECCOUNT(), 3);
  EXPECT_EQ(VQ_RECNO(), 1);  // VQ_USE went to the top
  EXPECT_EQ(VQ_BOF(), 0);
  EXPECT_EQ(VQ_EOF(), 0);
  VQ_GOBOTTOM();
  EXPECT_EQ(VQ_RECNO(), 3);
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "r003");
  VQ_SKIP(1);
  EXPECT_EQ(VQ_RECNO(), 4);
  EXPECT_EQ(VQ_EOF(), -1);
  EXPECT_EQ(VQ_BOF(), 0);
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "    ");
  VQ_GOTOP();
  VQ_SKIP(-1);
  EXPECT_EQ(VQ_RECNO(), 1);
  EXPECT_EQ(VQ_BOF(), -1);
  for (uint32_t target : {0u, 4u, 0xFFFFFFFFu}) {
    VQ_GO(target);
    EXPECT_EQ(VQ_RECNO(), 4);
    EXPECT_EQ(VQ_EOF(), -1);
    EXPECT_EQ(VQ_BOF(), 0);
  }
  VQ_GO(2);
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "r002");
  EXPECT_TRUE(codes().empty());
}

TEST_F(NavCalls, EmptyTableIsAtBothEnds) {
  ASSERT_GT(use(table(""), "E"), 0);
  EXPECT_EQ(VQ_RECCOUNT(), 0);
  EXPECT_EQ(VQ_RECNO(), 1);
  EXPECT_EQ(VQ_BOF(), -1);
  EXPECT_EQ(VQ_EOF(), -1);
  VQ_SKIP(1);
  EXPECT_EQ(VQ_BOF(), 0);
  EXPECT_EQ(VQ_EOF(), -1);
}

TEST_F(NavCalls, NoCurrentAreaReports3200) {
  EXPECT_EQ(VQ_BOF(), 0);
  EXPECT_EQ(VQ_EOF(), 0);
  EXPECT_EQ(VQ_RECNO(), 0);
  VQ_SKIP(1);
  EXPECT_EQ(VQ_RECSIZE(), 0);
  EXPECT_EQ(codes(), (std::vector<int>{3200, 3200, 3200, 3200, 3200}));
}

TEST_F(NavCalls, SkipZeroStillReadsTheRecordAgain) {
  // Shared: the file is read directly, so another program's change shows.
  ASSERT_GT(use(table("   "), "S", 0), 0);
  ASSERT_EQ(current_dbf()->shared, 1);
  VQ_GO(2);
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "r002");
  auto bytes = dbftest::read_file(path("S"));
  std::memcpy(&bytes[dbf_header_length(current_dbf()) + 5 + 1], "XX02", 4);
  dbftest::write_file(path("S"), bytes);
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "r002");  // the buffer is still valid
  VQ_SKIP(0);
  EXPECT_EQ(VQ_RECNO(), 2);
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "XX02");
}

// Each VQ_GO lands on the record number, EOF flag and NAME given.
struct GoCase {
  uint32_t go;
  int32_t recno;
  int16_t eof;
  const char* name;
};

void expect_goes(std::initializer_list<GoCase> cases) {
  for (const GoCase& c : cases) {
    SCOPED_TRACE(c.go);
    VQ_GO(c.go);
    EXPECT_EQ(VQ_RECNO(), c.recno);
    EXPECT_EQ(VQ_EOF(), c.eof);
    EXPECT_STREQ(VQ_GETSTRING("NAME"), c.name);
  }
}

// A shared table's records past the count learned last may have been
// appended by another program since: a VQ_GO beyond that count asks the file
// again, and lands on the phantom record only beyond the file's records.
TEST_F(NavCalls, SharedGoFindsRecordsAnotherProgramAppended) {
  ASSERT_GT(use(table("   "), "A", ZBE_OPEN_SHARED), 0);
  VQ_GO(3);
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "r003");
  VQ_GO(2);
  // The other program appends records 4 and 5 and counts them in the header.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::vector<unsigned char> longer = table("     ");
    const size_t start = size_t(longer[8]) | size_t(longer[9]) << 8;  // the header's length
    int fd = ::open(path("A").c_str(), O_WRONLY);
    bool ok = fd >= 0;
    // The records first, then the header, as an append writes them.
    ok = ok && ::pwrite(fd, &longer[start + 3 * 5], longer.size() - start - 3 * 5, off_t(start + 3 * 5)) > 0;
    ok = ok && ::pwrite(fd, longer.data(), 32, 0) == 32;
    _exit(ok && ::close(fd) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  expect_goes({{1, 1, 0, "r001"}, {4, 4, 0, "r004"}, {5, 5, 0, "r005"}, {6, 6, -1, "    "}, {9, 6, -1, "    "},
               {3, 3, 0, "r003"}});
  EXPECT_EQ(VQ_RECCOUNT(), 5);
  EXPECT_TRUE(codes().empty());
}

// A record within the count learned last that is gone all the same (the
// file cut short by a program that ignores the rules) is reported by the
// read, and the area lands on the phantom record of the count the file now
// holds, never on that number with the bytes of the record read before.
TEST_F(NavCalls, SharedGoToARecordCutAwayLandsOnThePhantom) {
  ASSERT_GT(use(table("     "), "A", ZBE_OPEN_SHARED), 0);
  VQ_GO(5);
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "r005");
  const std::vector<unsigned char> three = table("   ");
  ASSERT_EQ(::truncate(path("A").c_str(), off_t(three.size() - 1)), 0);  // records 4 and 5 cut away
  expect_goes({{4, 4, -1, "    "}, {5, 4, -1, "    "}, {2, 2, 0, "r002"}});
  EXPECT_EQ(VQ_RECCOUNT(), 3);
  EXPECT_EQ(codes(), std::vector<int>{zbe::E_FILE_READ});
}

TEST_F(NavCalls, SkipHonoursSetDeletedOnlyWhenOn) {
  ASSERT_GT(use(table(" ** "), "D"), 0);
  VQ_GOTOP();
  VQ_SKIP(1);
  EXPECT_EQ(VQ_RECNO(), 2);
  EXPECT_EQ(VQ_DELETED(), -1);
  TASKPTR()->deleted = 1;
  VQ_GOTOP();
  VQ_SKIP(1);
  EXPECT_EQ(VQ_RECNO(), 4);
  EXPECT_EQ(VQ_DELETED(), 0);
  VQ_SKIP(-1);
  EXPECT_EQ(VQ_RECNO(), 1);
  EXPECT_TRUE(codes().empty());
}

TEST_F(NavCalls, SeekWithoutAnOrderAndBadKeys) {
  ASSERT_GT(use(table(" "), "K"), 0);
  EXPECT_EQ(VQ_SEEK("r001"), 0);
  EXPECT_EQ(VQ_FOUND(), 0);
  EXPECT_EQ(VQ_SEEK(nullptr), 0);
  EXPECT_EQ(VQ_SEEKBIN("r001", 0), 0);
  EXPECT_EQ(VQ_SEEKBIN(nullptr, 4), 0);
  EXPECT_EQ(codes(), (std::vector<int>{zbe::E_ORDER_SELECT, 3150, 3150, 3150}));
}

TEST_F(NavCalls, RecordImagesAndTableInformation) {
  ASSERT_GT(use(table(" * "), "INFO"), 0);
  VQ_GO(2);
  EXPECT_EQ(VQ_RECSIZE(), 5);
  char image[8];
  std::memset(image, 'x', sizeof image);
  VQ_GETRECORD(image);
  EXPECT_EQ(std::string(image, 6), "*r002x");
  char small[3] = {0, 0, 0};
  EXPECT_EQ(VQ_GETRECORDN(small, 2), 5);
  EXPECT_EQ(std::string(small, 3), std::string("*r\0", 3));
  EXPECT_EQ(VQ_PUTRECORDN(" abc", 4), 0);  // shorter than the record
  EXPECT_EQ(codes(), std::vector<int>{3150});
  EXPECT_EQ(VQ_PUTRECORDN(" abcd", 5), -1);
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "abcd");
  EXPECT_EQ(VQ_DELETED(), 0);

  EXPECT_EQ(std::string(VQ_BASENAME()), path("INFO"));
  EXPECT_STREQ(VQ_ALIAS(0), "INFO");
  std::strcpy(TASKPTR()->datePicture, "DD.MM.CCYY");
  EXPECT_STREQ(VQ_BASEDATE(), "27.12.2026");  // the test tables' header date
}

TEST_F(NavCalls, AliasOfAnotherAreaLeavesTheCurrentOne) {
  int16_t a = use(table(" "), "FIRST");
  int16_t b = use(table(" "), "SECOND");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(VQ_WORKAREA(nullptr), b);
  EXPECT_STREQ(VQ_ALIAS(a), "FIRST");
  EXPECT_EQ(VQ_WORKAREA(nullptr), b);
  EXPECT_STREQ(VQ_ALIAS(200), "");
  EXPECT_STREQ(VQ_ALIAS(-3), "");
  EXPECT_EQ(VQ_WORKAREA(nullptr), b);
  EXPECT_TRUE(codes().empty());
}

// The commit puts every change into the file before the table closes: a
// shared table writes at once; an exclusive one keeps its records in the
// driver's block cache until the commit writes them back and syncs.
TEST_F(NavCalls, AppendDeleteRecallAndCommit) {
  for (int mode : {ZBE_OPEN_SHARED, ZBE_OPEN_EXCLUSIVE}) {
    SCOPED_TRACE(mode);
    std::string name = mode == ZBE_OPEN_SHARED ? "W" : "X";
    ASSERT_GT(use(table("  "), name, mode), 0);
    VQ_APPENDBLANK();
    EXPECT_EQ(VQ_RECCOUNT(), 3);
    EXPECT_EQ(VQ_RECNO(), 3);
    VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "new");
    VQ_GO(1);
    VQ_DELETE();
    EXPECT_EQ(VQ_DELETED(), -1);
    VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "one");
    VQ_COMMIT();
    // Read through a descriptor of its own while the table is still open.
    auto bytes = dbftest::read_file(path(name));
    size_t start = dbf_header_length(current_dbf());
    ASSERT_GE(bytes.size(), start + 15);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[start]), 15), "*one  r002 new ");
    EXPECT_EQ(bytes[4], 3);  // the header's record count
    VQ_RECALL();
    EXPECT_EQ(VQ_DELETED(), 0);
    VQ_CLOSE();
  }
  EXPECT_TRUE(codes().empty());
}

// An exclusive table's write-back that fails at the commit is reported by
// the commit (2500), not first when the table closes. A child process whose
// file size limit stands in for a full disk.
TEST_F(NavCalls, CommitReportsAFailedWriteBack) {
  ASSERT_GT(use(dbftest::make_dbf(0x03, {{"TEXT", 'C', 250}}), "FULL", ZBE_OPEN_EXCLUSIVE), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &lim);
    for (int i = 0; i < 20; ++i) VQ_APPENDBLANK();  // 5000 bytes, all in the cache
    int bad = codes().empty() ? 0 : 1;
    VQ_COMMIT();
    if (codes() != std::vector<int>{zbe::E_FILE_WRITE}) bad |= 2;
    _exit(bad);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// VQ_SKIP answers no text: the caller's last text result stays.
TEST_F(NavCalls, SkipLeavesTheTextResult) {
  ASSERT_GT(use(table("  "), "R"), 0);
  const char* text = VQ_GETSTRING("NAME");
  VQ_SKIP(1);
  EXPECT_EQ(VQ_RECNO(), 2);
  EXPECT_STREQ(text, "r001");
}

// On the phantom record an edit has nowhere to go: the put, the delete and
// the recall are refused with 3100; the buffer and the file stay as they
// were, also after the commit and the close.
TEST_F(NavCalls, PhantomRecordTakesNoEdit) {
  ASSERT_GT(use(table("  "), "PH"), 0);
  const auto before = dbftest::read_file(path("PH"));
  VQ_GO(0);
  ASSERT_EQ(VQ_EOF(), -1);
  VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "zz");
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "    ");
  VQ_DELETE();
  EXPECT_EQ(VQ_DELETED(), 0);
  VQ_RECALL();
  EXPECT_EQ(codes(), std::vector<int>(3, zbe::E_RECORD_NUMBER));
  VQ_COMMIT();
  VQ_CLOSE();
  EXPECT_EQ(dbftest::read_file(path("PH")), before);
}

// Which export synchronises child areas (slot 40) and which sends the
// data-change notice (1125). The observer takes both in place of the real
// ones, as if the area had relations and bound windows.
std::vector<int> g_sent;

struct Observing {
  Observing() {
    g_sent.clear();
    ZBE_SETMOVEOBSERVER([](int what) { g_sent.push_back(what); });
  }
  ~Observing() { ZBE_SETMOVEOBSERVER(nullptr); }
};

TEST_F(NavCalls, ChildSyncAndNoticeByExport) {
  ASSERT_GT(use(table("   "), "OBS"), 0);
  constexpr int kSync = 40, kNotice = 1125;
  struct Case {
    const char* what;
    std::function<void()> call;
    std::vector<int> sent;
  } cases[] = {
      {"VQ_GO", [] { VQ_GO(2); }, {kSync, kNotice}},
      {"VQ_SKIP(0)", [] { VQ_SKIP(0); }, {kSync, kNotice}},
      {"VQ_GOTOP", [] { VQ_GOTOP(); }, {kSync, kNotice}},
      {"VQ_SEEK not found", [] { EXPECT_EQ(VQ_SEEK("r001"), 0); }, {kNotice}},
      {"VQ_DELETE", [] { VQ_DELETE(); }, {kNotice}},
      {"VQ_RECALL", [] { VQ_RECALL(); }, {kNotice}},
      {"VQ_PUTRECORD", [] { VQ_PUTRECORD(" abcd"); }, {kSync}},
      {"VQ_REPLACE", [] { VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "wxyz"); }, {kSync}},
      {"VQ_COMMIT", [] { VQ_COMMIT(); }, {kNotice}},
      {"VQ_RECNO", [] { EXPECT_EQ(VQ_RECNO(), 1); }, {}},
  };
  Observing observing;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_sent.clear();
    c.call();
    EXPECT_EQ(g_sent, c.sent);
  }
  EXPECT_EQ(codes(), std::vector<int>{zbe::E_ORDER_SELECT});  // the seek without an order
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "wxyz");
}

TEST_F(NavCalls, Locks) {
  ASSERT_GT(use(table("   "), "L", 0), 0);
  // Record 0 is refused before the driver could take the header lock.
  EXPECT_EQ(VQ_RLOCK(0), 0);
  EXPECT_EQ(codes(), std::vector<int>{zbe::E_RECORD_NUMBER});
  EXPECT_EQ(current_dbf()->lockState, -1);
  vqtest::clear_codes();

  EXPECT_EQ(VQ_RLOCK(2), -1);
  EXPECT_EQ(VQ_RLOCK(3), -1);
  _WORKAREA_* wa = TASKPTR()->areaTable[TASKPTR()->currentArea].area;
  EXPECT_EQ(wa->lockInProgress, 0);
  EXPECT_EQ(VQ_LOCKED(2), -1);
  EXPECT_EQ(VQ_LOCKED(1), 0);
  EXPECT_EQ(VQ_LOCKCOUNT(), 2);
  uint32_t list[2] = {0, 0};
  EXPECT_EQ(VQ_DBRLOCKLISTN(list, 2), -1);
  EXPECT_EQ(list[0] + list[1], 5u);
  VQ_UNLOCK(0);
  EXPECT_EQ(VQ_LOCKCOUNT(), 0);
  EXPECT_EQ(VQ_LOCKED(2), 0);
  EXPECT_EQ(VQ_FLOCK(), -1);
  EXPECT_EQ(VQ_LOCKED(0), -1);
  VQ_UNLOCK(0);
  EXPECT_TRUE(codes().empty());
}

TEST_F(NavCalls, LockSettings) {
  struct Case {
    int in, stored;
  } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {7, 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(VQ_SETLOCKTIMEOUT(c.in), c.stored);
    EXPECT_EQ(TASKPTR()->lockTimeout, c.stored);
  }
  TASKPTR()->lockMode = 5;
  TASKPTR()->lockModeSet = 0;
  VQ_SETLOCKMODE(3);
  EXPECT_EQ(TASKPTR()->lockMode, 5);
  EXPECT_EQ(TASKPTR()->lockModeSet, 1);
  VQ_SETLOCKMODE(6);
  EXPECT_EQ(TASKPTR()->lockMode, 1);
  VQ_SETLOCKMODE(7);
  EXPECT_EQ(TASKPTR()->lockMode, 0);
  VQ_SETLOCKTIMEOUT(1);
}

}  // namespace
