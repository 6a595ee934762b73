/*
 * Checks file lookup, path normalising, share modes, byte-range locks and the profile's list of
 * fixed drives against real files in a temporary folder. The fixture's tests start from a ten-byte
 * TABLE.DBF, and many expected numbers rest on that size and those digits. Conflicts are provoked
 * by a second open in the same process, and for some also in another thread or a forked child,
 * whose verdict comes back as a bool. Opens and locks are held across these attempts, so moving a
 * close or an unlock changes what is tested.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "plat/platform.h"
#include "test_util.h"

using plattest::EnvVar;
using plattest::TempDir;

namespace {

// Runs fn in a forked child; answers its result as the child's exit code.
bool in_child(const std::function<bool()>& fn) {
  pid_t pid = fork();
  // _exit skips the static destructors and the stdio buffers the child inherited. A failed EXPECT
  // in the child is not recorded in the parent, so the verdict has to travel in the exit code.
  if (pid == 0) _exit(fn() ? 0 : 1);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  // A child ended by a signal has no exit code and counts as false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool in_thread(const std::function<bool()>& fn) {
  bool r = false;
  // The join comes before r is read, so a plain bool is enough.
  std::thread([&] { r = fn(); }).join();
  return r;
}

struct FilesTest : ::testing::Test {
  TempDir dir;
  // Must stay below dir: members are initialised in the order of their declaration, and this one
  // uses dir.
  std::string path = dir.file("TABLE.DBF");
  void SetUp() override { plattest::write_text(path, "0123456789"); }
};

}  // namespace

TEST_F(FilesTest, FindFileExactFirstThenCaseInsensitive) {
  // These two names need a file system that tells case apart. A.TXT then matches neither exactly
  // and both without case; A.txt wins because A (0x41) sorts before a (0x61).
  plattest::write_text(dir.file("a.txt"), "");
  plattest::write_text(dir.file("A.txt"), "");
  plattest::write_text(dir.file("b.TXT"), "");
  struct Case {
    const char* ask;
    const char* found;  // null: none
  } cases[] = {
      {"TABLE.DBF", "TABLE.DBF"}, {"table.dbf", "TABLE.DBF"}, {"Table.Dbf", "TABLE.DBF"},
      {"a.txt", "a.txt"},         {"A.txt", "A.txt"},         {"A.TXT", "A.txt"},  // sorted first
      {"B.txt", "b.TXT"},         {"missing.dbf", nullptr},   {"table.dbf.x", nullptr},
  };
  for (const Case& c : cases) {
    char out[512];
    bool ok = plat::find_file(dir.file(c.ask).c_str(), out, sizeof out);
    EXPECT_EQ(ok, c.found != nullptr) << c.ask;
    if (ok && c.found) {
      EXPECT_EQ(std::string(out), dir.file(c.found)) << c.ask;
    }
  }
  // Directory parts are taken as given.
  std::string upper_dir = dir.path();
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : upper_dir) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  char out[512];
  // A folder path without lower-case letters would come out unchanged, and the lookup would
  // rightly succeed.
  if (upper_dir != dir.path()) {
    EXPECT_FALSE(plat::find_file((upper_dir + "/TABLE.DBF").c_str(), out, sizeof out));
  }
  char tiny[4];
  // Four bytes cannot hold the whole path, so the call has to fail although the file exists.
  EXPECT_FALSE(plat::find_file(path.c_str(), tiny, sizeof tiny));
  EXPECT_TRUE(plat::file_exists(dir.file("table.DBF").c_str()));
  EXPECT_FALSE(plat::file_exists(dir.file("nope").c_str()));
}

TEST(Paths, FullPathNormalisesLexically) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // If the tests run in the root folder, putting a slash behind this would give two of them, hence
  // the two forms of the expected paths below.
  std::string here = cwd;
  // The parts are resolved on the text alone, so none of the paths has to exist. A step above the
  // root is dropped: /../x gives /x.
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"/a/./b/../c", "/a/c"}, {"/../x", "/x"},  {"/", "/"}, {"//a///b/", "/a/b"},
      {"rel.dbf", here == "/" ? "/rel.dbf" : here + "/rel.dbf"},
      {"./d/../e", here == "/" ? "/e" : here + "/e"},
  };
  for (const Case& c : cases) {
    char out[4096];
    ASSERT_TRUE(plat::full_path(c.in, out, sizeof out)) << c.in;
    EXPECT_EQ(std::string(out), c.out) << c.in;
  }
  // The result /abc needs five bytes with its terminator.
  char tiny[3];
  EXPECT_FALSE(plat::full_path("/abc", tiny, sizeof tiny));
}

TEST_F(FilesTest, OpenReadWriteAndErrors) {
  int err = -1;
  int fd = plat::open_file(dir.file("table.dbf").c_str(), plat::OPEN_READWRITE, plat::SHARE_DENY_NONE, &err);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(err, plat::FERR_NONE);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  char buf[16] = {};
  // The count comes before the offset: four bytes from offset 3 of the digits are 3456.
  EXPECT_EQ(plat::read_at(fd, buf, 4, 3), 4);
  EXPECT_EQ(std::string(buf, 4), "3456");
  // Only offsets 8 and 9 are left in the ten-byte file, so 16 wanted bytes become 2.
  EXPECT_EQ(plat::read_at(fd, buf, 16, 8), 2);  // short at the end
  // Writing past the end extends the file: two bytes at offset 12 make it 14 long, with a gap at
  // 10 and 11.
  EXPECT_EQ(plat::write_at(fd, "AB", 2, 12), 2);
  EXPECT_EQ(plat::file_length(fd), 14);
  EXPECT_TRUE(plat::truncate_file(fd, 5));
  EXPECT_EQ(plat::file_length(fd), 5);
  EXPECT_TRUE(plat::commit_file(fd));
  EXPECT_EQ(plat::close_file(fd), 0);

  // Each failure's kind, and the system's reason kept for the thread.
  struct Case {
    std::string path;
    int flags;
    int err;
    int os;
  } cases[] = {
      {dir.file("missing.dbf"), plat::OPEN_READ, plat::FERR_NOT_FOUND, ENOENT},
      {dir.file("nodir/x.dbf"), plat::OPEN_CREATE, plat::FERR_NOT_FOUND, ENOENT},
      {path, plat::OPEN_CREATE | plat::OPEN_EXCL, plat::FERR_EXISTS, EEXIST},
      {dir.path(), plat::OPEN_READ, plat::FERR_ACCESS, EISDIR},
  };
  // A plain open for reading succeeds on a folder in Linux, so the EISDIR row takes more than
  // passing on the errno of open.
  for (const Case& c : cases) {
    // Set back for each row, so the answer of the row before cannot pass for this one's.
    err = -1;
    EXPECT_EQ(plat::open_file(c.path.c_str(), c.flags, plat::SHARE_COMPAT, &err), -1) << c.path;
    EXPECT_EQ(err, c.err) << c.path;
    EXPECT_EQ(plat::last_file_error(), c.os) << c.path;
  }
  char found[256];
  EXPECT_FALSE(plat::find_file(dir.file("missing.dbf").c_str(), found, sizeof found));
  EXPECT_EQ(plat::last_file_error(), ENOENT);
  EXPECT_FALSE(plat::find_file(path.c_str(), found, 4));  // no room for the name
  EXPECT_EQ(plat::last_file_error(), ENAMETOOLONG);
  fd = plat::open_file(path.c_str(), plat::OPEN_READ, plat::SHARE_COMPAT, &err);
  ASSERT_GE(fd, 0);
  // The lookup above left ENAMETOOLONG behind; a successful open has to clear it.
  EXPECT_EQ(plat::last_file_error(), 0);
  plat::close_file(fd);
}

TEST_F(FilesTest, CreateModesAndNoFollow) {
  int err = 0;
  int fd = plat::open_file(path.c_str(), plat::OPEN_CREATE, plat::SHARE_EXCLUSIVE, &err);
  ASSERT_GE(fd, 0);
  // The fixture's ten bytes are gone: creating without OPEN_EXCL empties a file that is already
  // there.
  EXPECT_EQ(plat::file_length(fd), 0);  // truncated
  plat::close_file(fd);

  std::string tmp = dir.file("T1.$$$");
  fd = plat::open_file(tmp.c_str(), plat::OPEN_CREATE | plat::OPEN_EXCL, plat::SHARE_EXCLUSIVE, &err);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  // Read and write for the owner alone. The common mode 0666 under a umask of 022 would give 0644,
  // so the narrow mode has to be asked for.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  plat::close_file(fd);

  // A planted link is never followed by an exclusive create.
  std::string link = dir.file("T2.$$$");
  ASSERT_EQ(symlink(dir.file("target").c_str(), link.c_str()), 0);
  EXPECT_EQ(plat::open_file(link.c_str(), plat::OPEN_CREATE | plat::OPEN_EXCL, plat::SHARE_COMPAT, &err), -1);
  EXPECT_EQ(err, plat::FERR_EXISTS);
  // The link points at a name that does not exist, so a create that followed it would have made
  // this file.
  EXPECT_FALSE(std::filesystem::exists(dir.file("target")));
  // Removing looks the name up without case as well: t1.$$$ takes away T1.$$$.
  EXPECT_TRUE(plat::remove_file(dir.file("t1.$$$").c_str()));
  EXPECT_FALSE(plat::file_exists(tmp.c_str()));
}

// Share modes: the first open is held while the second is tried from the same
// thread, another thread and another process.
TEST_F(FilesTest, ShareModesBetweenOpens) {
  using namespace plat;
  struct Open {
    int flags, share;
  };
  const Open excl_rw{OPEN_READWRITE, SHARE_EXCLUSIVE}, excl_ro{OPEN_READ, SHARE_EXCLUSIVE},
      none_rw{OPEN_READWRITE, SHARE_DENY_NONE}, none_ro{OPEN_READ, SHARE_DENY_NONE},
      compat{OPEN_READ, SHARE_COMPAT};
  struct Case {
    const char* what;
    Open first, second;
    bool second_opens;
  } cases[] = {
      {"exclusive / exclusive", excl_rw, excl_rw, false},
      {"exclusive / deny-none", excl_rw, none_ro, false},
      {"exclusive / compat", excl_rw, compat, false},
      {"exclusive read-only / deny-none", excl_ro, none_ro, false},
      {"exclusive read-only / exclusive read-only", excl_ro, excl_ro, false},
      {"deny-none / exclusive", none_ro, excl_rw, false},
      {"deny-none / exclusive read-only", none_rw, excl_ro, false},
      {"deny-none / deny-none", none_rw, none_ro, true},
      {"deny-none / compat", none_rw, compat, true},
      {"compat / deny-none", compat, none_rw, true},
  };
  // Closes again at once on success, so one attempt leaves nothing open that could disturb the
  // next. A refusal for a reason other than sharing is reported as a failure of its own and still
  // answers false.
  auto try_second = [this](const Open& o) {
    int err = 0;
    int fd = open_file(path.c_str(), o.flags, o.share, &err);
    if (fd >= 0) {
      close_file(fd);
      return true;
    }
    return err == FERR_SHARING ? false : (ADD_FAILURE() << "error " << err, false);
  };
  for (const Case& c : cases) {
    int err = 0;
    int first = open_file(path.c_str(), c.first.flags, c.first.share, &err);
    ASSERT_GE(first, 0) << c.what;
    EXPECT_EQ(try_second(c.second), c.second_opens) << c.what << " (same thread)";
    EXPECT_EQ(in_thread([&] { return try_second(c.second); }), c.second_opens) << c.what << " (thread)";
    // The comparison is made inside the child, because in_child also answers false for a crash,
    // which must not pass for an expected refusal.
    EXPECT_EQ(in_child([&] { return try_second(c.second) == c.second_opens; }), true)
        << c.what << " (process)";
    // Compat opens do not count as use; exclusive and deny-none opens do, even read-only ones.
    EXPECT_EQ(file_in_use(path.c_str()), c.first.share != SHARE_COMPAT) << c.what;
    close_file(first);
    // With the first open gone, even the refused combinations must succeed. The attempt closes its
    // own descriptor, so the file counts as unused afterwards.
    EXPECT_TRUE(try_second(c.second)) << c.what << " after close";
    EXPECT_FALSE(file_in_use(path.c_str())) << c.what;
  }
}

TEST_F(FilesTest, CreateDoesNotEmptyAFileHeldExclusively) {
  int err = 0;
  int held = plat::open_file(path.c_str(), plat::OPEN_READWRITE, plat::SHARE_EXCLUSIVE, &err);
  ASSERT_GE(held, 0);
  for (int share : {plat::SHARE_COMPAT, plat::SHARE_DENY_NONE, plat::SHARE_EXCLUSIVE}) {
    EXPECT_EQ(plat::open_file(path.c_str(), plat::OPEN_CREATE, share, &err), -1);
    EXPECT_EQ(err, plat::FERR_SHARING);
  }
  // The refusal has to come before the file is emptied; otherwise the length would be 0 here,
  // although each create failed.
  EXPECT_EQ(plat::file_length(held), 10);
  plat::close_file(held);
}

TEST_F(FilesTest, ByteRangeLocksBetweenOpens) {
  using namespace plat;
  int err = 0;
  // Two opens in one process must conflict like two programs. Classic POSIX record locks belong to
  // the process and would let b take what a holds.
  int a = open_file(path.c_str(), OPEN_READWRITE, SHARE_DENY_NONE, &err);
  int b = open_file(path.c_str(), OPEN_READWRITE, SHARE_DENY_NONE, &err);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);

  // Covers bytes 1000 to 1009, far behind the ten bytes of the file: a lock needs no data under
  // it. So 1009 is refused to b below and 1010 is free.
  ASSERT_TRUE(lock_region(a, 1000, 10, true));
  EXPECT_FALSE(lock_region(b, 1009, 1, true));
  EXPECT_FALSE(lock_region(b, 1000, 1, false));
  EXPECT_TRUE(lock_region(b, 1010, 5, true));  // adjacent range is free
  EXPECT_TRUE(region_locked_elsewhere(b, 1005, 1, false));
  EXPECT_FALSE(region_locked_elsewhere(a, 1005, 1, true));  // its own lock
  // The child opens the file anew, since the a and b it inherits refer to the same open files as
  // the parent's. Its lock at 2000 ends with the child.
  EXPECT_TRUE(in_child([&] {
    int c = open_file(path.c_str(), OPEN_READWRITE, SHARE_DENY_NONE, &err);
    return c >= 0 && !lock_region(c, 1002, 2, false) && region_locked_elsewhere(c, 1000, 1, false) &&
           lock_region(c, 2000, 1, true);
  }));

  // Closing another open of the same file keeps the lock (unlike process locks).
  int c = open_file(path.c_str(), OPEN_READ, SHARE_DENY_NONE, &err);
  ASSERT_GE(c, 0);
  close_file(c);
  // The same with a descriptor that bypasses open_file: closing it would drop all classic record
  // locks of the process on this file.
  int raw = open(path.c_str(), O_RDONLY);
  close(raw);
  EXPECT_FALSE(lock_region(b, 1000, 1, true));
  EXPECT_FALSE(in_child([&] {
    int d = open_file(path.c_str(), OPEN_READWRITE, SHARE_DENY_NONE, &err);
    return d >= 0 && lock_region(d, 1000, 1, true);
  }));

  ASSERT_TRUE(unlock_region(a, 1000, 10));
  // The lock b still holds starts at 1010, so it does not touch this range, and it would be b's
  // own anyway.
  EXPECT_FALSE(region_locked_elsewhere(b, 1000, 10, true));
  EXPECT_TRUE(lock_region(b, 1000, 10, true));
  EXPECT_TRUE(in_child([&] {
    int d = open_file(path.c_str(), OPEN_READWRITE, SHARE_DENY_NONE, &err);
    return d >= 0 && !lock_region(d, 1000, 1, false);
  }));

  // Read locks share; a write lock waits for every reader.
  ASSERT_TRUE(unlock_region(b, 1000, 10));
  EXPECT_TRUE(lock_region(a, 500, 4, false));
  EXPECT_TRUE(lock_region(b, 500, 4, false));
  // Its own read lock does not stand in b's way here; the one held by a does.
  EXPECT_FALSE(lock_region(b, 500, 4, true));
  // The last argument is the kind of lock asked about: a read lock held elsewhere hinders a write
  // lock, so the answer is true.
  EXPECT_TRUE(region_locked_elsewhere(b, 500, 4, true));
  close_file(a);
  close_file(b);
}

TEST_F(FilesTest, ReadOnlyOpensAndWriteLocks) {
  using namespace plat;
  int err = 0;
  // A read-only shared open asks for a write lock and gets a read lock.
  int ro = open_file(path.c_str(), OPEN_READ, SHARE_DENY_NONE, &err);
  int rw = open_file(path.c_str(), OPEN_READWRITE, SHARE_DENY_NONE, &err);
  ASSERT_GE(ro, 0);
  ASSERT_GE(rw, 0);
  ASSERT_TRUE(lock_region(ro, 100, 1, true));
  // The two results together show what ro holds: a second read lock fits beside it, so it is no
  // write lock, and the refused write lock proves that there is one.
  EXPECT_TRUE(lock_region(rw, 100, 1, false));
  EXPECT_FALSE(lock_region(rw, 100, 1, true));
  close_file(ro);
  close_file(rw);

  // A read-only exclusive open holds real write locks (through its lock
  // descriptor), and its own queries do not see them as someone else's.
  int ex = open_file(path.c_str(), OPEN_READ, SHARE_EXCLUSIVE, &err);
  ASSERT_GE(ex, 0);
  ASSERT_TRUE(lock_region(ex, 100, 1, true));
  EXPECT_FALSE(region_locked_elsewhere(ex, 100, 1, true));
  int raw = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  // Even a read lock is refused, so the lock held by ex is a write lock although ex was opened for
  // reading.
  EXPECT_FALSE(lock_region(raw, 100, 1, false));
  EXPECT_TRUE(unlock_region(ex, 100, 1));
  EXPECT_TRUE(lock_region(raw, 100, 1, false));
  close(raw);
  // Closing has to end the lock descriptor too, or the file would still count as in use below.
  EXPECT_EQ(close_file(ex), 0);
  EXPECT_FALSE(file_in_use(path.c_str()));
}

TEST(FixedDrives, OnlyDirectoriesNamedInTheProfile) {
  TempDir dir;
  EnvVar ini("ZBE_WININI", dir.file("win.ini"));
  std::string data = dir.file("data");
  // Begins with the same letters as data, so comparing bare prefixes would wrongly count it as
  // inside that folder.
  std::string other = dir.file("database");
  std::filesystem::create_directories(data + "/sub");
  std::filesystem::create_directories(other);
  // The profile has not been written yet, and without a list no folder is fixed.
  EXPECT_FALSE(plat::is_fixed_drive((data + "/T.DBF").c_str()));

  // Mixes both separators, the semicolon and the colon, with blanks around an entry, which must
  // not become part of the path.
  plattest::write_text(dir.file("win.ini"), "[zbe]\nFixedDrives=/nonexistent; " + data + " :/x\n");
  struct Case {
    std::string path;
    bool fixed;
  } cases[] = {
      {data + "/T.DBF", true},      {data + "/sub/../T.DBF", true}, {data, true},
      {data + "/sub/new.dbf", true}, {other + "/T.DBF", false},      {dir.file("T.DBF"), false},
      {data + "/../T.DBF", false},
  };
  // Paths are normalised before they are compared: data/sub/../T.DBF stays inside data, while
  // data/../T.DBF leaves it.
  for (const Case& c : cases) EXPECT_EQ(plat::is_fixed_drive(c.path.c_str()), c.fixed) << c.path;

  // The same process asks again, so the new list has to take effect without a restart.
  plattest::write_text(dir.file("win.ini"), "[zbe]\nFixedDrives=\n");
  EXPECT_FALSE(plat::is_fixed_drive((data + "/T.DBF").c_str()));
}

TEST(Paths, DiskFree) {
  TempDir dir;
  EXPECT_GT(plat::disk_free(dir.path().c_str()), 0);
  // The file does not exist yet, so its folder has to answer for it; in the last check the folder
  // is missing too, which gives -1.
  EXPECT_GT(plat::disk_free(dir.file("not-yet.dbf").c_str()), 0);
  EXPECT_EQ(plat::disk_free("/nonexistent/dir/x"), -1);
}
