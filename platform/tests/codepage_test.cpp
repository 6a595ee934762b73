/*
 * Checks the byte conversion between the ANSI and OEM character sets, and the Windows-1252
 * character classes, case mapping and comparison. The tests that switch the OEM page hold a guard
 * that puts the earlier page back. The profile test asks in child processes instead, so this
 * process keeps the page it has.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "plat/platform.h"
#include "test_util.h"

namespace {

// Reads the page when it is built and sets it again at the end of the scope, also when a failed
// ASSERT leaves the test early. It has to be declared before the first switch.
struct RestorePage {
  int cp = plat::oem_code_page();
  ~RestorePage() { plat::set_oem_code_page(cp); }
};

}  // namespace

TEST(CodePages, EveryTableIsABijectionThatKeepsAscii) {
  RestorePage restore;
  for (int cp : {437, 850, 860}) {
    ASSERT_TRUE(plat::set_oem_code_page(cp));
    EXPECT_EQ(plat::oem_code_page(), cp);
    // 256 different images out of 256 inputs mean that no two ANSI bytes share an OEM byte.
    std::set<int> images;
    for (int b = 0; b < 256; ++b) {
      auto c = static_cast<unsigned char>(b);
      unsigned char o = plat::ansi_to_oem_char(c);
      images.insert(o);
      EXPECT_EQ(plat::oem_to_ansi_char(o), c) << "cp" << cp << " ansi " << b;
      // Here the same byte is taken as an OEM one, so the round trip is checked from the other
      // side too.
      EXPECT_EQ(plat::ansi_to_oem_char(plat::oem_to_ansi_char(c)), c) << "cp" << cp << " oem " << b;
      if (b < 0x80) {
        EXPECT_EQ(o, c);
      }
    }
    EXPECT_EQ(images.size(), 256u) << "cp" << cp;
  }
  // A refused page must leave the current one alone: 860, the last of the loop, is still set.
  EXPECT_FALSE(plat::set_oem_code_page(1252));
  EXPECT_EQ(plat::oem_code_page(), 860);
}

TEST(CodePages, KnownPairs) {
  RestorePage restore;
  struct Pair {
    int cp;
    unsigned char ansi, oem;
  } pairs[] = {
      {850, 0xE3, 0xC6},  // a tilde
      {850, 0xE7, 0x87},  // c cedilla
      {850, 0xE9, 0x82},  // e acute
      {850, 0xC1, 0xB5},  // A acute
      {437, 0xE9, 0x82}, {437, 0xC7, 0x80}, {437, 0xF1, 0xA4},
      {860, 0xE3, 0x84}, {860, 0xC3, 0x8E}, {860, 0xD5, 0x99},
  };
  for (const Pair& p : pairs) {
    ASSERT_TRUE(plat::set_oem_code_page(p.cp));
    EXPECT_EQ(plat::ansi_to_oem_char(p.ansi), p.oem) << "cp" << p.cp << " " << int(p.ansi);
    EXPECT_EQ(plat::oem_to_ansi_char(p.oem), p.ansi) << "cp" << p.cp << " " << int(p.oem);
  }
}

TEST(CodePages, BufferConversionRoundTripsInPlace) {
  RestorePage restore;
  ASSERT_TRUE(plat::set_oem_code_page(850));
  char text[256];
  for (int i = 0; i < 256; ++i) text[i] = static_cast<char>(i);  // embedded NUL included
  char oem[256];
  // The size bounds the conversion, not a terminator: text[0] is NUL, and a string function would
  // stop right there.
  plat::ansi_to_oem(text, oem, sizeof oem);
  // This byte came from text[0xE7], the c cedilla, which page 850 keeps at 0x87.
  EXPECT_EQ(static_cast<unsigned char>(oem[0xE7]), 0x87);
  plat::oem_to_ansi(oem, oem, sizeof oem);
  EXPECT_EQ(std::string(oem, 256), std::string(text, 256));
}

TEST(CodePages, OemPageComesFromTheProfile) {
  // The page is chosen on first use, so each check runs in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // There is no RestorePage here: its constructor would ask for the page before the profile is
  // written and so settle the choice.
  plattest::TempDir dir;
  plattest::EnvVar ini("ZBE_WININI", dir.file("win.ini"));
  plattest::write_text(dir.file("win.ini"), "[zbe]\nOEMCodePage=860\n");
  EXPECT_EXIT(
      {
        bool ok = plat::oem_code_page() == 860 && plat::ansi_to_oem_char(0xE3) == 0x84;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The threadsafe style starts the test program again and runs this test up to the matching
  // check, so the second child writes both profiles itself and asks for the page only after this
  // one.
  plattest::write_text(dir.file("win.ini"), "[zbe]\nOEMCodePage=1252\n");
  EXPECT_EXIT(std::exit(plat::oem_code_page() == 850 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(CharClasses, Windows1252ClassesAndCaseMapping) {
  struct Pair {
    unsigned char upper, lower;
  } pairs[] = {{'A', 'a'}, {'Z', 'z'}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E},
               {0x9F, 0xFF}, {0xC0, 0xE0}, {0xC7, 0xE7}, {0xDE, 0xFE}};
  for (const Pair& p : pairs) {
    EXPECT_EQ(plat::ansi_upper_char(p.lower), p.upper) << int(p.lower);
    EXPECT_EQ(plat::ansi_lower_char(p.upper), p.lower) << int(p.upper);
    EXPECT_TRUE(plat::is_char_upper(p.upper) && plat::is_char_alpha(p.upper)) << int(p.upper);
    EXPECT_TRUE(plat::is_char_lower(p.lower) && plat::is_char_alpha(p.lower)) << int(p.lower);
  }
  // Multiplication and division signs sit among the letters but are none.
  for (int c : {0xD7, 0xF7, 0x31, 0x20, 0x5F, 0x80, 0x81}) {
    EXPECT_FALSE(plat::is_char_alpha(c)) << int(c);
    EXPECT_EQ(plat::ansi_upper_char(c), c);
    EXPECT_EQ(plat::ansi_lower_char(c), c);
  }
  // Sharp s has no one-byte upper case.
  EXPECT_EQ(plat::ansi_upper_char(0xDF), 0xDF);
  EXPECT_TRUE(plat::is_char_lower(0xDF));
  EXPECT_TRUE(plat::is_char_alnum('7'));
  EXPECT_FALSE(plat::is_char_alpha('7'));
  EXPECT_FALSE(plat::is_char_alnum('-'));

  // A hex escape takes in every hex digit that follows it, so a letter from a to f must not stand
  // directly behind one.
  char s[] = "a\xE7\xE3o \xFF\xDF-z";
  EXPECT_EQ(std::string(plat::ansi_upper(s)), "A\xC7\xC3O \x9F\xDF-Z");
  EXPECT_EQ(std::string(plat::ansi_lower(s)), "a\xE7\xE3o \xFF\xDF-z");
  char b[] = {'x', '\0', '\xE9'};
  plat::ansi_upper_buff(b, sizeof b);  // goes past the NUL
  EXPECT_EQ(std::string(b, 3), std::string("X\0\xC9", 3));
  // The buffer is in upper case now, so this pass has to turn both letters back and leave the NUL
  // between them alone.
  plat::ansi_lower_buff(b, sizeof b);
  EXPECT_EQ(std::string(b, 3), std::string("x\0\xE9", 3));
}

TEST(CharClasses, LstrcmpiIgnoresWindows1252Case) {
  struct Case {
    const char *a, *b;
    int expect;
  } cases[] = {
      {"A\xC7\xC3O", "a\xE7\xE3o", 0}, {"abc", "ABD", -1}, {"abd", "ABC", 1},
      {"ab", "AB\xC0", -1},           {"", "", 0},        {"\x8A", "\x9A", 0},
      {"z", "\xE0", -1},               // letters above 0x7F sort after ASCII
  };
  for (const Case& c : cases) {
    // The bytes must compare as unsigned: as a signed char 0xE0 is -32 and would sort before z.
    EXPECT_EQ(plat::lstrcmpi(c.a, c.b), c.expect) << c.a << " / " << c.b;
    EXPECT_EQ(plat::lstrcmpi(c.b, c.a), -c.expect) << c.b << " / " << c.a;
  }
}
