// A program killed while it appends leaves a table that opens and whose
// counted records were all written in full: never a run of zero bytes that
// the cache had not written yet inside the counted table, never a record
// count on disk ahead of the records it counts, and in a shared table every
// record whose commit was answered is there.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dbf_support.h"
#include "zbe/dbfarea.h"
#include "fake_services.h"
#include "methods.h"
#include "table_support.h"

namespace {

constexpr int kRuns = 20;
constexpr int kStallMs = 30000;
constexpr uint16_t kHeader = 65;  // one field
constexpr uint16_t kLength = 48;  // delete byte + C(47): a block holds 21 records and a third

std::string record_image(uint32_t n) {
  char text[64];
  std::snprintf(text, sizeof text, " record %07u", n);
  std::string s(text);
  s.resize(kLength, '.');
  return s;
}

struct Crash {
  std::string path;
  uint32_t lastCommitted = 0;  // shared runs: the last record whose commit was answered
};

// Appends records 1, 2, ... in a child process and kills it with SIGKILL
// once it has reported `target` records; the child reports after every
// committed record (shared) or every 16th append (exclusive).
Crash append_and_kill(const std::string& path, bool shared, uint32_t limit, uint32_t target) {
  dbftest::write_file(path, dbftest::make_dbf(0x03, {{"TEXT", 'C', kLength - 1}}));
  int report[2];
  Crash out{path};
  if (pipe(report) != 0) return out;
  pid_t pid = fork();
  if (pid < 0) return out;
  if (pid == 0) {
    close(report[0]);
    tabletest::install();
    fake::task_row()->lockTimeout = 30;
    WA* wa = tabletest::open_table(1, path, "T", shared);
    if (!wa) _exit(1);
    for (uint32_t n = 1; n <= limit; ++n) {
      const std::string image = record_image(n);
      if (DBFAPPEND(wa, 0) != 1 || wa->dbf->recordNumber != n) _exit(2);
      if (DBFPUTREC(wa, image.data()) != 1) _exit(3);
      if (shared && DBFFLUSH(wa) != 1) _exit(4);
      if ((shared || n % 16 == 0) && write(report[1], &n, sizeof n) != sizeof n) _exit(5);
    }
    close(report[1]);
    pause();  // the kill comes
    _exit(0);
  }
  close(report[1]);
  uint32_t n = 0;
  bool killed = false;
  // A child that stops reporting (it never should) is killed too.
  struct pollfd reports = {report[0], POLLIN, 0};
  while (poll(&reports, 1, kStallMs) > 0 && read(report[0], &n, sizeof n) == sizeof n) {
    out.lastCommitted = n;
    if (!killed && n >= target) {
      kill(pid, SIGKILL);
      killed = true;
    }
  }
  if (!killed) kill(pid, SIGKILL);
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!shared) out.lastCommitted = 0;
  return out;
}

uint32_t header_count(const std::vector<unsigned char>& file) {
  return uint32_t(file[4] | file[5] << 8 | file[6] << 16 | uint32_t(file[7]) << 24);
}

// Every record up to `count` is the one the program wrote; the last may
// still be blank (appended, its text not written yet).
void expect_records_in_full(const std::vector<unsigned char>& file, uint32_t count, const char* which) {
  ASSERT_GE(file.size(), kHeader + size_t(count) * kLength) << which << " count " << count;
  for (uint32_t r = 1; r <= count; ++r) {
    const std::string rec(file.begin() + long(kHeader + size_t(r - 1) * kLength),
                          file.begin() + long(kHeader + size_t(r) * kLength));
    if (rec == record_image(r)) continue;
    if (r == count && rec == std::string(kLength, ' ')) continue;
    ADD_FAILURE() << which << ": record " << r << " of " << count << " is not as written: "
                  << ::testing::PrintToString(rec);
    return;
  }
}

class Crashes : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { tabletest::install(); }
  void TearDown() override { tabletest::close_all(); }
  dbftest::TempDir dir_;
};

TEST_P(Crashes, KilledAppendsLeaveWholeRecords) {
  const bool shared = GetParam();
  // Exclusive appends go through the block cache (a block holds 21 records):
  // far more records than its 30 blocks hold.
  const uint32_t limit = shared ? 400 : 4000;
  std::random_device seedSource;
  const unsigned seed = seedSource();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::vector<Crash> crashes;
  for (int run = 0; run < kRuns; ++run) {
    const uint32_t target = 1 + random() % limit;
    crashes.push_back(append_and_kill(dir_.file("T" + std::to_string(run) + ".DBF"), shared, limit, target));
  }
  std::vector<std::string> paths;
  for (const Crash& c : crashes) {
    SCOPED_TRACE(c.path);
    paths.push_back(c.path);
    const auto file = dbftest::read_file(c.path);
    ASSERT_GE(file.size(), kHeader);
    const uint32_t stored = header_count(file);
    EXPECT_GE(stored, c.lastCommitted) << "a committed record is not counted";
    expect_records_in_full(file, stored, "header count");
    // A shared open counts the records by the file's size.
    expect_records_in_full(file, uint32_t((file.size() - kHeader) / kLength), "count by size");
    for (bool sharedOpen : {false, true}) {
      WA* wa = tabletest::open_table(1, c.path, "T", sharedOpen);
      EXPECT_NE(wa, nullptr) << "the table opens";
      tabletest::close_all();
    }
  }
  // Another program reads every counted record.
  if (dbftest::python_with_dbf().empty()) GTEST_SKIP() << "python3-dbf is not installed";
  std::string out, err;
  ASSERT_TRUE(dbftest::run_python_dbf("import sys, dbf\n"
                                      "for p in sys.argv[1:]:\n"
                                      "    t = dbf.Table(p); t.open()\n"
                                      "    n = sum(1 for r in t if r.text or True)\n"
                                      "    print(n); t.close()\n",
                                      paths, &out, &err))
      << err;
  std::string expected;
  for (const Crash& c : crashes) expected += std::to_string(header_count(dbftest::read_file(c.path))) + "\n";
  EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(SharedAndExclusive, Crashes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Shared" : "Exclusive"; });

}  // namespace
