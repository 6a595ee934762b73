// File layer: registry and sharing, share modes between records, threads and
// processes, the block cache against the bytes on disk, long transfers, the
// scan buffer, temporary files and the name helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_services.h"
#include "file.h"
#include "plat/platform.h"
#include "table_support.h"

namespace {

namespace fs = std::filesystem;

std::string read_disk(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_disk(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes whose value tells their offset apart within a block.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 1024) % 26);
  return s;
}

class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// Runs fn in a second thread, which is a second task with its own row.
template <class Fn>
void in_other_task(Fn fn, int16_t turboRead = 1) {
  std::thread t([&] {
    _TASKINFO_* row = fake::use_thread_row(2);
    row->turboRead = turboRead;
    fn();
  });
  t.join();
}

class FileLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::install();
    char tmpl[] = "/tmp/filelayer-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // No profile of the user's decides what is a fixed drive here.
    profile_ = std::make_unique<EnvVar>("ZBE_WININI", dir_ + "/none.ini");
  }
  void TearDown() override {
    while (FILEREC* f = FILEREGISTRY()) FILECLOSE(f);
    fixed_.reset();
    profile_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  // A file of `blocks` blocks of pattern bytes, opened exclusively.
  FILEREC* open_pattern(const std::string& name, int blocks) {
    write_disk(file(name), pattern(size_t(blocks) * 1024));
    return FILEOPEN(file(name).c_str(), FMODE_EXCLUSIVE, nullptr);
  }
  // Makes the test folder a fixed drive (cached shared opens with turbo read).
  void make_fixed() {
    write_disk(dir_ + "/fixed.ini", "[zbe]\nFixedDrives=" + dir_ + "\n");
    fixed_.reset();
    fixed_ = std::make_unique<EnvVar>("ZBE_WININI", dir_ + "/fixed.ini");
  }
  std::string dir_;
  std::unique_ptr<EnvVar> profile_;
  std::unique_ptr<EnvVar> fixed_;
};

bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// n bytes read from `at` (what the read gave).
std::string read_at(FILEREC* f, int64_t at, uint32_t n) {
  std::string got(n, '\0');
  FILESEEK(f, at, 0);
  const int32_t r = FILEREAD(f, got.data(), n);
  got.resize(r < 0 ? 0 : size_t(r));
  return got;
}

// ------------------------------------------------------------ registry

TEST_F(FileLayer, SameFileTaskAndModeShareOneRecord) {
  write_disk(file("DATA.DBF"), "0123456789");
  FILEREC* a = FILEOPEN(file("DATA.DBF").c_str(), FMODE_SHARED, nullptr);
  ASSERT_NE(a, nullptr);
  // The registry knows the file, not the text: another case or another
  // spelling of the path finds the same record.
  char full[FILE_PATH_SIZE];
  FILEREC* b = FILEOPEN((dir_ + "/./data.dbf").c_str(), FMODE_SHARED, full);
  FILEREC* c = FILEOPEN(file("DATA.DBF").c_str(), FMODE_SHARED, nullptr);
  EXPECT_EQ(b, a);
  EXPECT_EQ(c, a);
  EXPECT_STREQ(full, file("DATA.DBF").c_str());
  EXPECT_EQ(a->useCount, 3);
  EXPECT_EQ(a->cache->useCount, 3);
  int fd = FILEDOSHANDLE(a);

  EXPECT_EQ(FILECLOSE(a), 0);
  EXPECT_EQ(FILECLOSE(a), 0);
  EXPECT_TRUE(fd_open(fd));
  EXPECT_EQ(FILEREGISTRY(), a);
  EXPECT_EQ(FILECLOSE(a), 0);  // the descriptor's close result
  EXPECT_EQ(FILEREGISTRY(), nullptr);
  EXPECT_FALSE(fd_open(fd));
  EXPECT_EQ(FILECLOSE(a), -1);
  EXPECT_TRUE(fake::reports().empty());
}

TEST_F(FileLayer, OtherModeOrTaskGetsOwnRecordSharingTheCache) {
  struct Case {
    const char* name;
    int first, second;
    bool otherTask;
  };
  const Case cases[] = {
      {"read-only beside read/write", FMODE_SHARED, FMODE_SHARED | FMODE_READONLY, false},
      {"same mode, other task", FMODE_SHARED, FMODE_SHARED, true},
      {"read-only, other task", FMODE_SHARED, FMODE_SHARED | FMODE_READONLY, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    write_disk(file("t.dbf"), "abc");
    FILEREC* a = FILEOPEN(file("t.dbf").c_str(), k.first, nullptr);
    ASSERT_NE(a, nullptr);
    FILEREC* b = nullptr;
    if (k.otherTask)
      in_other_task([&] { b = FILEOPEN(file("t.dbf").c_str(), k.second, nullptr); });
    else
      b = FILEOPEN(file("t.dbf").c_str(), k.second, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_NE(FILEDOSHANDLE(b), FILEDOSHANDLE(a));
    EXPECT_EQ(b->cache, a->cache);
    EXPECT_EQ(a->cache->useCount, 2);
    EXPECT_EQ(a->useCount, 1);
    EXPECT_EQ(b->useCount, 1);
    EXPECT_EQ(b->writable, (k.second & FMODE_READONLY) ? 0 : 1);
    EXPECT_EQ(FILECLOSE(a), 0);
    EXPECT_EQ(b->cache->useCount, 1);
    EXPECT_EQ(FILECLOSE(b), 0);
    EXPECT_EQ(FILEREGISTRY(), nullptr);
  }
}

TEST_F(FileLayer, CacheKindFollowsShareModeTurboReadAndFixedDrive) {
  struct Case {
    int mode;
    bool fixed;
    int16_t turbo;
    int16_t kind;
  };
  const Case cases[] = {
      {FMODE_EXCLUSIVE, false, 1, CACHE_EXCLUSIVE},
      {FMODE_EXCLUSIVE | FMODE_READONLY, false, 0, CACHE_EXCLUSIVE},
      {FMODE_CREATE_NEW, false, 1, CACHE_EXCLUSIVE},
      {FMODE_SHARED, false, 1, CACHE_DIRECT},
      {FMODE_SHARED, true, 1, CACHE_SHARED_FIXED},
      {FMODE_SHARED | FMODE_READONLY, true, 1, CACHE_SHARED_FIXED},
      {FMODE_SHARED, true, 0, CACHE_DIRECT},
      {FMODE_REPLACE, false, 1, CACHE_DIRECT},
      {FMODE_REPLACE, true, 1, CACHE_SHARED_FIXED},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << k.mode << " fixed " << k.fixed << " turbo "
                                    << k.turbo);
    if (k.fixed) make_fixed(); else fixed_.reset();
    fake::task_row()->turboRead = k.turbo;
    std::string p = file("k.dbf");
    if (k.mode == FMODE_CREATE_NEW) std::remove(p.c_str()); else write_disk(p, "x");
    FILEREC* f = FILEOPEN(p.c_str(), k.mode, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->cacheKind, k.kind);
    EXPECT_EQ(FILECLOSE(f), 0);
  }
}

TEST_F(FileLayer, OpenErrorsByMode) {
  write_disk(file("have.dbf"), "x");
  const std::string longName = dir_ + "/" + std::string(300, 'n');
  struct Case {
    std::string name;
    int mode;
    int code;  // 0: silent
  };
  const Case cases[] = {
      {file("have.dbf"), FMODE_CREATE_NEW, 1600},
      {file("HAVE.DBF"), FMODE_CREATE_NEW, 1600},  // exists under another case
      {file("have.dbf"), FMODE_CREATE_NEW | FMODE_QUIET, 0},
      {file("missing.dbf"), FMODE_SHARED, 1800},
      {file("missing.dbf"), FMODE_EXCLUSIVE | FMODE_READONLY, 1800},
      {file("missing.dbf"), 3, 1600},
      {file("missing.dbf"), FMODE_SHARED | FMODE_QUIET, 0},
      {file("nodir/new.dbf"), FMODE_REPLACE, 1600},
      {longName, FMODE_SHARED, 1800},  // too long to name: refused, not cut
      {longName, FMODE_REPLACE, 1600},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name.substr(dir_.size()) + " mode " + std::to_string(k.mode));
    fake::clear_reports();
    EXPECT_EQ(FILEOPEN(k.name.c_str(), k.mode, nullptr), nullptr);
    if (k.code == 0) {
      EXPECT_TRUE(fake::reports().empty());
    } else {
      ASSERT_EQ(fake::codes(), std::vector<int>{k.code});
      EXPECT_EQ(fake::reports()[0].arg, k.name);
    }
  }
  EXPECT_EQ(FILEREGISTRY(), nullptr);
  EXPECT_EQ(read_disk(file("have.dbf")), "x");
}

