// Date and number conversion. The case table runs twice: in the C locale and
// under a locale whose decimal point is a comma (as the viewer's toolkit sets
// LC_NUMERIC), which must change nothing.
//
// The second run needs a comma locale installed. On Debian:
//   apt-get install -y locales && localedef -i de_DE -f UTF-8 de_DE.UTF-8
// Without one that half is skipped.
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "convert.h"
#include "fake_services.h"
#include "services.h"

namespace {

// Shortest decimal text that reads back as the same double, so an expected string pins the exact
// value: 0.5 gives "0.5", 1e100 gives "1e+100". std::to_chars ignores the locale, which matters
// because the same expected strings are compared under a decimal comma.
std::string num(double v) {
  char b[64];
  // to_chars writes no NUL, so the string is built from the range up to r.ptr. The shortest form
  // of a double takes at most 24 characters, well inside the 64 bytes, so the error code is not
  // looked at.
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

// The codes reported since the last clear, each after a bar: one report of 2900 gives "|2900", no
// report gives an empty string. The result belongs to a single call only if the reports were
// cleared before it.
std::string reported() {
  std::string s;
  for (int c : fake::codes()) s += "|" + std::to_string(c);
  return s;
}

// LONGTOTEXT into a buffer of '#': shows that exactly |width| characters are
// written and no NUL.
std::string ltt(int32_t v, int16_t width) {
  // Must hold |width| + 1 characters. The widest case uses 12, so a new case wider than 39 needs a
  // larger buffer.
  char b[40];
  std::memset(b, '#', sizeof b);
  LONGTOTEXT(v, b, width);
  // The one character beyond the field is included on purpose: 42 in width 5 gives "   42#", and
  // width 0 gives just "#". A negative width asks for leading zeros, hence the absolute value.
  return std::string(b, size_t(std::abs(width)) + 1);
}

// Reads s with sep as the decimal separator. A negative length means the whole string; a smaller
// one tests the cut, as "12.345" with 4 gives 12.3.
std::string ttd(const std::string& s, int length = -1, char sep = '.') {
  // The separator is a global of the driver, so it is put back after the call; otherwise a row
  // that sets ',' would change the result of the rows after it.
  char saved = vcdx::g_decimalSep[0];
  vcdx::g_decimalSep[0] = sep;
  // A start value that no row expects: where "0" is expected, as for "*****", it proves that the
  // zero was stored and not merely left there.
  double v = -99;
  TEXTTODOUBLE(s.c_str(), length < 0 ? int(s.size()) : length, &v);
  vcdx::g_decimalSep[0] = saved;
  return num(v);
}

// Return code and day number as one string. The area type is a parameter because the value stored
// for a blank date depends on it: 0 under VQFOX and YQFOX, 1e100 under VQNTX and YQNTX.
std::string jul(const char* date, int16_t areaType = VQFOX) {
  fake::add_area(1, areaType, nullptr);
  // The -7 shows whether the output was touched: an impossible date such as 19970229 gives "-1 -7"
  // (code -1, nothing stored), while a blank one gives "-2 0", where the zero was stored.
  double v = -7;
  int16_t rc = CCYYMMDDTOJULIAN(date, &v);
  return std::to_string(rc) + " " + num(v);
}

// JULIANTOCCYYMMDD into a buffer of '#', with the codes it reported.
std::string cal(double v) {
  // Eight characters of date, one that shows what follows them, and one spare. A real date leaves
  // the ninth as '#', so no NUL was written; an empty date ends in a NUL there.
  char b[10];
  std::memset(b, '#', sizeof b);
  JULIANTOCCYYMMDD(v, b);
  std::string s(b, 9);
  for (char& c : s)
    if (c == 0) c = '0' - 1;  // show the NUL as '/'
  // The reports tell apart two cases with the same blank text: 0 and 1e100 are quiet empty dates,
  // while 1e300, infinity and NaN also report 2900.
  return s + reported();
}

// Return code, month and day as one string. Both outputs start at -1, so the "0 0 0" of a day
// outside the year shows that they were set to zero on failure as well.
std::string md(int32_t year, int32_t doy) {
  int16_t m = -1, d = -1;
  int16_t rc = MONTHDAY(year, doy, &m, &d);
  return std::to_string(rc) + " " + std::to_string(m) + " " + std::to_string(d);
}

// One row of the table. The call is kept as a function and not as a result, since it has to run
// again each time the table is run, under the locale then in force.
struct Case {
  const char* what;
  std::function<std::string()> run;
  // Compared as text with what run returns, including the extra marks the helpers add ('#', '/',
  // "|code", or a return code in front).
  std::string expected;
};

// The rows shared by both locale runs. They are built once, on first use; only their functions run
// again, so nothing computed under one locale is carried into the other.
const std::vector<Case>& cases() {
  // How the DOUBLETOTEXT rows give way when the width is short: 12345.5 with 2 decimals needs 8
  // characters, so in 7 it loses a decimal and gives "12345.5"; -0.5 needs 5, so in 4 it loses the
  // leading zero and gives "-.50"; 123456 in 5 has nothing left to drop and becomes stars. The
  // LONGTOTEXT rows have no such middle way: -123 in 3 is all stars at once.
  static const std::vector<Case> table = {
      {"ISBLANK empty", [] { return std::to_string(ISBLANK("")); }, "1"},
      {"ISBLANK blanks", [] { return std::to_string(ISBLANK("    ")); }, "1"},
      {"ISBLANK text", [] { return std::to_string(ISBLANK("  a ")); }, "0"},

      {"DOUBLETOTEXT 3.14159 6 2", [] { return std::string(DOUBLETOTEXT(3.14159, 6, 2)); }, "  3.14"},
      {"DOUBLETOTEXT -0.5 5 2", [] { return std::string(DOUBLETOTEXT(-0.5, 5, 2)); }, "-0.50"},
      {"DOUBLETOTEXT -0.5 4 2", [] { return std::string(DOUBLETOTEXT(-0.5, 4, 2)); }, "-.50"},
      {"DOUBLETOTEXT drops a decimal", [] { return std::string(DOUBLETOTEXT(12345.5, 7, 2)); }, "12345.5"},
      {"DOUBLETOTEXT drops all zero decimals", [] { return std::string(DOUBLETOTEXT(12345, 7, 2)); },
       "  12345"},
      {"DOUBLETOTEXT too wide", [] { return std::string(DOUBLETOTEXT(123456, 5, 0)); }, "*****"},
      {"DOUBLETOTEXT no room for sign", [] { return std::string(DOUBLETOTEXT(-123.4, 5, 1)); }, "*****"},
      {"DOUBLETOTEXT -5 in 1", [] { return std::string(DOUBLETOTEXT(-5, 1, 0)); }, "*"},
      {"DOUBLETOTEXT small decimals", [] { return std::string(DOUBLETOTEXT(0.05, 6, 2)); }, "  0.05"},
      {"DOUBLETOTEXT rounds up", [] { return std::string(DOUBLETOTEXT(99.999, 6, 2)); }, "100.00"},
      {"DOUBLETOTEXT zero", [] { return std::string(DOUBLETOTEXT(0, 4, 0)); }, "   0"},
      {"DOUBLETOTEXT negative rounding to zero", [] { return std::string(DOUBLETOTEXT(-0.001, 5, 2)); },
       " 0.00"},
      {"DOUBLETOTEXT sign of width ignored", [] { return std::string(DOUBLETOTEXT(-12.5, -5, 1)); }, "-12.5"},
      {"DOUBLETOTEXT negative decimals as none", [] { return std::string(DOUBLETOTEXT(7.4, 3, -3)); }, "  7"},
      {"DOUBLETOTEXT decimals at most 15",
       [] { return std::string(DOUBLETOTEXT(0.25, 20, 19)); }, "   0.250000000000000"},
      {"DOUBLETOTEXT width at most 128", [] { return std::to_string(std::strlen(DOUBLETOTEXT(1, 300, 0))); },
       "128"},
      {"DOUBLETOTEXT width 0", [] { return std::string(DOUBLETOTEXT(1, 0, 2)); }, ""},
      {"DOUBLETOTEXT huge", [] { return std::string(DOUBLETOTEXT(1e300, 10, 2)); }, "**********"},
      {"DOUBLETOTEXT infinity",
       [] { return std::string(DOUBLETOTEXT(std::numeric_limits<double>::infinity(), 4, 0)); }, "****"},
      {"DOUBLETOTEXT NaN", [] { return std::string(DOUBLETOTEXT(std::nan(""), 6, 2)); }, "******"},

      // Halves round away from zero, taken from the shortest text that reads
      // back as the same double (1.005 is stored as 1.00499999999999989...).
      {"DOUBLETOTEXT 2.5 at 0", [] { return std::string(DOUBLETOTEXT(2.5, 3, 0)); }, "  3"},
      {"DOUBLETOTEXT -2.5 at 0", [] { return std::string(DOUBLETOTEXT(-2.5, 3, 0)); }, " -3"},
      {"DOUBLETOTEXT 0.5 at 0", [] { return std::string(DOUBLETOTEXT(0.5, 1, 0)); }, "1"},
      {"DOUBLETOTEXT -0.5 at 0", [] { return std::string(DOUBLETOTEXT(-0.5, 2, 0)); }, "-1"},
      {"DOUBLETOTEXT 1.5 at 0", [] { return std::string(DOUBLETOTEXT(1.5, 1, 0)); }, "2"},
      {"DOUBLETOTEXT 1234.5 at 0", [] { return std::string(DOUBLETOTEXT(1234.5, 5, 0)); }, " 1235"},
      {"DOUBLETOTEXT -1234.5 at 0", [] { return std::string(DOUBLETOTEXT(-1234.5, 5, 0)); }, "-1235"},
      {"DOUBLETOTEXT 0.125 at 2", [] { return std::string(DOUBLETOTEXT(0.125, 4, 2)); }, "0.13"},
      {"DOUBLETOTEXT -0.125 at 2", [] { return std::string(DOUBLETOTEXT(-0.125, 5, 2)); }, "-0.13"},
      {"DOUBLETOTEXT 1.005 at 2", [] { return std::string(DOUBLETOTEXT(1.005, 4, 2)); }, "1.01"},
      {"DOUBLETOTEXT -1.005 at 2", [] { return std::string(DOUBLETOTEXT(-1.005, 5, 2)); }, "-1.01"},
      {"DOUBLETOTEXT 2.675 at 2", [] { return std::string(DOUBLETOTEXT(2.675, 4, 2)); }, "2.68"},
      {"DOUBLETOTEXT 0.045 at 2", [] { return std::string(DOUBLETOTEXT(0.045, 4, 2)); }, "0.05"},
      {"DOUBLETOTEXT 0.005 at 2", [] { return std::string(DOUBLETOTEXT(0.005, 4, 2)); }, "0.01"},
      {"DOUBLETOTEXT 0.0049 at 2", [] { return std::string(DOUBLETOTEXT(0.0049, 4, 2)); }, "0.00"},
      {"DOUBLETOTEXT -0.005 at 2", [] { return std::string(DOUBLETOTEXT(-0.005, 5, 2)); }, "-0.01"},
      {"DOUBLETOTEXT 9.995 carries", [] { return std::string(DOUBLETOTEXT(9.995, 5, 2)); }, "10.00"},
      {"DOUBLETOTEXT 999.5 carries past the width", [] { return std::string(DOUBLETOTEXT(999.5, 3, 0)); },
       "***"},
      {"DOUBLETOTEXT just below a half", [] { return std::string(DOUBLETOTEXT(0.49999999999999994, 1, 0)); },
       "0"},
      {"DOUBLETOTEXT 2^60 as its shortest text",
       [] { return std::string(DOUBLETOTEXT(1152921504606846976.0, 19, 0)); }, "1152921504606847000"},
      {"DOUBLETOTEXT smallest subnormal", [] { return std::string(DOUBLETOTEXT(5e-324, 4, 2)); }, "0.00"},
      {"DOUBLETOTEXT negative zero", [] { return std::string(DOUBLETOTEXT(-0.0, 4, 1)); }, " 0.0"},

      {"LONGTOTEXT 42 5", [] { return ltt(42, 5); }, "   42#"},
      {"LONGTOTEXT -42 5", [] { return ltt(-42, 5); }, "  -42#"},
      {"LONGTOTEXT -42 -5", [] { return ltt(-42, -5); }, "*****#"},
      {"LONGTOTEXT 42 -5", [] { return ltt(42, -5); }, "00042#"},
      {"LONGTOTEXT too many digits", [] { return ltt(123456, 5); }, "*****#"},
      {"LONGTOTEXT digits fill, no room for sign", [] { return ltt(-123, 3); }, "***#"},
      {"LONGTOTEXT zero", [] { return ltt(0, 3); }, "  0#"},
      {"LONGTOTEXT zero kept zeros", [] { return ltt(0, -3); }, "000#"},
      {"LONGTOTEXT INT32_MIN", [] { return ltt(std::numeric_limits<int32_t>::min(), 12); }, " -2147483648#"},
      {"LONGTOTEXT INT32_MIN no room", [] { return ltt(std::numeric_limits<int32_t>::min(), 10); },
       "**********#"},
      {"LONGTOTEXT INT32_MAX", [] { return ltt(std::numeric_limits<int32_t>::max(), -10); }, "2147483647#"},
      {"LONGTOTEXT width 0", [] { return ltt(5, 0); }, "#"},

      {"TEXTTOLONG blanks", [] { return std::to_string(TEXTTOLONG("   42", 5)); }, "42"},
      {"TEXTTOLONG zeros", [] { return std::to_string(TEXTTOLONG("00042", 5)); }, "42"},
      {"TEXTTOLONG sign and stop", [] { return std::to_string(TEXTTOLONG(" -17x9", 6)); }, "-17"},
      {"TEXTTOLONG plus and tab", [] { return std::to_string(TEXTTOLONG("\t+8", 3)); }, "8"},
      {"TEXTTOLONG nothing", [] { return std::to_string(TEXTTOLONG("abc", 3)); }, "0"},
      {"TEXTTOLONG length cuts", [] { return std::to_string(TEXTTOLONG("12345", 3)); }, "123"},
      {"TEXTTOLONG stops at NUL", [] { return std::to_string(TEXTTOLONG("12", 50)); }, "12"},
      {"TEXTTOLONG 127 characters at most",
       [] { return std::to_string(TEXTTOLONG((std::string(127, ' ') + "5").c_str(), 200)); }, "0"},
      {"TEXTTOLONG 127th character read",
       [] { return std::to_string(TEXTTOLONG((std::string(126, ' ') + "5").c_str(), 127)); }, "5"},
      {"TEXTTOLONG saturates high", [] { return std::to_string(TEXTTOLONG("99999999999", 11)); },
       "2147483647"},
      {"TEXTTOLONG saturates low", [] { return std::to_string(TEXTTOLONG("-99999999999", 12)); },
       "-2147483648"},

      {"TEXTTODOUBLE blanks", [] { return ttd("  3.14"); }, "3.14"},
      {"TEXTTODOUBLE negative", [] { return ttd("-0.50"); }, "-0.5"},
      {"TEXTTODOUBLE stars", [] { return ttd("*****"); }, "0"},
      {"TEXTTODOUBLE empty", [] { return ttd(""); }, "0"},
      {"TEXTTODOUBLE sign only", [] { return ttd("-"); }, "0"},
      {"TEXTTODOUBLE exponent", [] { return ttd("+2.5E-1"); }, "0.25"},
      {"TEXTTODOUBLE exponent without digits", [] { return ttd("1.5e"); }, "1.5"},
      {"TEXTTODOUBLE point first", [] { return ttd(".5"); }, "0.5"},
      {"TEXTTODOUBLE point last", [] { return ttd("5."); }, "5"},
      {"TEXTTODOUBLE stops at blank", [] { return ttd("1 000"); }, "1"},
      {"TEXTTODOUBLE length cuts", [] { return ttd("12.345", 4); }, "12.3"},
      {"TEXTTODOUBLE 49 characters at most", [] { return ttd(std::string(48, '0') + "12"); }, "1"},
      {"TEXTTODOUBLE overflow", [] { return ttd("-1e999"); }, "-inf"},
      {"TEXTTODOUBLE underflow", [] { return ttd("0.0001e-999"); }, "0"},
      {"TEXTTODOUBLE words are not numbers", [] { return ttd("inf"); }, "0"},
      {"TEXTTODOUBLE comma separator", [] { return ttd("1,5", -1, ','); }, "1.5"},
      {"TEXTTODOUBLE comma without separator", [] { return ttd("1,5"); }, "1"},
      {"TEXTTODOUBLE point with comma separator", [] { return ttd("2.5", -1, ','); }, "2.5"},

      {"DATETOTEXT MM/DD/YY", [] { return std::string(DATETOTEXT("19961231", "MM/DD/YY")); }, "12/31/96"},
      {"DATETOTEXT DD MMM YY", [] { return std::string(DATETOTEXT("19961231", "DD MMM YY")); }, "31 Dec 96"},
      {"DATETOTEXT ten M", [] { return std::string(DATETOTEXT("19960905", "MMMMMMMMMM")); }, "September "},
      {"DATETOTEXT ten M short name", [] { return std::string(DATETOTEXT("19960505", "MMMMMMMMMM")); },
       "May       "},
      {"DATETOTEXT blank date", [] { return std::string(DATETOTEXT("        ", "MM/DD/YY")); }, "  /  /  "},
      {"DATETOTEXT century", [] { return std::string(DATETOTEXT("20010105", "CCYY.MM.DD")); }, "2001.01.05"},
      {"DATETOTEXT missing letters", [] { return std::string(DATETOTEXT("19960105", "DD/MM")); }, "05/01"},
      {"DATETOTEXT month 0 blank name", [] { return std::string(DATETOTEXT("19960031", "DD MMM YY")); },
       "31     96"},
      {"DATETOTEXT month above 12", [] { return std::string(DATETOTEXT("19961531", "DD MMM YY")); },
       "31 Dec 96"},
      {"DATETOTEXT short date", [] { return std::string(DATETOTEXT("1996", "MM/DD/YY")); }, "  /  /96"},

      {"CTODBYPICTURE MM/DD/YY", [] { return std::string(CTODBYPICTURE("12/31/96", "MM/DD/YY")); },
       "19961231"},
      {"CTODBYPICTURE single digits", [] { return std::string(CTODBYPICTURE("1/2/96", "MM/DD/YY")); },
       "19960102"},
      {"CTODBYPICTURE DD/MM/YY", [] { return std::string(CTODBYPICTURE("1/2/96", "DD/MM/YY")); }, "19960201"},
      {"CTODBYPICTURE invalid day", [] { return std::string(CTODBYPICTURE("02/30/96", "MM/DD/YY")); },
       "        "},
      {"CTODBYPICTURE century", [] { return std::string(CTODBYPICTURE("1/2/2001", "MM/DD/CCYY")); },
       "20010102"},
      {"CTODBYPICTURE same length", [] { return std::string(CTODBYPICTURE("31.12.1996", "DD.MM.CCYY")); },
       "19961231"},
      {"CTODBYPICTURE year below 1000", [] { return std::string(CTODBYPICTURE("0996/01/02", "CCYY/MM/DD")); },
       "        "},
      {"CTODBYPICTURE empty text", [] { return std::string(CTODBYPICTURE("", "MM/DD/YY")); }, "        "},
      {"CTODBYPICTURE month name", [] { return std::string(CTODBYPICTURE("Dec 31 96", "MMM DD YY")); },
       "19961231"},
      {"CTODBYPICTURE month name any case", [] { return std::string(CTODBYPICTURE("dEC 31 96", "MMM DD YY")); },
       "19961231"},
      {"CTODBYPICTURE unknown month name", [] { return std::string(CTODBYPICTURE("31 Dez 96", "DD MMM YY")); },
       "        "},
      {"CTODBYPICTURE picture without separators",
       [] { return std::string(CTODBYPICTURE("12/31/96", "MMDDYY")); }, "        "},
      {"CTODBYPICTURE picture with one separator",
       [] { return std::string(CTODBYPICTURE("2/3/96", "MM/DDYY")); }, "        "},
      {"CTODBYPICTURE text without year", [] { return std::string(CTODBYPICTURE("12/31", "MM/DD/YY")); },
       "19001231"},
      {"CTODBYPICTURE text without separators",
       [] { return std::string(CTODBYPICTURE("0102", "MM/DD/YY")); }, "        "},
      {"CTODBYPICTURE overlong text",
       [] { return std::string(CTODBYPICTURE(std::string(600, '1').c_str(), "MM/DD/YY")); }, "        "},

      {"CCYYMMDDTOJULIAN leap day", [] { return jul("19960229"); }, "0 2450143"},
      {"CCYYMMDDTOJULIAN no leap day", [] { return jul("19970229"); }, "-1 -7"},
      {"CCYYMMDDTOJULIAN month 13", [] { return jul("19961301"); }, "-1 -7"},
      {"CCYYMMDDTOJULIAN day 0", [] { return jul("19960100"); }, "-1 -7"},
      {"CCYYMMDDTOJULIAN last day", [] { return jul("99991231"); }, "0 5373484"},
      {"CCYYMMDDTOJULIAN blank type 2", [] { return jul("        "); }, "-2 0"},
      {"CCYYMMDDTOJULIAN blank type 1", [] { return jul("        ", VQNTX); }, "-2 1e+100"},
      {"CCYYMMDDTOJULIAN blank type 11", [] { return jul("        ", YQNTX); }, "-2 1e+100"},
      {"CCYYMMDDTOJULIAN blank type 12", [] { return jul("        ", YQFOX); }, "-2 0"},
      {"CCYYMMDDTOJULIAN year below 1000", [] { return jul("09991231"); }, "-2 0"},
      {"CCYYMMDDTOJULIAN short text", [] { return jul("1996"); }, "-1 -7"},

      {"JULIANTOCCYYMMDD leap day", [] { return cal(2450143); }, "19960229#"},
      {"JULIANTOCCYYMMDD fraction ignored", [] { return cal(2450143.9); }, "19960229#"},
      {"JULIANTOCCYYMMDD first day", [] { return cal(1721426); }, "00010101#"},
      {"JULIANTOCCYYMMDD zero", [] { return cal(0.0); }, "        /"},
      {"JULIANTOCCYYMMDD 1e100", [] { return cal(1e100); }, "        /"},
      {"JULIANTOCCYYMMDD 1e300", [] { return cal(1e300); }, "        /|2900"},
      {"JULIANTOCCYYMMDD -1e300", [] { return cal(-1e300); }, "        /|2900"},
      {"JULIANTOCCYYMMDD NaN", [] { return cal(std::nan("")); }, "        /|2900"},
      {"JULIANTOCCYYMMDD infinity", [] { return cal(std::numeric_limits<double>::infinity()); },
       "        /|2900"},
      {"JULIANTOCCYYMMDD year beyond 9999", [] { return cal(5373485); }, "****0101#"},

      {"DAYOFYEAR leap day", [] { return std::to_string(DAYOFYEAR(1996, 2, 29)); }, "60"},
      {"DAYOFYEAR no leap day", [] { return std::to_string(DAYOFYEAR(1997, 2, 29)); }, "-1"},
      {"DAYOFYEAR after February", [] { return std::to_string(DAYOFYEAR(1996, 3, 1)); }, "61"},
      {"DAYOFYEAR last of leap year", [] { return std::to_string(DAYOFYEAR(1996, 12, 31)); }, "366"},
      {"DAYOFYEAR 1900 not leap", [] { return std::to_string(DAYOFYEAR(1900, 2, 29)); }, "-1"},
      {"DAYOFYEAR 2000 leap", [] { return std::to_string(DAYOFYEAR(2000, 2, 29)); }, "60"},
      {"DAYOFYEAR year 0", [] { return std::to_string(DAYOFYEAR(0, 1, 1)); }, "1"},
      {"DAYOFYEAR negative year", [] { return std::to_string(DAYOFYEAR(-1, 1, 1)); }, "-1"},
      {"DAYOFYEAR month 0", [] { return std::to_string(DAYOFYEAR(1996, 0, 1)); }, "-1"},
      {"DAYOFYEAR April 31", [] { return std::to_string(DAYOFYEAR(1996, 4, 31)); }, "-1"},

      {"DAYSBEFOREYEAR 1", [] { return std::to_string(DAYSBEFOREYEAR(1)); }, "0"},
      {"DAYSBEFOREYEAR 1996", [] { return std::to_string(DAYSBEFOREYEAR(1996)); }, "728658"},
      {"DAYSBEFOREYEAR saturates", [] { return std::to_string(DAYSBEFOREYEAR(2147483647)); }, "2147483647"},

      {"MONTHDAY leap", [] { return md(1996, 60); }, "1 2 29"},
      {"MONTHDAY common", [] { return md(1997, 60); }, "1 3 1"},
      {"MONTHDAY last of leap year", [] { return md(1996, 366); }, "1 12 31"},
      {"MONTHDAY beyond", [] { return md(1997, 366); }, "0 0 0"},
      {"MONTHDAY day 0", [] { return md(1996, 0); }, "0 0 0"},
  };
  // The date rows meet at the upper end of the range: 99991231 is day 5373484, and the next day,
  // 5373485, falls in year 10000, which does not fit four characters and shows as "****0101".
  return table;
}

class Convert : public ::testing::Test {
 protected:
  // Each test starts with fresh fake services and a VQFOX area 1. DayNumbersRoundTrip needs this
  // too, as it calls CCYYMMDDTOJULIAN directly and not through jul, which sets up an area of its
  // own.
  void SetUp() override {
    fake::install();
    fake::add_area(1, VQFOX, nullptr);
  }
  // Runs every row in table order under the current locale.
  static void run_table() {
    for (const Case& c : cases()) {
      // Without this the codes of an earlier row, such as a 2900, would show up in the text cal
      // returns for a later one.
      fake::clear_reports();
      // The blank date rows set area 1 to other types through jul; this returns it to VQFOX so
      // that no row depends on the one before it.
      fake::add_area(1, VQFOX, nullptr);
      // An EXPECT, so one wrong row does not hide the rest and the caller still gets to restore
      // its locale; the row's name is printed because the line number is the same for all.
      EXPECT_EQ(c.run(), c.expected) << c.what;
    }
  }
};

// A program starts in the C locale, and the comma test puts back the one it found, so this holds
// whichever of the two runs first.
TEST_F(Convert, EdgeCases) { run_table(); }

TEST_F(Convert, EdgeCasesUnderCommaLocale) {
  // Copied into a string because setlocale returns a pointer to storage that a later setlocale
  // call may overwrite.
  std::string saved = std::setlocale(LC_ALL, nullptr);
  const char* got = nullptr;
  // The spelling of the encoding differs between systems, so both are tried. For a name that is
  // not installed setlocale returns null and leaves the locale as it was, so the loop can simply
  // go on.
  for (const char* name : {"de_DE.UTF-8", "pt_BR.UTF-8", "de_DE.utf8", "pt_BR.utf8"})
    if ((got = std::setlocale(LC_ALL, name))) break;
  // A locale that was accepted must also really have the comma; otherwise the run would pass
  // without testing anything beyond EdgeCases.
  if (!got || std::strcmp(std::localeconv()->decimal_point, ",") != 0) {
    // Has to come before GTEST_SKIP, which returns from the test; the tests that follow would
    // otherwise run under the other locale.
    std::setlocale(LC_ALL, saved.c_str());
    GTEST_SKIP() << "no locale with a decimal comma is installed "
                    "(apt-get install -y locales && localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
  }
  // LC_ALL includes LC_NUMERIC, so any printf or strtod style call in the conversions would now
  // write or expect a comma, and the rows with decimals would differ.
  run_table();
  std::setlocale(LC_ALL, saved.c_str());
}

// Every day of these years goes to the next day number and back to its date.
// Years below 1000 are empty dates for CCYYMMDDTOJULIAN, so their day numbers
// are formed from DAYOFYEAR and DAYSBEFOREYEAR as it forms them.
TEST_F(Convert, DayNumbersRoundTrip) {
  // Both ends of the four-digit range and each branch of the leap rule: 1600 and 2000 divide by
  // 400 and are leap, 1900 and 2100 divide only by 100 and are not, 1996 is an ordinary leap year,
  // 1 and 9999 are common years.
  for (int year : {1, 1600, 1900, 1996, 2000, 2100, 9999}) {
    // 0 stands for "no day yet", which no real day number can be, as all lie above JULIAN_BASE. It
    // restarts with each year because the years in the list are not neighbours.
    double prev = 0;
    for (int m = 1; m <= 12; ++m) {
      // Every month is tried with 31 days; DAYOFYEAR answers a negative number for those that do
      // not exist, such as April 31, and they are skipped below. A real day wrongly refused does
      // not slip through: it breaks the step of one, or the length of the year at the end.
      for (int d = 1; d <= 31; ++d) {
        int16_t doy = DAYOFYEAR(int16_t(year), int16_t(m), int16_t(d));
        if (doy < 0) continue;
        char date[9];
        // Negative widths fill with zeros, so year 1, month 2, day 3 gives "0001", "02", "03",
        // that is 00010203. LONGTOTEXT writes no NUL, so the one at date[8] has to be set by hand.
        LONGTOTEXT(year, date, -4);
        LONGTOTEXT(m, date + 4, -2);
        LONGTOTEXT(d, date + 6, -2);
        date[8] = 0;
        // The day number put together from its parts. For 19960229 that is 60 + 728658 +
        // JULIAN_BASE = 2450143, the number the case table expects, which makes JULIAN_BASE
        // 1721425; 00010101 is then 1 + 0 + 1721425 = 1721426.
        double jd = double(doy) + DAYSBEFOREYEAR(year) + JULIAN_BASE;
        double viaText = -1;
        int16_t rc = CCYYMMDDTOJULIAN(date, &viaText);
        if (year >= 1000) {
          // ASSERT stops at the first bad date, as one mistake would otherwise repeat for hundreds
          // of days.
          ASSERT_EQ(rc, 0) << date;
          // Whole numbers of this size are exact in a double, so plain equality is right here and
          // in the checks below.
          ASSERT_EQ(viaText, jd) << date;
        } else {
          // Only the code is checked: for an empty date the stored value is the blank of the area
          // type, not a day number.
          ASSERT_EQ(rc, -2) << date;
        }
        // Catches gaps and repeats at month ends: in 1900, February 28 is day 59 and March 1 must
        // be day 60, while in 1996 the 29th lies between them.
        if (prev != 0) {
          ASSERT_EQ(jd, prev + 1) << date;
        }
        prev = jd;
        // JULIANTOCCYYMMDD writes no NUL after a real date, so exactly eight characters are
        // compared.
        char back[9] = {};
        JULIANTOCCYYMMDD(jd, back);
        ASSERT_EQ(std::string(back, 8), date);
      }
    }
    // The leap rule is written out here and not taken from the code under test, so a wrong rule
    // shared by DAYOFYEAR and MONTHDAY would still be found.
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    // prev is now December 31, so its distance from the base of the year is the length of the
    // year. For 1996 the base is 728658 + 1721425 = 2450083 and the last day 2450449, a difference
    // of 366.
    ASSERT_EQ(prev - (DAYSBEFOREYEAR(year) + JULIAN_BASE), leap ? 366 : 365) << year;
  }
  // None of these dates may cause a report, neither the ordinary ones nor those of year 1, which
  // CCYYMMDDTOJULIAN answers with -2.
  EXPECT_TRUE(fake::codes().empty());
}

}  // namespace
