// Tables in deep directories: a full path is kept whole up to the 4095 bytes
// Linux allows, for the table and for the memo and index files named after
// it; a longer one is refused, never cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf_support.h"
#include "zbe/dbfarea.h"
#include "fake_services.h"
#include "file.h"
#include "methods.h"
#include "plat/platform.h"
#include "table_fixture.h"

namespace {

class LongPaths : public TableTest {
 protected:
  // Creates DEEP.DBF with a memo field in dir and leaves it open in area 1.
  _WORKAREA_* create(const std::string& dir) {
    path_ = dir + "/DEEP";
    alias_ = "DEEP";
    _WORKAREA_* wa = fake::add_area(1, 2, nullptr);
    DBOPENINFO req{1, path_.c_str(), alias_.data(), 0, 0};
    if (DBFNEW(wa, &req) != 1 || DBFSETFIELDEXTENT(wa, 2) != 1) return nullptr;
    std::string name = "NAME", note = "NOTE";
    DBFIELDINFO fields[] = {{name.data(), VT_CHARACTER, 0, 10, 0}, {note.data(), VT_MEMO, 0, 10, 0}};
    for (DBFIELDINFO& f : fields)
      if (DBFADDFIELD(wa, &f) != 0) return nullptr;
    return DBFCREATE(wa) == 1 ? wa : nullptr;
  }
  _WORKAREA_* reopen(bool readOnly) {
    _WORKAREA_* wa = fake::add_area(1, 2, nullptr);
    std::string file = path_ + ".DBF";
    DBOPENINFO req{1, file.c_str(), alias_.data(), 0, int16_t(readOnly)};
    return DBFOPEN(wa, &req) == 1 ? wa : nullptr;
  }
  std::string path_, alias_;
};

TEST_F(LongPaths, TablesAndCompanionsInDeepDirectories) {
  for (size_t length : {300u, 3000u, 4000u}) {
    SCOPED_TRACE(length);
    fake::clear_reports();
    std::string dir = dbftest::deep_dir(dir_.path, length);
    _WORKAREA_* wa = create(dir);
    ASSERT_NE(wa, nullptr) << "codes " << fake::codes().size();
    EXPECT_EQ(std::string(wa->dbf->fullPath), path_ + ".DBF");
    EXPECT_TRUE(plat::file_exists((path_ + ".FPT").c_str()));
    ASSERT_EQ(DBFAPPEND(wa, 0), 1);
    _VALUE_ v{};
    v.type = VT_CHARACTER;
    v.value.text = const_cast<char*>("deep");
    ASSERT_EQ(DBFPUTVALUE(wa, 1, &v), 1);
    ASSERT_EQ(DBFCLOSE(wa), 1);

    // The structural index is found beside the table.
    dbftest::write_file(path_ + ".CDX", std::vector<unsigned char>(512, 0));
    wa = reopen(true);
    ASSERT_NE(wa, nullptr);
    EXPECT_NE(wa->dbf->memoFile, nullptr) << "the memo file opens by its full name";
    ASSERT_EQ(DBFGOTOP(wa), 1);
    char text[16] = {0};
    v = _VALUE_{};
    v.type = VT_CHARACTER;
    v.value.text = text;
    ASSERT_EQ(DBFGETVALUE(wa, 1, &v), 1);
    EXPECT_STREQ(text, "deep      ");

    // The path as table information: whole when it fits, else nothing.
    std::vector<char> whole(FILE_PATH_SIZE, 'x');
    v = _VALUE_{};
    v.value.text = whole.data();
    v.size = uint32_t(whole.size());
    ASSERT_EQ(DBFINFO(wa, 1, &v), 1);
    EXPECT_EQ(std::string(whole.data()), path_ + ".DBF");
    char small[64];
    v.value.text = small;
    v.size = sizeof small;
    ASSERT_EQ(DBFINFO(wa, 1, &v), 1);
    EXPECT_STREQ(small, "");
    EXPECT_TRUE(fake::codes().empty());
    ASSERT_EQ(DBFCLOSE(wa), 1);
  }
}

// Past 4095 bytes no buffer holds the name: refused with the open's error.
TEST_F(LongPaths, NamesBeyondTheLimitAreRefused) {
  std::string dir = dbftest::deep_dir(dir_.path, FILE_PATH_SIZE - 8);
  std::string name = dir + "/TOOLONG.DBF";
  ASSERT_GE(name.size(), size_t(FILE_PATH_SIZE));
  _WORKAREA_* wa = fake::add_area(1, 2, nullptr);
  std::string alias = "LONG";
  DBOPENINFO req{1, name.c_str(), alias.data(), 0, 0};
  EXPECT_EQ(DBFOPEN(wa, &req), 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{1800});
}

}  // namespace
