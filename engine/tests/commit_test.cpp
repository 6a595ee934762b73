// VQ_COMMIT reports a sync that the system refused.
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <atomic>

#include "vq_support.h"
#include "zbe/dbfarea.h"
#include "zbe/errors.h"

namespace {
// The descriptor whose fsync fails with EIO (a disk error), -1 for none.
std::atomic<int> g_failingFd{-1};
}  // namespace

// Stands in for the C library's fsync in this program (the platform
// library's call binds to it): fails for one descriptor, passes the rest on.
extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  if (fd >= 0 && fd == g_failingFd.load()) {
    errno = EIO;
    return -1;
  }
  using Fn = int (*)(int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  return real != nullptr ? real(fd) : 0;
}

namespace {

using Commit = vqtest::VqTest;
using vqtest::codes;

TEST_F(Commit, FailedSyncIsReported) {
  for (int mode : {0, 2}) {
    SCOPED_TRACE(mode == 0 ? "shared" : "exclusive");
    ASSERT_GT(use(dbftest::numbered_table("  "), "C", mode), 0);
    VQ_REPLACE("NAME", VT_CHARACTER, "x");
    EXPECT_EQ(VQ_COMMIT(), -1);
    EXPECT_TRUE(codes().empty());

    VQ_REPLACE("NAME", VT_CHARACTER, "y");
    g_failingFd = dbf_file_descriptor(vqtest::current_dbf()->tableFile);
    EXPECT_EQ(VQ_COMMIT(), 0);
    g_failingFd = -1;
    EXPECT_EQ(codes(), std::vector<int>{zbe::E_FILE_WRITE});
    vqtest::clear_codes();
    VQ_CLOSE();
  }
}

}  // namespace
