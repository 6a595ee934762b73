// Two programs on one shared bag: one inserts 10,000 keys in batches, each
// under the header lock and raising the change counter, and reports through a
// pipe how many it has committed; the other seeks and walks between the
// batches. Every check after a refresh sees a sound tree holding every key
// committed before it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "zbe/dbfarea.h"
#include "index_support.h"
#include "services.h"
#include "table_support.h"

namespace {

constexpr uint32_t KEYS = 10000;
constexpr uint32_t BATCH = 50;

// The i-th key the writer inserts: a fixed permutation, so that keys land
// all over the tree and split pages everywhere. Record number = p + 1.
uint32_t nth(uint32_t i) { return (i * 7919u) % KEYS; }
std::string key_for(uint32_t p) { return "K" + std::to_string(100000 + p); }

// Refreshes until the header lock is had (the other program may hold it).
bool refresh(ORDERTAG* o, int forWrite) {
  for (int tries = 0; tries < 200; ++tries)
    if (ORDERHEADERREFRESH(o, forWrite) == 0) return true;
  return false;
}

// After every tenth batch the writer waits for a check of the reader to
// have ended, so that checks fall between its batches whatever the timing.
int writer(const std::string& dbf, const std::string& cdx, int out, int acks) {
  tabletest::close_all();
  ixtest::install();
  vcdx::task()->turboRead = 0;
  WA* wa = tabletest::open_table(1, dbf, "WRITER", true);
  if (!wa) return 1;
  ORDERBAG* bag = ORDERBAGOPEN(wa, cdx.c_str(), 1);
  ORDERTAG* o = bag ? ORDERTAGOPEN(bag, 1536, "TAG1", VT_CHARACTER) : nullptr;
  if (!o) return 2;
  for (uint32_t done = 0; done < KEYS;) {
    if (!refresh(o, 1)) return 3;
    for (uint32_t end = done + BATCH; done < end; ++done) ixtest::insert(o, key_for(nth(done)), nth(done) + 1);
    if (ORDERHEADERFLUSH(o, 1) != 0) return 4;
    if (write(out, &done, sizeof done) != sizeof done) return 5;
    char ack;
    if (done % (10 * BATCH) == 0 && done < KEYS && read(acks, &ack, 1) != 1) return 6;
  }
  ORDERBAGCLOSE(bag);
  tabletest::close_all();
  return 0;
}

TEST(Concurrency, AReaderSeesEveryCommittedKeyInASoundTreeWhileAnotherProgramInserts) {
  ixtest::install();
  // Turbo read off: the table and its bags are truly shared (locked, read
  // from the file), as between two programs that both write.
  vcdx::task()->turboRead = 0;
  dbftest::TempDir dir;
  {
    WA* wa = ixtest::open_table(dir, "T.DBF", {{"NAME", 'C', 10}}, 2, true);
    ASSERT_NE(wa, nullptr);
    auto bt = ixtest::new_order(wa, dir.file("T.CDX"), VT_CHARACTER, 10);
    ASSERT_NE(bt.tag, nullptr);
    ASSERT_EQ(bt.tag->headerOffset, 1536u);
    ORDERBAGCLOSE(bt.bag);
    tabletest::close_all();
  }
  // Nothing is open across the fork: each program has its own files (and
  // so its own locks), as two programs would.

  int fds[2], acks[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(pipe(acks), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    close(acks[1]);
    int rc = 250;
    try {
      rc = writer(dir.file("T.DBF"), dir.file("T.CDX"), fds[1], acks[0]);
    } catch (...) {
    }
    _exit(rc);
  }
  close(fds[1]);
  close(acks[0]);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  fcntl(acks[1], F_SETFL, O_NONBLOCK);
  void (*savedPipe)(int) = signal(SIGPIPE, SIG_IGN);
  WA* wa = tabletest::open_table(1, dir.file("T.DBF"), "READER", true);
  ASSERT_NE(wa, nullptr);
  ORDERBAG* bag = ORDERBAGOPEN(wa, dir.file("T.CDX").c_str(), 1);
  ASSERT_NE(bag, nullptr);
  ORDERTAG* o = ORDERTAGOPEN(bag, 1536, "TAG1", VT_CHARACTER);
  ASSERT_NE(o, nullptr);

  uint32_t committed = 0;
  bool ended = false;
  for (int round = 0; round < 100000 && !::testing::Test::HasFailure(); ++round) {
    // What the writer committed before this check.
    uint32_t n;
    ssize_t got;
    while ((got = read(fds[0], &n, sizeof n)) == sizeof n) committed = n;
    if (got == 0) ended = true;
    const bool last = ended;
    ASSERT_TRUE(refresh(o, 0));
    const ORDERCHECK c = ORDERVALIDATE(o, 0);
    EXPECT_TRUE(c.ok) << "page " << c.page << ": " << c.what << " after " << committed << " keys";
    EXPECT_GE(c.keys, committed);
    std::vector<bool> seen(KEYS + 1, false);
    const std::vector<ixtest::Entry> forward = ixtest::walk(o, true);
    for (const ixtest::Entry& e : forward) {
      ASSERT_TRUE(e.second >= 1 && e.second <= KEYS);
      EXPECT_EQ(e.first, ixtest::padded(o, key_for(e.second - 1)));
      seen[e.second] = true;
    }
    EXPECT_EQ(ixtest::walk(o, false).size(), forward.size());
    for (uint32_t i = 0; i < committed; ++i) {
      ASSERT_TRUE(seen[nth(i) + 1]) << "committed key " << key_for(nth(i)) << " missing after " << committed;
    }
    // Seeks of the first, the newest and a middle committed key.
    for (uint32_t i : {0u, committed / 2, committed ? committed - 1 : 0u}) {
      if (i >= committed) continue;
      const std::string k = ixtest::padded(o, key_for(nth(i)));
      EXPECT_EQ(TAGSEEKKEY(o, reinterpret_cast<const unsigned char*>(k.data()), 10, 0), 0) << k;
      EXPECT_EQ(o->currentRecord, nth(i) + 1);
    }
    ORDERHEADERFLUSH(o, 0);
    if (last) break;
    const char ack = 1;
    if (write(acks[1], &ack, 1) != 1) {
      // The writer has all the acknowledgements it waits for.
    }
  }
  close(fds[0]);
  close(acks[1]);
  signal(SIGPIPE, savedPipe);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(committed, KEYS);
  ORDERBAGCLOSE(bag);
  tabletest::close_all();
}

}  // namespace
