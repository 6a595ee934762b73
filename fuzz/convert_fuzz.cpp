// The driver's number and date conversions on arbitrary texts and values.
// Besides faults, each case checks what the conversion promises: widths,
// the shape of a date, and the round trips between text and value.
#include <fuzzer/FuzzedDataProvider.h>
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "convert.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

bool all_digits(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The number as a table's text: exactly |width| characters, and read back
// (where the reader sees the whole text) within half a unit of its last
// decimal shown.
void check_double_text(double value, int16_t width, int16_t decimals) {
  const char* text = DOUBLETOTEXT(value, width, decimals);
  const size_t w = size_t(std::min(std::abs(int(width)), 128));
  if (std::strlen(text) != w) fail("DOUBLETOTEXT width", text);
  if (w == 0 || w > 49 || std::strchr(text, '*') != nullptr) return;
  const char* dot = std::strchr(text, '.');
  const int shown = dot ? int(std::strlen(dot + 1)) : 0;
  double back = -1;
  TEXTTODOUBLE(text, int(w), &back);
  const double tolerance = 0.5 * std::pow(10.0, -shown) * (1 + 1e-9) + std::fabs(value) * 1e-15;
  if (!(std::fabs(back - value) <= tolerance)) fail("DOUBLETOTEXT round trip", text);
}

void check_long_text(int32_t value, int16_t width) {
  char buf[40];
  std::memset(buf, '#', sizeof buf);
  LONGTOTEXT(value, buf, width);
  const size_t w = size_t(std::abs(int(width)));
  for (size_t i = w; i < sizeof buf; ++i)
    if (buf[i] != '#') fail("LONGTOTEXT wrote past the width", std::to_string(width));
  if (w == 0 || std::memchr(buf, '*', w) != nullptr) return;
  if (TEXTTOLONG(buf, int(w)) != value) fail("LONGTOTEXT round trip", std::string(buf, w));
}

// A decimal text reads as strtod reads it in the C locale, apart from the
// forms a table never holds (hexadecimal, infinity, NaN) and values below
// the normal range.
void check_text_double(const std::string& text, int length) {
  double got = -1;
  TEXTTODOUBLE(text.c_str(), length, &got);
  size_t n = length > 0 ? strnlen(text.c_str(), size_t(length > 49 ? 49 : length)) : 0;
  std::string copy = text.substr(0, n);
  size_t i = 0;
  while (i < copy.size() && (copy[i] == ' ' || (copy[i] >= '\t' && copy[i] <= '\r'))) ++i;
  if (i < copy.size() && (copy[i] == '+' || copy[i] == '-')) ++i;
  if (i >= copy.size() || !(std::isdigit(static_cast<unsigned char>(copy[i])) || copy[i] == '.')) return;
  if (copy.find_first_of("xX") != std::string::npos) return;
  static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  double want = strtod_l(copy.c_str(), nullptr, c);
  if (want != 0 && std::fabs(want) < std::numeric_limits<double>::min()) return;
  if (!(got == want || (std::isnan(got) && std::isnan(want)))) fail("TEXTTODOUBLE", copy);
}

void check_date_picture(const std::string& text, const std::string& picture) {
  const char* out = CTODBYPICTURE(text.c_str(), picture.c_str());
  if (std::strlen(out) != 8) fail("CTODBYPICTURE length", out);
  if (std::memcmp(out, "        ", 8) == 0) return;
  double day;
  if (!all_digits(out, 8) || CCYYMMDDTOJULIAN(out, &day) != 0) fail("CTODBYPICTURE date", out);
}

void check_date_text(const std::string& date, const std::string& picture) {
  const char* out = DATETOTEXT(date.c_str(), picture.c_str());
  if (std::strlen(out) != strnlen(picture.c_str(), 511)) fail("DATETOTEXT length", picture);
}

// Eight digits that name a day come back unchanged from its day number.
void check_date_value(const std::string& date) {
  double day = -7;
  int16_t rc = CCYYMMDDTOJULIAN(date.c_str(), &day);
  if (rc != 0 || date.size() != 8 || !all_digits(date.data(), 8)) return;
  char back[9] = {};
  JULIANTOCCYYMMDD(day, back);
  if (std::memcmp(back, date.data(), 8) != 0) fail("CCYYMMDDTOJULIAN round trip", date);
}

// A day number between 1000-01-01 and 9999-12-31 comes back from its date.
void check_day_number(double value) {
  char dest[16];
  std::memset(dest, '#', sizeof dest);
  JULIANTOCCYYMMDD(value, dest);
  for (size_t i = 9; i < sizeof dest; ++i)
    if (dest[i] != '#') fail("JULIANTOCCYYMMDD wrote past the date", std::to_string(value));
  constexpr double kFirst = 2086303;  // 1000-01-01
  constexpr double kLast = 5373484;   // 9999-12-31
  const double whole = std::trunc(value);
  if (!(whole >= kFirst && whole <= kLast)) return;
  double back = -1;
  if (CCYYMMDDTOJULIAN(dest, &back) != 0 || back != whole) fail("JULIANTOCCYYMMDD round trip", std::string(dest, 8));
}

void check_day_of_year(int16_t year, int16_t month, int16_t day) {
  int16_t doy = DAYOFYEAR(year, month, day);
  if (doy < 0) return;
  int16_t m = 0, d = 0;
  if (MONTHDAY(year, doy, &m, &d) != 1 || m != month || d != day)
    fail("DAYOFYEAR and MONTHDAY", std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 8)) {
    case 0: {
      std::string text = in.ConsumeRandomLengthString(200);
      int length = in.ConsumeIntegralInRange<int>(-2, 200);
      TEXTTOLONG(text.c_str(), length);
      ISBLANK(text.c_str());
      break;
    }
    case 1: {
      int16_t width = in.ConsumeIntegralInRange<int16_t>(-20, 20);
      check_long_text(in.ConsumeIntegral<int32_t>(), width);
      break;
    }
    case 2: {
      int16_t width = in.ConsumeIntegral<int16_t>();
      int16_t decimals = in.ConsumeIntegral<int16_t>();
      // Any double, or a table's kind of number: digits with a few decimals.
      double value;
      if (in.ConsumeBool()) {
        value = in.ConsumeFloatingPoint<double>();
      } else {
        const int32_t digits = in.ConsumeIntegral<int32_t>();
        value = double(digits) / std::pow(10.0, in.ConsumeIntegralInRange<int>(0, 6));
      }
      check_double_text(value, width, decimals);
      break;
    }
    case 3: {
      int length = in.ConsumeIntegralInRange<int>(-2, 80);
      check_text_double(in.ConsumeRemainingBytesAsString(), length);
      break;
    }
    case 4: {
      std::string date = in.ConsumeRandomLengthString(16);
      check_date_text(date, in.ConsumeRemainingBytesAsString());
      break;
    }
    case 5: {
      std::string text = in.ConsumeRandomLengthString(600);
      check_date_picture(text, in.ConsumeRemainingBytesAsString());
      break;
    }
    case 6:
      check_date_value(in.ConsumeRemainingBytesAsString());
      break;
    case 7: {
      // Any double, or a day number of years 1 to about 10000 with a time.
      double value;
      if (in.ConsumeBool()) {
        value = in.ConsumeFloatingPoint<double>();
      } else {
        const int32_t day = in.ConsumeIntegralInRange<int32_t>(1721426, 5400000);
        value = double(day) + in.ConsumeProbability<double>();
      }
      check_day_number(value);
      break;
    }
    default: {
      int16_t year = in.ConsumeIntegral<int16_t>();
      int16_t month = in.ConsumeIntegral<int16_t>();
      check_day_of_year(year, month, in.ConsumeIntegral<int16_t>());
      break;
    }
  }
  return 0;
}
