// An open that fails reports 1800 with the file's name whatever the cause;
// the error record also carries the system's reason.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vq_support.h"
#include "zbe/errors.h"

namespace {

using OpenErrors = vqtest::VqTest;

TEST_F(OpenErrors, SystemReasonComesWithThe1800) {
  dbftest::write_file(path("HELD"), dbftest::numbered_table(" "));
  ASSERT_GT(VQ_USE(path("HELD").c_str(), "HELD", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX), 0);
  ASSERT_EQ(mkdir(dir_.file("FOLDER.DBF").c_str(), 0755), 0);
  ASSERT_EQ(symlink("LOOP.DBF", dir_.file("LOOP.DBF").c_str()), 0);
  struct Case {
    std::string name;
    int osError;
  } cases[] = {
      {path("MISSING"), ENOENT},
      {dir_.file("FOLDER.DBF"), EISDIR},
      {dir_.file("LOOP.DBF"), ELOOP},
      {path("HELD"), EBUSY},  // opened exclusively above
  };
  VQ_SETERRORHOOK(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VQ_USE(c.name.c_str(), "FAILS", ZBE_OPEN_SHARED, ZBE_VQFOX), 0);
    _ERRORINFO_ info{};
    EXPECT_EQ(ZBE_ERRORINFO(&info), 1);
    EXPECT_EQ(info.code, zbe::E_FILE_OPEN);
    EXPECT_STREQ(info.message, "File open error :  .");
    EXPECT_EQ(std::strstr(info.argument, ".DBF") != nullptr, true) << info.argument;
    EXPECT_EQ(info.osError, c.osError) << std::strerror(info.osError);
    EXPECT_EQ(VQ_ERRORTEST(), zbe::E_FILE_OPEN);
  }
  // Other errors carry no reason.
  VQ_SELECT(0);
  _ERRORINFO_ info{};
  ZBE_ERRORINFO(&info);
  EXPECT_EQ(info.code, zbe::E_WORK_AREA);
  EXPECT_EQ(info.osError, 0);
  VQ_SETERRORHOOK(0);
}

}  // namespace