// ------------------------------------------------------------ share modes

TEST_F(FileLayer, ShareModesBetweenRecordsThreadsAndProcesses) {
  struct Case {
    const char* name;
    int holder, other;
    bool opens;
  };
  const Case cases[] = {
      {"exclusive refuses shared", FMODE_EXCLUSIVE, FMODE_SHARED, false},
      {"shared refuses exclusive", FMODE_SHARED, FMODE_EXCLUSIVE, false},
      {"exclusive refuses exclusive read-only", FMODE_EXCLUSIVE,
       FMODE_EXCLUSIVE | FMODE_READONLY, false},
      {"shared read-only refuses exclusive", FMODE_SHARED | FMODE_READONLY, FMODE_EXCLUSIVE, false},
      {"shared beside shared", FMODE_SHARED, FMODE_SHARED | FMODE_READONLY, true},
  };
  const std::string p = file("s.dbf");
  write_disk(p, "x");
  auto expect_other = [&](FILEREC* g, const Case& k) {
    if (k.opens) {
      EXPECT_NE(g, nullptr);
      if (g) FILECLOSE(g);
    } else {
      EXPECT_EQ(g, nullptr);
      EXPECT_EQ(fake::codes(), std::vector<int>{1800});
    }
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Two records of one task (the modes differ, so they do not share).
    fake::clear_reports();
    FILEREC* h = FILEOPEN(p.c_str(), k.holder, nullptr);
    ASSERT_NE(h, nullptr);
    expect_other(FILEOPEN(p.c_str(), k.other, nullptr), k);

    // Another task of the process, in the same mode as the holder too.
    for (int mode : {k.other, k.holder}) {
      if (mode == k.holder && mode != FMODE_EXCLUSIVE) continue;
      Case same = k;
      same.opens = k.opens && mode == k.other;
      fake::clear_reports();
      FILEREC* g = nullptr;
      in_other_task([&] { g = FILEOPEN(p.c_str(), mode, nullptr); });
      expect_other(g, same);
    }
    EXPECT_EQ(FILECLOSE(h), 0);

    // Another program: a forked child holds the file while this one tries.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char c = FILEOPEN(p.c_str(), k.holder, nullptr) ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(done[0], &c, 1);
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    fake::clear_reports();
    expect_other(FILEOPEN(p.c_str(), k.other, nullptr), k);
    (void)!write(done[1], &c, 1);
    int status = 0;
    waitpid(pid, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  }
}

TEST_F(FileLayer, ReplaceRefusesFileHeldElsewhereAndFollowsNoLink) {
  const std::string p = file("r.dbf");
  struct Case {
    const char* name;
    int holderMode;
  };
  const Case cases[] = {
      {"shared record", FMODE_SHARED},
      {"read-only record", FMODE_SHARED | FMODE_READONLY},
      {"compatibility record (holds no share byte)", 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    write_disk(p, "keep me");
    FILEREC* h = FILEOPEN(p.c_str(), k.holderMode, nullptr);
    ASSERT_NE(h, nullptr);
    fake::clear_reports();
    EXPECT_EQ(FILEOPEN(p.c_str(), FMODE_REPLACE, nullptr), nullptr);
    ASSERT_EQ(fake::codes(), std::vector<int>{1600});
    EXPECT_EQ(fake::reports()[0].arg, p);
    EXPECT_EQ(read_disk(p), "keep me");
    EXPECT_EQ(FILECLOSE(h), 0);
  }

  // Held by another program.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char c = FILEOPEN(p.c_str(), FMODE_SHARED, nullptr) ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(FILEOPEN(p.c_str(), FMODE_REPLACE | FMODE_QUIET, nullptr), nullptr);
  EXPECT_EQ(read_disk(p), "keep me");
  (void)!write(done[1], &c, 1);
  int status = 0;
  waitpid(pid, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);

  // Free: replaced by an empty file, found under another case.
  FILEREC* f = FILEOPEN(file("R.DBF").c_str(), FMODE_REPLACE, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(FILESIZE(f), 0);
  EXPECT_EQ(FILECLOSE(f), 0);

  // A name that is a link to another file: the link goes, its target stays.
  write_disk(file("victim"), "victim");
  fs::create_symlink(file("victim"), file("link.dbf"));
  f = FILEOPEN(file("link.dbf").c_str(), FMODE_REPLACE, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FILEWRITE(f, "new", 3), 3);
  EXPECT_EQ(FILECLOSE(f), 0);
  EXPECT_FALSE(fs::is_symlink(file("link.dbf")));
  EXPECT_EQ(read_disk(file("link.dbf")), "new");
  EXPECT_EQ(read_disk(file("victim")), "victim");
}

// ------------------------------------------------------------ transfers

TEST_F(FileLayer, ReadsStopAtTheLogicalEnd) {
  const std::string data = pattern(5000);
  struct Case {
    const char* name;
    int mode;
    bool huge;
  };
  const Case cases[] = {
      {"cached FILEREAD", FMODE_EXCLUSIVE, false},
      {"cached FILEHREAD", FMODE_EXCLUSIVE, true},
      {"direct FILEREAD", FMODE_SHARED, false},
      {"direct FILEHREAD", FMODE_SHARED, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    write_disk(file("e.dbf"), data);
    FILEREC* f = FILEOPEN(file("e.dbf").c_str(), k.mode, nullptr);
    ASSERT_NE(f, nullptr);
    auto rd = [&](char* buf, int n) -> int64_t {
      return k.huge ? FILEHREAD(f, buf, n) : FILEREAD(f, buf, static_cast<uint32_t>(n));
    };
    char buf[100];
    EXPECT_EQ(FILESIZE(f), 5000);
    EXPECT_EQ(FILESEEK(f, 4990, 0), 4990);
    ASSERT_EQ(rd(buf, 100), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(4990));
    EXPECT_EQ(FILESEEK(f, 0, 1), 5000);
    EXPECT_EQ(rd(buf, 100), 0);
    EXPECT_EQ(FILESEEK(f, 0, 1), 5000);
    // A read across blocks inside the file.
    EXPECT_EQ(FILESEEK(f, 1000, 0), 1000);
    ASSERT_EQ(rd(buf, 60), 60);
    EXPECT_EQ(std::string(buf, 60), data.substr(1000, 60));
    EXPECT_EQ(FILESEEK(f, 0, 2), 5000);
    EXPECT_EQ(FILESEEK(f, -1, 0), -1);
    EXPECT_EQ(FILESEEK(f, 0, 1), 5000);
    EXPECT_EQ(FILECLOSE(f), 0);
  }
}

TEST_F(FileLayer, ZeroLengthWriteCutsTheFile) {
  struct Case {
    const char* name;
    int mode;
    bool huge;
    bool flushFirst;  // the long file is on disk before the cut
  };
  const Case cases[] = {
      {"cached FILEWRITE", FMODE_EXCLUSIVE, false, false},
      {"cached FILEHWRITE", FMODE_EXCLUSIVE, true, false},
      {"cached, flushed before the cut", FMODE_EXCLUSIVE, false, true},
      {"direct FILEWRITE", FMODE_SHARED, false, false},
  };
  const std::string data = pattern(5000);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    write_disk(file("z.dbf"), "0123456789");
    FILEREC* f = FILEOPEN(file("z.dbf").c_str(), k.mode, nullptr);
    ASSERT_NE(f, nullptr);
    // Written past the end: blocks 0-4 dirty in the cache.
    ASSERT_EQ(FILEWRITE(f, data.data(), 5000), 5000);
    EXPECT_EQ(FILESIZE(f), 5000);
    if (k.flushFirst) {
      EXPECT_EQ(CACHEFLUSH(f, 0), 0);
      EXPECT_EQ(read_disk(file("z.dbf")), data);
    }
    EXPECT_EQ(FILESEEK(f, 1500, 0), 1500);
    EXPECT_EQ(k.huge ? FILEHWRITE(f, "", 0) : FILEWRITE(f, "", 0), 0);
    EXPECT_EQ(FILESIZE(f), 1500);
    // The blocks beyond the new end were dropped, not written: the file on
    // disk already ends at the cut.
    EXPECT_EQ(read_disk(file("z.dbf")), data.substr(0, 1500));
    // Writing on leaves zeros, not the old bytes, between the cut and the data.
    EXPECT_EQ(FILESEEK(f, 2000, 0), 2000);
    ASSERT_EQ(FILEWRITE(f, "END", 3), 3);
    EXPECT_EQ(FILECLOSE(f), 0);
    EXPECT_EQ(read_disk(file("z.dbf")), data.substr(0, 1500) + std::string(500, '\0') + "END");
    EXPECT_TRUE(fake::reports().empty());
  }
}

// Blocks 1-30 are loaded (and dirtied) in that order, all within a second:
// each further block replaces the one loaded longest ago, writing it back
// first, never the block loaded last.
TEST_F(FileLayer, EachNewBlockReplacesTheOldestLoadAfterWritingItBack) {
  const std::string data(33 * 1024, 'a');
  write_disk(file("c.dbf"), data);
  FILEREC* f = FILEOPEN(file("c.dbf").c_str(), FMODE_EXCLUSIVE, nullptr);
  ASSERT_NE(f, nullptr);
  for (int i = 1; i <= CACHE_SLOTS; ++i) {
    FILESEEK(f, i * 1024 + 5, 0);
    ASSERT_EQ(FILEWRITE(f, "B", 1), 1);
  }
  FILECACHE* c = f->cache;
  EXPECT_EQ(c->slotsInUse, CACHE_SLOTS);
  EXPECT_EQ(read_disk(file("c.dbf")), data);  // nothing written yet

  for (int extra : {31, 32}) {
    SCOPED_TRACE(extra);
    char b = 0;
    FILESEEK(f, extra * 1024, 0);
    ASSERT_EQ(FILEREAD(f, &b, 1), 1);
    EXPECT_EQ(b, 'a');
    EXPECT_EQ(c->slotsInUse, CACHE_SLOTS);
    const int slot = extra - 31;  // the slots of blocks 1 and 2
    EXPECT_EQ(c->slots[slot].blockOffset, extra * 1024);
    EXPECT_EQ(c->slots[slot].dirty, 0);
    std::string disk = read_disk(file("c.dbf"));
    EXPECT_EQ(disk[(extra - 30) * 1024 + 5], 'B');  // went back before its slot was taken
    EXPECT_EQ(disk[(extra - 29) * 1024 + 5], 'a');  // the next is still only in the cache
    EXPECT_EQ(disk.size(), data.size());
  }

  EXPECT_EQ(CACHEFLUSH(f, 0), 0);
  std::string disk = read_disk(file("c.dbf"));
  for (int i = 1; i <= CACHE_SLOTS; ++i) EXPECT_EQ(disk[i * 1024 + 5], 'B') << "block " << i;
  EXPECT_EQ(FILECLOSE(f), 0);
}

// A read that goes on from the block before loads the blocks after it with
// the same read (a scan then asks the system once per run of blocks), but
// only for a file of its own, only blocks the cache does not hold and only
// into slots that need no write-back; what it hands out is the file's bytes
// with the cache's changes, read in any piece size.
TEST_F(FileLayer, ReadOnFromTheBlockBeforeLoadsTheBlocksAfter) {
  // Fewer blocks than slots: nothing is replaced, so nothing goes back.
  const std::string data = pattern(20 * 1024 + 300);
  auto slots_of = [](const FILEREC* f, int64_t offset) {
    int n = 0;
    for (int i = 0; i < f->cache->slotsInUse; ++i) n += f->cache->slots[i].blockOffset == offset;
    return n;
  };
  struct Case {
    const char* name;
    int mode;
    bool fixed;
    bool ahead;
  };
  const Case cases[] = {
      {"exclusive", FMODE_EXCLUSIVE, false, true},
      {"shared, cached on a fixed drive", FMODE_SHARED, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.fixed) make_fixed(); else fixed_.reset();
    write_disk(file("s.dbf"), data);
    FILEREC* f = FILEOPEN(file("s.dbf").c_str(), k.mode, nullptr);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->cacheKind, CACHE_DIRECT);
    // Block 5 is changed in the cache alone: the read-ahead stops before it.
    std::string expect = data;
    expect.replace(5 * 1024 + 10, 7, "CHANGED");
    FILESEEK(f, 5 * 1024 + 10, 0);
    ASSERT_EQ(FILEWRITE(f, "CHANGED", 7), 7);
    char buf[1024];
    FILESEEK(f, 0, 0);
    ASSERT_EQ(FILEREAD(f, buf, 1024), 1024);  // block 0
    ASSERT_EQ(FILEREAD(f, buf, 1), 1);        // on to block 1
    for (int b = 2; b <= 4; ++b) EXPECT_EQ(slots_of(f, b * 1024), k.ahead ? 1 : 0) << "block " << b;
    EXPECT_EQ(slots_of(f, 5 * 1024), 1);
    EXPECT_EQ(slots_of(f, 6 * 1024), 0);
    for (int piece : {57, 1024, 3000}) {
      SCOPED_TRACE(piece);
      std::string seen;
      FILESEEK(f, 0, 0);
      for (;;) {
        std::vector<char> got(static_cast<size_t>(piece));
        const int32_t n = FILEREAD(f, got.data(), static_cast<uint32_t>(piece));
        ASSERT_GE(n, 0);
        if (n == 0) break;
        seen.append(got.data(), static_cast<size_t>(n));
      }
      EXPECT_EQ(seen, expect);
      EXPECT_EQ(slots_of(f, 5 * 1024), 1);
    }
    EXPECT_EQ(read_disk(file("s.dbf")), data);  // nothing written back by the reads
    EXPECT_EQ(FILECLOSE(f), 0);
    EXPECT_EQ(read_disk(file("s.dbf")), expect);
  }
  EXPECT_TRUE(fake::reports().empty());
}

// A read-ahead into a full cache takes the slots of the oldest loads, oldest
// first, as it would one block at a time; a dirty block among them ends the
// run before it (a read-ahead writes nothing back but for its first block).
TEST_F(FileLayer, ReadAheadIntoAFullCacheTakesTheOldestLoadsInOrder) {
  const std::string data = pattern(100 * 1024);
  FILEREC* f = open_pattern("r.dbf", 100);
  ASSERT_NE(f, nullptr);
  const FILECACHE* c = f->cache;
  // Even blocks one by one (none goes on from the block before), 35 of
  // them: slot s holds block 2s, slots 0-4 the last five loads.
  for (int i = 0; i < 35; ++i) read_at(f, 2 * i * 1024, 1);
  ASSERT_EQ(c->slotsInUse, CACHE_SLOTS);
  auto block_in = [&](int s) { return c->slots[s].blockOffset / 1024; };
  for (int s = 0; s < CACHE_SLOTS; ++s) ASSERT_EQ(block_in(s), 2 * (s < 5 ? 30 + s : s)) << "slot " << s;
  FILESEEK(f, 18 * 1024 + 3, 0);
  ASSERT_EQ(FILEWRITE(f, "X", 1), 1);  // block 18, slot 9, the fifth oldest load
  std::string expect = data;
  expect[18 * 1024 + 3] = 'X';

  // On from block 68: blocks 69-72 take slots 5-8, the four oldest loads.
  read_at(f, 68 * 1024, 1);
  EXPECT_EQ(read_at(f, 69 * 1024, 1), expect.substr(69 * 1024, 1));
  for (int s = 0; s < CACHE_SLOTS; ++s) {
    const int want = s >= 5 && s <= 8 ? 64 + s : 2 * (s < 5 ? 30 + s : s);
    EXPECT_EQ(block_in(s), want) << "slot " << s;
  }
  EXPECT_EQ(c->slots[9].dirty, 1);
  EXPECT_EQ(read_disk(file("r.dbf")), data);
  // On from block 72: block 18 goes back, blocks 73-88 take slots 9-24.
  EXPECT_EQ(read_at(f, 69 * 1024, 4 * 1024), expect.substr(69 * 1024, 4 * 1024));
  EXPECT_EQ(read_at(f, 73 * 1024, 1), expect.substr(73 * 1024, 1));
  for (int s = 9; s <= 24; ++s) EXPECT_EQ(block_in(s), 64 + s) << "slot " << s;
  for (int s = 25; s < CACHE_SLOTS; ++s) EXPECT_EQ(block_in(s), 2 * s) << "slot " << s;
  EXPECT_EQ(read_disk(file("r.dbf")), expect);
  EXPECT_EQ(read_at(f, 0, 100 * 1024), expect);
  EXPECT_EQ(FILECLOSE(f), 0);
  EXPECT_TRUE(fake::reports().empty());
}

// The same when the loads left in the cache are not one run of loads (two
// blocks outlived a flush that could not write them): the first block of
// the read-ahead takes the oldest (block 0, all other dirty blocks going
// back before it), the others the oldest loads after it.
TEST_F(FileLayer, ReadAheadAfterAFailedFlushTakesTheOldestLoadsInOrder) {
  FILEREC* f = open_pattern("q.dbf", 100);
  ASSERT_NE(f, nullptr);
  const FILECACHE* c = f->cache;
  std::string expect = pattern(100 * 1024);
  for (int block : {0, 3}) {
    FILESEEK(f, block * 1024 + 7, 0);
    ASSERT_EQ(FILEWRITE(f, "W", 1), 1);
    expect[block * 1024 + 7] = 'W';
  }
  for (int block : {5, 7}) ASSERT_EQ(read_at(f, block * 1024, 1).size(), 1u);
  FILETESTFAILAFTER(0);
  EXPECT_EQ(CACHEFLUSH(f, 1), -1);
  FILETESTFAILAFTER(-1);
  fake::clear_reports();
  ASSERT_EQ(c->slotsInUse, 2);  // blocks 0 and 3, still dirty
  // Blocks 10, 12, ... 64 one by one fill slots 2-29.
  for (int i = 0; i < 28; ++i) ASSERT_EQ(read_at(f, (10 + 2 * i) * 1024, 1).size(), 1u);
  ASSERT_EQ(c->slotsInUse, CACHE_SLOTS);
  EXPECT_EQ(read_at(f, 65 * 1024, 1), expect.substr(65 * 1024, 1));
  for (int s = 0; s < CACHE_SLOTS; ++s) {
    const int want = s <= 15 ? 65 + s : 10 + 2 * (s - 2);
    EXPECT_EQ(c->slots[s].blockOffset / 1024, want) << "slot " << s;
  }
  EXPECT_EQ(read_disk(file("q.dbf")), expect);
  EXPECT_EQ(read_at(f, 0, 100 * 1024), expect);
  EXPECT_EQ(FILECLOSE(f), 0);
  EXPECT_TRUE(fake::reports().empty());
}

// A scan goes on to the block its read-ahead put next without a search,
// but only while that slot still holds it: once the slot holds another
// block, the read finds (or loads) the block it asks for.
TEST_F(FileLayer, NextBlockShortcutNeverServesAnotherBlock) {
  FILEREC* f = open_pattern("n.dbf", 40);
  ASSERT_NE(f, nullptr);
  const FILECACHE* c = f->cache;
  // Block 0, then on into blocks 1-16 (slots 1-16, each naming the next).
  for (int block : {0, 1}) ASSERT_EQ(read_at(f, block * 1024, 1).size(), 1u);
  ASSERT_EQ(c->slots[2].blockOffset, 2 * 1024);
  ASSERT_EQ(c->slots[2].nextSlot, 3);
  // Block 2 changed; a flush that cannot write it keeps it alone (dirty)
  // and lets every other slot go.
  FILESEEK(f, 2 * 1024 + 5, 0);
  ASSERT_EQ(FILEWRITE(f, "Y", 1), 1);
  std::string expect = pattern(40 * 1024);
  expect[2 * 1024 + 5] = 'Y';
  FILETESTFAILAFTER(0);
  EXPECT_EQ(CACHEFLUSH(f, 1), -1);
  FILETESTFAILAFTER(-1);
  fake::clear_reports();
  ASSERT_EQ(c->slots[2].blockOffset, 2 * 1024);
  // Blocks 30 and on take the free slots again: slot 3 now holds block 32.
  for (int block : {30, 31}) ASSERT_EQ(read_at(f, block * 1024, 1).size(), 1u);
  ASSERT_EQ(c->slots[3].blockOffset, 32 * 1024);
  ASSERT_EQ(c->slots[2].nextSlot, 3);
  // From block 2 on into block 3: slot 3 is not block 3.
  EXPECT_EQ(read_at(f, 3 * 1024 - 20, 40), expect.substr(3 * 1024 - 20, 40));
  EXPECT_EQ(c->slots[3].blockOffset, 32 * 1024);
  EXPECT_EQ(read_at(f, 0, 40 * 1024), expect);
  EXPECT_EQ(FILECLOSE(f), 0);
  EXPECT_EQ(read_disk(file("n.dbf")), expect);
}

// A block that grows the file goes back only after the dirty blocks before
// it, so the file never holds a gap of zeros where written blocks belong.
TEST_F(FileLayer, BlocksGrowTheFileInOffsetOrder) {
  write_disk(file("g.dbf"), std::string(1024, 'h'));
  FILEREC* f = FILEOPEN(file("g.dbf").c_str(), FMODE_EXCLUSIVE, nullptr);
  ASSERT_NE(f, nullptr);
  // Blocks 30 down to 1 are written past the end, block 30 loaded first.
  const std::string data = pattern(30 * 1024);
  for (int i = CACHE_SLOTS; i >= 1; --i) {
    FILESEEK(f, i * 1024, 0);
    ASSERT_EQ(FILEWRITE(f, data.data() + (i - 1) * 1024, 1024), 1024);
  }
  // A 31st block replaces block 30, which needs blocks 1-29 on disk first.
  char b = 0;
  FILESEEK(f, 0, 0);
  ASSERT_EQ(FILEREAD(f, &b, 1), 1);
  EXPECT_EQ(read_disk(file("g.dbf")), std::string(1024, 'h') + data);
  EXPECT_EQ(FILECLOSE(f), 0);
}

// The first block (a table's header with its record count) goes back only
// after every other dirty block: a write that fails on the way leaves the
// header on disk as it was, never counting records that are not there.
TEST_F(FileLayer, FirstBlockGoesBackAfterTheBlocksItDescribes) {
  const std::string path = file("h.dbf");
  write_disk(path, std::string(100, 'o'));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    fake::install();
    FILEREC* f = FILEOPEN(path.c_str(), FMODE_EXCLUSIVE, nullptr);
    if (!f) _exit(1);
    // Header and the records after it, all in the cache.
    const std::string data = pattern(CACHE_SLOTS * 1024);
    if (FILEWRITE(f, "NEW HEADER", 10) != 10) _exit(2);
    // From the last byte on disk (a table's end mark, which its next
    // record overwrites) on.
    FILESEEK(f, 99, 0);
    if (FILEWRITE(f, data.data() + 99, uint32_t(data.size() - 99)) != int32_t(data.size() - 99)) _exit(3);
    if (!tabletest::limit_file_size(10 * 1024 + 7)) _exit(4);  // the file cannot reach its last blocks
    fake::clear_reports();
    if (CACHEFLUSH(f, 0) != -1 || fake::codes() != std::vector<int>{2500}) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string disk = read_disk(path);
  EXPECT_EQ(disk.substr(0, 10), "oooooooooo") << "the header reached the disk first";
  EXPECT_EQ(disk.size(), 10u * 1024 + 7);
  EXPECT_EQ(disk.substr(99, 1024 - 99), pattern(1024).substr(99))
      << "the rest of block 0, its old last byte included, went back before the file grew";
}

TEST_F(FileLayer, ReusedSlotNeverShowsTheBytesOfAnotherBlock) {
  write_disk(file("t.dbf"), std::string(30 * 1024, 'a'));
  FILEREC* f = FILEOPEN(file("t.dbf").c_str(), FMODE_EXCLUSIVE, nullptr);
  ASSERT_NE(f, nullptr);
  char buf[1024];
  for (int i = 0; i < CACHE_SLOTS; ++i) {
    FILESEEK(f, i * 1024, 0);
    ASSERT_EQ(FILEREAD(f, buf, 1024), 1024);
  }
  // Block 31 lies past the end of the file and takes slot 0, full of 'a'.
  FILESEEK(f, 31 * 1024 + 100, 0);
  ASSERT_EQ(FILEWRITE(f, "Z", 1), 1);
  FILESEEK(f, 31 * 1024, 0);
  ASSERT_EQ(FILEREAD(f, buf, 101), 101);
  EXPECT_EQ(std::string(buf, 101), std::string(100, '\0') + "Z");
  EXPECT_EQ(FILECLOSE(f), 0);
  std::string disk = read_disk(file("t.dbf"));
  ASSERT_EQ(disk.size(), 31u * 1024 + 101);
  EXPECT_EQ(disk.substr(30 * 1024), std::string(1024 + 100, '\0') + "Z");

  // A block read that fails gives up its slot and fails the read.
  write_disk(file("t.dbf"), pattern(3000));
  f = FILEOPEN(file("t.dbf").c_str(), FMODE_EXCLUSIVE, nullptr);
  ASSERT_NE(f, nullptr);
  int fd = FILEDOSHANDLE(f);
  int saved = dup(fd);
  int wronly = open(file("t.dbf").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(wronly, 0);
  ASSERT_EQ(dup2(wronly, fd), fd);  // reads through the record now fail
  FILESEEK(f, 1024, 0);
  EXPECT_EQ(FILEREAD(f, buf, 10), -1);
  EXPECT_LT(f->cache->slots[f->lastSlot].blockOffset, 0);
  EXPECT_EQ(f->cache->slots[f->lastSlot].buffer, nullptr);
  ASSERT_EQ(dup2(saved, fd), fd);
  close(saved);
  close(wronly);
  FILESEEK(f, 1024, 0);
  ASSERT_EQ(FILEREAD(f, buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), pattern(3000).substr(1024, 10));
  EXPECT_EQ(FILECLOSE(f), 0);
}

TEST_F(FileLayer, FailedWriteBackIsReported) {
  // A child process whose file size limit stands in for a full disk.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &lim);
    int bad = 0;
    fake::clear_reports();
    FILEREC* f = FILEOPEN(file("full.dbf").c_str(), FMODE_CREATE_NEW, nullptr);
    if (!f) _exit(10);
    std::string data = pattern(6000);
    if (FILEWRITE(f, data.data(), 6000) != 6000) bad |= 1;  // only in the cache
    if (CACHEFLUSH(f, 0) != -1) bad |= 2;
    if (fake::codes() != std::vector<int>{2500}) bad |= 4;
    if (FILECLOSE(f) != -1) bad |= 8;
    if (fake::codes() != std::vector<int>{2500, 2500}) bad |= 16;
    if (FILEREGISTRY() != nullptr) bad |= 32;
    // A block pushed out by a new one: the write-back fails and so does the
    // write that needed the slot; the dirty block stays.
    FILEREC* g = FILEOPEN(file("full2.dbf").c_str(), FMODE_CREATE_NEW, nullptr);
    if (!g) _exit(11);
    for (int i = 0; i < CACHE_SLOTS; ++i) {
      FILESEEK(g, (i + 4) * 1024, 0);
      if (FILEWRITE(g, "x", 1) != 1) bad |= 64;
    }
    FILESEEK(g, 40 * 1024, 0);
    if (FILEWRITE(g, "y", 1) != -1) bad |= 128;
    if (g->cache->slots[0].blockOffset != 4 * 1024 || !g->cache->slots[0].dirty) bad |= 256;
    _exit(bad);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FileLayer, SharedCacheWritesBackOnlyThroughWritableRecords) {
  make_fixed();
  const std::string data(31 * 1024, 'a');
  write_disk(file("w.dbf"), data);
  FILEREC* w = FILEOPEN(file("w.dbf").c_str(), FMODE_SHARED, nullptr);
  FILEREC* r = FILEOPEN(file("w.dbf").c_str(), FMODE_SHARED | FMODE_READONLY, nullptr);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(w->cacheKind, CACHE_SHARED_FIXED);
  ASSERT_EQ(r->cacheKind, CACHE_SHARED_FIXED);
  ASSERT_EQ(r->cache, w->cache);

  // A flush asked through the read-only record.
  ASSERT_EQ(FILEWRITE(w, "W", 1), 1);
  EXPECT_EQ(CACHEFLUSH(r, 0), 0);
  EXPECT_EQ(read_disk(file("w.dbf"))[0], 'W');

  // A replacement caused by the read-only record.
  for (int i = 0; i < CACHE_SLOTS; ++i) {
    FILESEEK(w, i * 1024 + 1, 0);
    ASSERT_EQ(FILEWRITE(w, "X", 1), 1);
  }
  char b;
  FILESEEK(r, 30 * 1024, 0);
  ASSERT_EQ(FILEREAD(r, &b, 1), 1);
  EXPECT_EQ(read_disk(file("w.dbf"))[1], 'X');

  // The read-only record takes no writes.
  fake::clear_reports();
  EXPECT_EQ(FILEWRITE(r, "R", 1), -1);
  EXPECT_EQ(FILEWRITEHUGE(r, "R", 1), -1);
  EXPECT_EQ(fake::codes(), std::vector<int>{2500});
  EXPECT_EQ(CACHEWRITEBLOCK(r, 0), nullptr);

  // Closing the writer puts its blocks on disk while the reader stays.
  EXPECT_EQ(FILECLOSE(w), 0);
  std::string disk = read_disk(file("w.dbf"));
  for (int i = 1; i < CACHE_SLOTS; ++i) EXPECT_EQ(disk[i * 1024 + 1], 'X') << "block " << i;
  EXPECT_EQ(CACHEFLUSH(r, 1), 0);
  EXPECT_EQ(FILECLOSE(r), 0);
  EXPECT_TRUE(fake::codes() == std::vector<int>{2500});
}

TEST_F(FileLayer, DirectWritesKeepASharedCacheCurrent) {
  make_fixed();
  const std::string data(1500, 'a');
  write_disk(file("d.dbf"), data);
  FILEREC* a = FILEOPEN(file("d.dbf").c_str(), FMODE_SHARED, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->cacheKind, CACHE_SHARED_FIXED);
  FILEREC* d = nullptr;
  in_other_task([&] { d = FILEOPEN(file("d.dbf").c_str(), FMODE_SHARED, nullptr); }, 0);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->cacheKind, CACHE_DIRECT);
  ASSERT_EQ(d->cache, a->cache);

  char buf[8];
  ASSERT_EQ(FILEREAD(a, buf, 4), 4);  // block 0 cached
  FILESEEK(a, 1100, 0);
  ASSERT_EQ(FILEWRITE(a, "AA", 2), 2);  // block 1 dirty, reaching past the end
  FILESEEK(d, 100, 0);
  ASSERT_EQ(FILEWRITE(d, "XYZ", 3), 3);
  FILESEEK(d, 3000, 0);
  ASSERT_EQ(FILEWRITE(d, std::string(50, 'b').data(), 50), 50);

  FILESEEK(a, 100, 0);
  ASSERT_EQ(FILEREAD(a, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "XYZ");
  EXPECT_EQ(FILESIZE(a), 3050);
  EXPECT_EQ(CACHEFLUSH(a, 0), 0);
  std::string disk = read_disk(file("d.dbf"));
  ASSERT_EQ(disk.size(), 3050u);
  EXPECT_EQ(disk.substr(100, 3), "XYZ");
  EXPECT_EQ(disk.substr(1100, 2), "AA");
  EXPECT_EQ(disk.substr(3000), std::string(50, 'b'));

  // A direct read sees what the cache holds dirty.
  FILESEEK(a, 200, 0);
  ASSERT_EQ(FILEWRITE(a, "Q", 1), 1);
  FILESEEK(d, 200, 0);
  ASSERT_EQ(FILEREAD(d, buf, 1), 1);
  EXPECT_EQ(buf[0], 'Q');
  // A direct cut lowers the shared end.
  FILESEEK(d, 1000, 0);
  EXPECT_EQ(FILEWRITE(d, "", 0), 0);
  EXPECT_EQ(FILESIZE(a), 1000);
  EXPECT_EQ(FILECLOSE(d), 0);
  EXPECT_EQ(FILECLOSE(a), 0);
  disk = read_disk(file("d.dbf"));
  ASSERT_EQ(disk.size(), 1000u);
  EXPECT_EQ(disk[200], 'Q');
  EXPECT_TRUE(fake::reports().empty());
}

// A direct record's end of file includes what a cached record of the same
// file holds dirty beyond the disk's end: its size, its end seek and a write
// there all see one file.
TEST_F(FileLayer, DirectEndOfFileSeesDirtyBlocksBeyondTheDisk) {
  make_fixed();
  write_disk(file("e.dbf"), std::string(1500, 'a'));
  FILEREC* a = FILEOPEN(file("e.dbf").c_str(), FMODE_SHARED, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->cacheKind, CACHE_SHARED_FIXED);
  FILEREC* d = nullptr;
  in_other_task([&] { d = FILEOPEN(file("e.dbf").c_str(), FMODE_SHARED, nullptr); }, 0);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->cacheKind, CACHE_DIRECT);
  ASSERT_EQ(d->cache, a->cache);

  FILESEEK(a, 1500, 0);
  ASSERT_EQ(FILEWRITE(a, "0123456789", 10), 10);  // dirty, past the disk's end
  EXPECT_EQ(FILESIZE(d), 1510);
  EXPECT_EQ(FILESEEK(d, 0, 2), 1510);
  ASSERT_EQ(FILEWRITE(d, "Z", 1), 1);
  EXPECT_EQ(FILESIZE(a), 1511);
  EXPECT_EQ(FILECLOSE(d), 0);
  EXPECT_EQ(FILECLOSE(a), 0);
  EXPECT_EQ(read_disk(file("e.dbf")), std::string(1500, 'a') + "0123456789Z");
  EXPECT_TRUE(fake::reports().empty());
}

TEST_F(FileLayer, HugeTransfersAndTheScanBuffer) {
  const std::string data = pattern(150000);
  FILEREC* f = FILEOPEN(file("h.dbf").c_str(), FMODE_CREATE_NEW, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FILEWRITEHUGE(f, data.data(), 150000), 0);
  EXPECT_EQ(FILEWRITEHUGE(f, data.data(), 0), 0);  // nothing, not a cut
  EXPECT_EQ(FILESIZE(f), 150000);
  std::vector<char> back(160000);
  FILESEEK(f, 0, 0);
  EXPECT_EQ(FILEREADHUGE(f, back.data(), 150000), 150000);
  EXPECT_EQ(std::string(back.data(), 150000), data);
  FILESEEK(f, 100000, 0);
  EXPECT_EQ(FILEREADHUGE(f, back.data(), 160000), 50000);  // short: the total so far

  struct Scan {
    const char* name;
    uint32_t size;
    int64_t start;
  };
  const Scan scans[] = {{"whole kilobytes", 4096 + 100, 1500},
                        {"under a kilobyte", 500, 10},
                        {"no buffer", 0, 70000}};
  // With `moved`, another open of the path in the task moves the file's
  // position between two reads of a scan: the scan reads on from where it
  // stopped.
  for (bool moved : {false, true}) {
    for (const Scan& s : scans) {
      SCOPED_TRACE(std::string(s.name) + (moved ? ", position moved" : ""));
      std::vector<char> buf(s.size);
      ASSERT_EQ(SCANBUFFERSTART(f, s.size ? buf.data() : nullptr, s.size, s.start), 0);
      std::vector<char> out(3000);
      int64_t at = s.start;
      for (uint32_t n : {1u, 999u, 3000u, 7u, 2000u, 2500u}) {
        char other[5];
        if (moved) {
          ASSERT_EQ(FILESEEK(f, 3, 0), 3);
          ASSERT_EQ(FILEREAD(f, other, sizeof other), 5);
        }
        ASSERT_EQ(SCANBUFFERREAD(out.data(), n), 0);
        EXPECT_EQ(std::string(out.data(), n), data.substr(static_cast<size_t>(at), n));
        at += n;
      }
    }
  }
  SCANBUFFEREND();
  // Reading on past the end of the file fails with 2100; nothing at the end succeeds.
  char buf[2048];
  ASSERT_EQ(SCANBUFFERSTART(f, buf, sizeof buf, 150000 - 10), 0);
  fake::clear_reports();
  EXPECT_EQ(SCANBUFFERREAD(buf, 10), 0);
  EXPECT_EQ(SCANBUFFERREAD(buf, 0), 0);
  EXPECT_EQ(SCANBUFFERREAD(buf, 1), -1);
  EXPECT_EQ(fake::codes(), std::vector<int>{2100});
  EXPECT_EQ(FILECLOSE(f), 0);
  EXPECT_EQ(read_disk(file("h.dbf")), data);

  // A read-only record: the long write refuses.
  FILEREC* r = FILEOPEN(file("h.dbf").c_str(), FMODE_EXCLUSIVE | FMODE_READONLY, nullptr);
  ASSERT_NE(r, nullptr);
  fake::clear_reports();
  EXPECT_EQ(FILEWRITEHUGE(r, "zz", 2), -1);
  EXPECT_EQ(fake::codes(), std::vector<int>{2500});
  EXPECT_EQ(FILECLOSE(r), 0);
  EXPECT_EQ(read_disk(file("h.dbf")), data);
}

// ------------------------------------------------------------ temporary files

time_t fixed_time() { return 1700000123; }  // counter 000123

struct ClockHook {
  ClockHook() { plat::set_clock_hook(fixed_time); }
  ~ClockHook() { plat::set_clock_hook(nullptr); }
};

TEST_F(FileLayer, TemporaryFilesTakeTheNextFreeNumber) {
  EnvVar tmp("TMPDIR", dir_ + "/");
  ClockHook clock;
  write_disk(file("66000123"), "taken");
  char name[FILE_PATH_SIZE] = "66";
  FILEREC* f = TEMPFILECREATE(name);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(name, file("66000124").c_str());
  struct stat st;
  ASSERT_EQ(lstat(name, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(f->cacheKind, CACHE_EXCLUSIVE);
  EXPECT_EQ(read_disk(file("66000123")), "taken");
  EXPECT_EQ(FILECLOSE(f), 0);
  EXPECT_EQ(FILEDELETE(name), 0);
  EXPECT_FALSE(fs::exists(name));
  EXPECT_EQ(FILEDELETE(name), -1);
  EXPECT_TRUE(fake::reports().empty());

  // No place to create them: 1600 with the last name tried.
  EnvVar none("TMPDIR", dir_ + "/missing");
  std::strcpy(name, "66");
  EXPECT_EQ(TEMPFILECREATE(name), nullptr);
  ASSERT_EQ(fake::codes(), std::vector<int>{1600});
  EXPECT_EQ(fake::reports()[0].arg, dir_ + "/missing/66000222");
}

// ------------------------------------------------------------ names

TEST(FileNames, DefaultExtension) {
  const std::string longName(FILE_PATH_SIZE - 4, 'n');
  struct Case {
    std::string name;
    const char* ext;
    const char* want;  // null: refused
  };
  const Case cases[] = {
      {"DATA.", ".DBF", "DATA.DBF"},
      {"/tmp/dir.x/DATA", ".DBF", "/tmp/dir.x/DATA.DBF"},
      {"data.tmp", ".DBF", "data.tmp"},
      {"Data.tmp  ", ".DBF", "Data.tmp"},
      {"data", ".DBF", "data.dbf"},
      {"data.", "DBF", "data.dbf"},
      {"/Upper/dir/data", ".DBF", "/Upper/dir/data.dbf"},
      {"Data", ".fpt", "Data.FPT"},
      {"   ", ".DBF", nullptr},
      {longName, ".DBF", nullptr},  // FILE_PATH_SIZE characters do not fit
      {std::string(FILE_PATH_SIZE - 5, 'n'), ".DBF", "*"},
      {longName + ".dbf", ".DBF", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name.size() > 40 ? std::to_string(k.name.size()) + " characters" : k.name);
    char dst[FILE_PATH_SIZE];
    char* r = FILEDEFAULTEXT(dst, k.name.c_str(), k.ext);
    if (!k.want) {
      EXPECT_EQ(r, nullptr);
    } else if (std::strcmp(k.want, "*") == 0) {
      ASSERT_EQ(r, dst);
      EXPECT_EQ(std::string(dst), k.name + ".dbf");
    } else {
      ASSERT_EQ(r, dst);
      EXPECT_STREQ(dst, k.want);
    }
  }
}

TEST(FileNames, BaseNameAndCompanions) {
  struct Base {
    const char* path;
    int keepDir, keepExt;
    const char* want;
  };
  const Base bases[] = {
      {"/tmp/dir.x/DATA", 1, 0, "/tmp/dir.x/DATA"},
      {"/tmp/dir.x/data.dbf", 1, 0, "/tmp/dir.x/data"},
      {"/tmp/dir.x/Data.Dbf", 0, 1, "Data.Dbf"},
      {"/tmp/dir.x/data .dbf", 1, 0, "/tmp/dir.x/data"},
      {"/tmp/d/longtablename.dbf", 0, 0, "longtabl"},
      {"/tmp/d.x/ab.cdx", 0, 0, "ab"},
      {"ab", 0, 0, "ab"},
  };
  for (const Base& k : bases) {
    SCOPED_TRACE(k.path);
    char dst[FILE_PATH_SIZE];
    ASSERT_EQ(FILEBASENAME(dst, k.path, k.keepDir, k.keepExt), dst);
    EXPECT_STREQ(dst, k.want);
  }
  struct Companion {
    const char* table;
    const char* ext;
    const char* want;
  };
  const Companion companions[] = {
      {"/t/DATA.DBF", ".FPT", "/t/DATA.FPT"},
      {"/t/data.dbf", ".FPT", "/t/data.fpt"},
      {"/t/Data.dbf", ".CDX", "/t/Data.cdx"},
      {"/t/data.Dbf", ".idx", "/t/data.IDX"},
      {"/t/dir.X/data", ".FPT", "/t/dir.X/data.fpt"},
      {"/t/dir.x/DATA", "FPT", "/t/dir.x/DATA.FPT"},
      {"/t/data.dbf", ".$$$", "/t/data.$$$"},
  };
  for (const Companion& k : companions) {
    SCOPED_TRACE(k.table);
    char dst[FILE_PATH_SIZE];
    ASSERT_EQ(FILECOMPANION(dst, k.table, k.ext), dst);
    EXPECT_STREQ(dst, k.want);
  }
  char dst[FILE_PATH_SIZE];
  EXPECT_EQ(FILECOMPANION(dst, ("/" + std::string(FILE_PATH_SIZE - 4, 'n') + ".d").c_str(), ".FPT"), nullptr);

  struct Chars {
    int c;
    int ident, func;
  };
  const Chars chars[] = {{'A', 1, 1}, {'z', 1, 1}, {'7', 1, 1}, {'_', 1, 1}, {'.', 0, 1},
                         {':', 0, 1}, {'\\', 0, 1}, {'-', 0, 0}, {' ', 0, 0}, {0, 0, 0}};
  for (const Chars& k : chars) {
    EXPECT_EQ(ISIDENTCHAR(k.c), k.ident) << k.c;
    EXPECT_EQ(ISFUNCNAMECHAR(k.c), k.func) << k.c;
  }
}

TEST_F(FileLayer, SameNameMeansSameFile) {
  write_disk(file("ONE.DBF"), "1");
  write_disk(file("two.dbf"), "2");
  EXPECT_EQ(FILESAMENAME(file("ONE.DBF").c_str(), (dir_ + "/./one.dbf").c_str()), 1);
  EXPECT_EQ(FILESAMENAME(file("ONE.DBF").c_str(), file("two.dbf").c_str()), 0);
  EXPECT_EQ(FILESAMENAME(file("new.dbf").c_str(), (dir_ + "//new.dbf").c_str()), 1);
  EXPECT_EQ(FILESAMENAME(file("new.dbf").c_str(), file("new2.dbf").c_str()), 0);
}

TEST(SharedBlocks, FreeIgnoresWhatIsNotALiveBlock) {
  fake::install();
  size_t before = plat::live_block_count();
  void* p = SHAREDALLOC(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(p)[99], 0);
  EXPECT_EQ(plat::live_block_count(), before + 1);
  int local = 0;
  SHAREDFREE(&local);
  SHAREDFREE(static_cast<char*>(p) + 2);
  SHAREDFREE(nullptr);
  EXPECT_EQ(plat::live_block_count(), before + 1);
  SHAREDFREE(p);
  SHAREDFREE(p);
  EXPECT_EQ(plat::live_block_count(), before);
}

}  // namespace
