/*
 * Checks reading, listing, writing and path lookup of an INI-style profile by putting real files
 * in a temporary directory and pointing ZBE_WININI at them. Fixture tests write the file text
 * directly, then go through the profile calls, so parsing is tested apart from writing. The write
 * tests read back through the same calls, and one also compares the raw text. The path test
 * manages its own environment, because the fixture's setting would hide the fallbacks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "plat/platform.h"
#include "test_util.h"

using plattest::EnvVar;
using plattest::TempDir;

namespace {

// Reads one value and also checks that the returned count equals the text length without the NUL.
// The size must stay within the 256 bytes of buf. Lists don't fit this helper, since the string
// conversion stops at the first NUL.
std::string get(const char* section, const char* key, const char* def = "dflt", int size = 256) {
  char buf[256];
  int n = plat::get_profile_string(section, key, def, buf, size);
  EXPECT_EQ(n, static_cast<int>(std::string(buf).size()));
  return buf;
}

// Order matters: dir must exist before ini builds a path from it, and destruction in reverse
// restores the variable before the directory goes. The file itself isn't created, so a test starts
// without one.
struct ProfileTest : ::testing::Test {
  TempDir dir;
  EnvVar ini{"ZBE_WININI", dir.file("win.ini")};
};

}  // namespace

TEST_F(ProfileTest, MissingFileOrKeyGivesTheDefault) {
  EXPECT_EQ(get("intl", "sDecimal", "."), ".");
  EXPECT_EQ(plat::get_profile_int("zbe", "OEMCodePage", 850), 850);
  plattest::write_text(dir.file("win.ini"), "[intl]\nsDecimal=,\n");
  EXPECT_EQ(get("intl", "sThousand", ","), ",");
  EXPECT_EQ(get("other", "sDecimal", "x"), "x");
  // A null default reads as an empty string.
  EXPECT_EQ(get("intl", "sThousand", nullptr), "");
}

TEST_F(ProfileTest, ReadsCaseInsensitivelyWithTrimmedValuesAndComments) {
  // Mixes a byte order mark, CRLF and LF endings, padding, a commented-out key and a repeated
  // section, so a single parse has to cope with them together.
  plattest::write_text(dir.file("win.ini"),
                       "\xEF\xBB\xBF; settings\r\n"
                       "[Intl]\r\n"
                       "  sLanguage =  ptb  \r\n"
                       ";sDecimal=;\r\n"
                       "sDecimal=,\r\n"
                       "[zbe]\n"
                       "OEMCodePage = 860 \n"
                       "Neg=-12x\n"
                       "Junk=abc\n"
                       "[INTL]\n"
                       "sThousand=ignored, only the first section counts\n");
  EXPECT_EQ(get("intl", "slanguage"), "ptb");
  EXPECT_EQ(get("INTL", "SDECIMAL"), ",");
  // sThousand stands only in the second [INTL] section, so the lookup ends in the first one and
  // gives the default.
  EXPECT_EQ(get("intl", "sThousand", "."), ".");
  EXPECT_EQ(plat::get_profile_int("ZBE", "oemcodepage", 850), 860);
  EXPECT_EQ(plat::get_profile_int("zbe", "Neg", 5), -12);
  // Number parsing stops at the first character that doesn't fit: "-12x" gives -12 and "abc" gives
  // 0. The default 5 is for a missing key, not for a bad value.
  EXPECT_EQ(plat::get_profile_int("zbe", "Junk", 5), 0);
  EXPECT_EQ(plat::get_profile_int("zbe", "Missing", 5), 5);
}

TEST_F(ProfileTest, CopiesAtMostSizeMinusOne) {
  plattest::write_text(dir.file("win.ini"), "[intl]\nsDecimal=.,;\n");
  // The driver reads its separators with a 2-byte buffer: one character.
  EXPECT_EQ(get("intl", "sDecimal", "", 2), ".");
  // Size 1 has room for the terminator alone.
  EXPECT_EQ(get("intl", "sDecimal", "", 1), "");
}

TEST_F(ProfileTest, ListsKeysAndSectionsWithNullNames) {
  plattest::write_text(dir.file("win.ini"),
                       "[devices]\nLaser=HPPCL,LPT1:\nDot Matrix=EPSON,LPT2:,FILE:\n[windows]\n");
  char buf[64];
  int n = plat::get_profile_string("Devices", nullptr, "", buf, sizeof buf);
  // Each name ends in a NUL and one more closes the list; n leaves out that last one. Here 6 + 11
  // = 17, so n + 1 = 18 bytes are compared. The explicit length keeps the embedded NULs in the
  // expected string.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n) + 1), std::string("Laser\0Dot Matrix\0\0", 18));
  n = plat::get_profile_string(nullptr, nullptr, "", buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n) + 1), std::string("devices\0windows\0\0", 17));
  // Too small: cut, two NULs at the end, size - 2.
  n = plat::get_profile_string("devices", nullptr, "", buf, 9);
  EXPECT_EQ(n, 7);
  // Of 9 bytes, 7 hold "Laser", its NUL and "D"; the other 2 are the closing NULs.
  EXPECT_EQ(std::string(buf, 9), std::string("Laser\0D\0\0", 9));
  n = plat::get_profile_string("windows", nullptr, "", buf, sizeof buf);
  // The section exists but has no keys, which gives an empty list.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(ProfileTest, WritesAndReadsBackKeepingTheRestOfTheFile) {
  plattest::write_text(dir.file("win.ini"),
                       "; keep me\n[windows]\nDevice=Old,DRV,LPT1:\nload=\n\n[intl]\nsDecimal=,\n");
  ASSERT_TRUE(plat::write_profile_string("Windows", "device", "Laser,HPPCL,LPT1:"));
  ASSERT_TRUE(plat::write_profile_string("windows", "NewKey", "v"));
  ASSERT_TRUE(plat::write_profile_string("fresh", "a", "1"));
  EXPECT_EQ(get("windows", "device"), "Laser,HPPCL,LPT1:");
  EXPECT_EQ(get("windows", "newkey"), "v");
  EXPECT_EQ(get("fresh", "a"), "1");
  EXPECT_EQ(get("intl", "sDecimal"), ",");
  // A replaced key keeps its place and its spelling in the file ("Device", though "device" was
  // written). A new key goes after the section's last key, ahead of the blank line, and a new
  // section goes at the end after a blank line.
  EXPECT_EQ(plattest::read_text(dir.file("win.ini")),
            "; keep me\n[windows]\nDevice=Laser,HPPCL,LPT1:\nload=\nNewKey=v\n\n[intl]\n"
            "sDecimal=,\n\n[fresh]\na=1\n");

  ASSERT_TRUE(plat::write_profile_string("windows", "load", nullptr));  // removes the key
  EXPECT_EQ(get("windows", "load", "gone"), "gone");
  ASSERT_TRUE(plat::write_profile_string("intl", nullptr, nullptr));    // removes the section
  EXPECT_EQ(get("intl", "sDecimal", "gone"), "gone");
  EXPECT_EQ(get("windows", "device"), "Laser,HPPCL,LPT1:");
}

TEST_F(ProfileTest, RefusesTextsThatWouldBreakTheFile) {
  EXPECT_FALSE(plat::write_profile_string("a]b", "k", "v"));
  EXPECT_FALSE(plat::write_profile_string("s", "k=x", "v"));
  EXPECT_FALSE(plat::write_profile_string("s", "k", "line\nbreak"));
  EXPECT_FALSE(plat::write_profile_string(nullptr, "k", "v"));
  // None of the refused writes may leave a partial entry behind.
  EXPECT_EQ(get("s", "k", "none"), "none");
}

TEST_F(ProfileTest, WriteReplacesTheFileAtomically) {
  plattest::write_text(dir.file("win.ini"), "[intl]\nsDecimal=,\n");
  // An explicit mode makes it visible whether the replacement copies the permissions or takes the
  // defaults for new files.
  chmod(dir.file("win.ini").c_str(), 0640);
  struct stat before;
  ASSERT_EQ(stat(dir.file("win.ini").c_str(), &before), 0);
  ASSERT_TRUE(plat::write_profile_string("intl", "sThousand", "."));
  struct stat after;
  ASSERT_EQ(stat(dir.file("win.ini").c_str(), &after), 0);
  // A new file took the old one's place (rename), with the old permissions,
  // and no temporary file is left behind.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(ProfilePath, FollowsTheEnvironment) {
  TempDir dir;
  {
    // ZBE_WININI takes precedence, so it must be unset for the directory variables to count. The
    // braces restore the environment before the next case.
    EnvVar ini("ZBE_WININI", std::nullopt);
    EnvVar xdg("XDG_CONFIG_HOME", dir.file("cfg"));
    EXPECT_EQ(std::string(plat::profile_path()), dir.file("cfg") + "/zbe2016/win.ini");
    // Writing creates the directories.
    ASSERT_TRUE(plat::write_profile_string("zbe", "OEMCodePage", "437"));
    EXPECT_EQ(plat::get_profile_int("zbe", "OEMCodePage", 0), 437);
    EXPECT_TRUE(std::filesystem::exists(dir.file("cfg") + "/zbe2016/win.ini"));
  }
  {
    EnvVar ini("ZBE_WININI", std::nullopt);
    EnvVar xdg("XDG_CONFIG_HOME", std::nullopt);
    EnvVar home("HOME", dir.path());
    EXPECT_EQ(std::string(plat::profile_path()), dir.path() + "/.config/zbe2016/win.ini");
  }
  {
    // This variable names the file itself, so nothing is appended to it.
    EnvVar ini("ZBE_WININI", dir.file("x.ini"));
    EXPECT_EQ(std::string(plat::profile_path()), dir.file("x.ini"));
  }
}
