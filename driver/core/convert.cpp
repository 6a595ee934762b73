#include "convert.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "plat/platform.h"
#include "services.h"
#include "zbe/records.h"

namespace {
constexpr size_t RESULT_SIZE = 512;
// Library-wide result of DOUBLETOTEXT, DATETOTEXT and CTODBYPICTURE.
char g_result[RESULT_SIZE];

constexpr char kMonthNames[13][10] = {
    "         ", "January  ", "February ", "March    ", "April    ", "May      ", "June     ",
    "July     ", "August   ", "September", "October  ", "November ", "December "};
constexpr int16_t kDaysBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// isspace of the C locale, whatever the process locale is.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t days_before_year(int64_t year) {
  int64_t y = year - 1;
  return 365 * y + y / 4 - y / 100 + y / 400;
}

// Up to n characters of s, stopping at a NUL, blank-padded to n.
void copy_padded(char* dst, const char* s, size_t n) {
  size_t len = s ? strnlen(s, n) : 0;
  if (len) std::memcpy(dst, s, len);
  std::memset(dst + len, ' ', n - len);
}

// The rounded digits of a value to d decimals, in the form of fcvt: leading
// zeros dropped, k = number of integer digits (0 or negative below 1).
struct Digits {
  char s[400];
  int len;
  int k;
  bool negative;
};

// Rounds the value as its user wrote it: the shortest decimal text that reads
// back as the same double (so 1.005 is 1.005, not the 1.00499999999999989...
// the binary holds), rounded to d decimals with halves away from zero, as
// xBase programs round (2.5 -> 3, -2.5 -> -3, 0.125 -> 0.13).
void round_digits(double value, int d, Digits& out) {
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  const char* end = r.ptr;
  bool neg = false;
  if (p < end && *p == '-') {
    neg = true;
    ++p;
  }
  // The text is m[0].m[1]... times 10^exp; m[0] is 0 only for zero.
  char m[32];
  int n = 0;
  for (; p < end && *p != 'e' && n < int(sizeof m); ++p)
    if (*p != '.') m[n++] = *p;
  int exp = 0;
  if (p + 1 < end) std::from_chars(p + 1 + (p[1] == '+'), end, exp);
  const bool zero = n == 0 || m[0] == '0';

  // m[i] stands for 10^(k-1-i): the digits down to the d-th decimal are the
  // first k + d, and the one after them decides the rounding.
  int k = exp + 1;
  const int keep = k + d;
  out.len = 0;
  bool up = false;
  if (!zero && keep >= 0) {
    for (int i = 0; i < keep; ++i) out.s[out.len++] = i < n ? m[i] : '0';
    up = keep < n && m[keep] >= '5';
  }
  if (up) {
    int i = out.len - 1;
    while (i >= 0 && out.s[i] == '9') out.s[i--] = '0';
    if (i >= 0) {
      ++out.s[i];
    } else {
      // All nines, or no digit kept: the carry is a new first digit.
      std::memmove(out.s + 1, out.s, size_t(out.len));
      out.s[0] = '1';
      ++out.len;
      ++k;
    }
  }
  // Rounded to zero: no digits, k as the fixed form "0.00..." gives it.
  out.k = out.len > 0 ? k : -d;
  out.s[out.len] = 0;
  // A value that rounds to zero shows no minus sign.
  out.negative = neg && out.len > 0;
}
}  // namespace

double EMPTYDATEVALUE() {
  _TASKINFO_* t = vcdx::task();
  if (t && t->areaTable && t->currentArea > 0 && t->currentArea < AREATABLE_ROWS) {
    int16_t type = t->areaTable[t->currentArea].type;
    if (type == VQNTX || type == YQNTX) return EMPTY_DATE_NTX;
  }
  return 0.0;
}

int ISBLANK(const char* text) {
  if (!text) return 1;
  for (; *text; ++text)
    if (*text != ' ') return 0;
  return 1;
}

char* DOUBLETOTEXT(double value, int16_t width, int16_t decimals) {
  int w = std::abs(int(width));
  if (w > 128) w = 128;
  // Negative decimal counts mean none.
  int dec = decimals > 0 ? decimals : 0;
  if (w == 0) {
    g_result[0] = 0;
    return g_result;
  }
  for (;;) {
    std::memset(g_result, '0', size_t(w));
    g_result[w] = 0;
    int p = w;
    int d = 0;
    if (dec != 0) {
      d = dec < 15 ? dec : 15;
      if (d > w - 1) d = w - 1;
      p = w - d - 1;
      g_result[p] = '.';
    }
    // Infinities and NaN fit no width.
    if (!std::isfinite(value)) {
      std::memset(g_result, '*', size_t(w));
      return g_result;
    }
    Digits dg;
    round_digits(value, d, dg);
    int k = dg.k;
    int signPos = k >= 1 ? p - k - 1 : (p == 1 ? 0 : p - 2);
    if (k > p || p < 0 || (dg.negative && signPos < 0)) {
      int dropped = 0;
      while (d - dropped > 0 && dg.len - dropped > 0 && dg.s[dg.len - dropped - 1] == '0') ++dropped;
      if (dropped == 0) {
        std::memset(g_result, '*', size_t(w));
        return g_result;
      }
      dec = d - dropped;
      continue;
    }
    if (k >= 1) {
      std::memset(g_result, ' ', size_t(p - k));
      std::memcpy(g_result + (p - k), dg.s, size_t(k));
    } else if (p > 0) {
      std::memset(g_result, ' ', size_t(p - 1));
    }
    if (dg.negative) g_result[signPos] = '-';
    if (d > 0) {
      int pos = p + 1;
      int from = 0;
      int count = d;
      if (k >= 0) {
        from = k;
      } else {
        pos += -k;
        count = d + k;
      }
      for (int i = 0; i < count && from + i < dg.len; ++i) g_result[pos + i] = dg.s[from + i];
    }
    g_result[w] = 0;
    return g_result;
  }
}

char* LONGTOTEXT(int32_t value, char* dest, int16_t width) {
  int w = std::abs(int(width));
  if (w == 0) return dest;
  // In 64 bits so that the magnitude of INT32_MIN exists.
  int64_t mag = value < 0 ? -int64_t(value) : int64_t(value);
  int digits = 1;
  for (int64_t m = mag; m >= 10; m /= 10) ++digits;
  if (digits > w) {
    std::memset(dest, '*', size_t(w));
    return dest;
  }
  int64_t m = mag;
  for (int i = w - 1; i >= 0; --i) {
    dest[i] = char('0' + m % 10);
    m /= 10;
  }
  if (width < 0) {
    if (value < 0) std::memset(dest, '*', size_t(w));
    return dest;
  }
  int first = w - digits;  // first significant digit
  std::memset(dest, ' ', size_t(first));
  if (value < 0) {
    if (first == 0)
      std::memset(dest, '*', size_t(w));
    else
      dest[first - 1] = '-';
  }
  return dest;
}

int32_t TEXTTOLONG(const char* text, int length) {
  if (!text || length <= 0) return 0;
  size_t n = length >= 128 ? 127 : size_t(length);
  char copy[128];
  n = strnlen(text, n);
  std::memcpy(copy, text, n);
  copy[n] = 0;
  const char* s = copy;
  while (is_space(*s)) ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  // Saturates at the 32-bit range instead of overflowing.
  int64_t v = 0;
  const int64_t limit = neg ? -int64_t(std::numeric_limits<int32_t>::min())
                            : int64_t(std::numeric_limits<int32_t>::max());
  for (; is_digit(*s); ++s) {
    v = v * 10 + (*s - '0');
    if (v > limit) v = limit;
  }
  return int32_t(neg ? -v : v);
}

void TEXTTODOUBLE(const char* text, int length, double* out) {
  if (!out) return;
  char copy[50];
  size_t n = 0;
  if (text && length > 0) n = strnlen(text, length > 49 ? 49 : size_t(length));
  if (n) std::memcpy(copy, text, n);
  copy[n] = 0;
  char sep = vcdx::g_decimalSep[0];
  if (sep != '.' && sep != 0) {
    char* at = std::strchr(copy, sep);
    if (at) *at = '.';
  }
  // The decimal form of strtod in the C locale: blanks, sign, digits, point,
  // decimals, exponent. Infinity, NaN and hexadecimal texts are not numbers
  // of a table and read as 0.
  const char* s = copy;
  while (is_space(*s)) ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  const char* mant = s;
  int intDigits = 0, fracDigits = 0;
  while (is_digit(*s)) ++s, ++intDigits;
  if (*s == '.') {
    ++s;
    while (is_digit(*s)) ++s, ++fracDigits;
  }
  if (intDigits + fracDigits == 0) {
    *out = 0.0;
    return;
  }
  long exponent = 0;
  if (*s == 'e' || *s == 'E') {
    const char* e = s + 1;
    bool eneg = false;
    if (*e == '+' || *e == '-') eneg = *e++ == '-';
    if (is_digit(*e)) {
      for (; is_digit(*e); ++e)
        if (exponent < 100000) exponent = exponent * 10 + (*e - '0');
      if (eneg) exponent = -exponent;
      s = e;
    }
  }
  double v = 0.0;
  auto r = std::from_chars(mant, s, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow gives infinity and underflow zero, as strtod does. The decimal
    // order of the first significant digit tells them apart.
    long order = 0;
    const char* q = mant;
    int lead = 0;
    while (*q == '0') ++q, ++lead;
    if (is_digit(*q)) {
      order = intDigits - lead;
    } else {
      if (*q == '.') ++q;
      long z = 0;
      while (*q == '0') ++q, ++z;
      order = -z;
    }
    v = order + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    v = 0.0;
  }
  *out = neg ? -v : v;
}

char* DATETOTEXT(const char* date, const char* picture) {
  char d[8];
  copy_padded(d, date, 8);
  size_t plen = picture ? strnlen(picture, RESULT_SIZE - 1) : 0;
  std::memset(g_result, ' ', RESULT_SIZE);
  if (plen) std::memcpy(g_result, picture, plen);
  g_result[plen] = 0;
  static const char kLetters[] = "CYMD";
  for (int i = 0; i < 4; ++i) {
    const void* at = plen ? std::memchr(picture, kLetters[i], plen) : nullptr;
    if (!at) continue;
    size_t pos = size_t(static_cast<const char*>(at) - picture);
    g_result[pos] = d[2 * i];
    if (pos + 1 < plen && picture[pos + 1] == kLetters[i]) g_result[pos + 1] = d[2 * i + 1];
  }
  // The month's name over the first run of three or more M.
  for (size_t i = 0; i < plen;) {
    if (picture[i] != 'M') {
      ++i;
      continue;
    }
    size_t run = 0;
    while (i + run < plen && picture[i + run] == 'M') ++run;
    if (run >= 3) {
      int32_t month = TEXTTOLONG(d + 4, 2);
      if (month < 0) month = 1;
      if (month > 12) month = 12;
      for (size_t j = 0; j < run; ++j) g_result[i + j] = j < 9 ? kMonthNames[month][j] : ' ';
      break;
    }
    i += run;
  }
  return g_result;
}

char* CTODBYPICTURE(const char* text, const char* picture) {
  if (!text) text = "";
  if (!picture) picture = "";
  size_t tlen = strnlen(text, RESULT_SIZE - 1);
  size_t plen = strnlen(picture, RESULT_SIZE - 1);
  char work[RESULT_SIZE];
  if (tlen == plen) {
    std::memcpy(work, text, tlen);
  } else {
    for (size_t i = 0; i < plen; ++i) {
      char c = picture[i];
      work[i] = (c == 'C' || c == 'Y' || c == 'M' || c == 'D' || c == '9') ? ' ' : c;
    }
    // The first two separators of each; a missing one stands at the end, so
    // that its groups are empty and nothing is read or written outside.
    auto separators = [](const char* s, size_t len, size_t& s1, size_t& s2) {
      s1 = s2 = len;
      for (size_t i = 0; i < len; ++i) {
        if (s[i] == ' ' || is_digit(s[i])) continue;
        if (s1 == len) {
          s1 = i;
        } else {
          s2 = i;
          break;
        }
      }
    };
    size_t w1, w2, t1, t2;
    separators(work, plen, w1, w2);
    separators(text, tlen, t1, t2);
    // Before the first separator: every character, right to left.
    for (size_t t = t1, j = w1; t > 0 && j > 0; --t, --j)
      if (is_digit(text[t - 1])) work[j - 1] = text[t - 1];
    // The digits before the text's second separator and at its end, each
    // right-aligned into its group of the work copy.
    auto group = [&](size_t tEnd, size_t tFloor, size_t wEnd, size_t wFloor) {
      for (size_t t = tEnd, j = wEnd; t > tFloor && j > wFloor && is_digit(text[t - 1]); --t, --j)
        work[j - 1] = text[t - 1];
    };
    group(t2, t1 + 1, w2, w1 < plen ? w1 + 1 : plen);
    group(tlen, t2 + 1, plen, w2 < plen ? w2 + 1 : plen);
  }
  char* out = g_result;
  std::memset(out, ' ', 8);
  out[8] = 0;
  int cCount = 0, yCount = 0, mCount = 0, dCount = 0;
  size_t firstM = plen;
  for (size_t i = 0; i < plen; ++i) {
    int slot = -1;
    switch (picture[i]) {
      case 'C':
        slot = cCount < 2 ? cCount : -1;
        ++cCount;
        break;
      case 'Y':
        slot = yCount < 2 ? 2 + yCount : -1;
        ++yCount;
        break;
      case 'M':
        if (firstM == plen) firstM = i;
        slot = mCount < 2 ? 4 + mCount : -1;
        ++mCount;
        break;
      case 'D':
        slot = dCount < 2 ? 6 + dCount : -1;
        ++dCount;
        break;
      default:
        break;
    }
    if (slot >= 0 && is_digit(work[i])) out[slot] = work[i];
  }
  bool blank = std::memcmp(out, "        ", 8) == 0;
  if (!blank && (cCount == 0 || out[0] == ' ')) {
    out[0] = '1';
    out[1] = '9';
  }
  for (int i = 2; i <= 6; i += 2) {
    if (out[i] == ' ') {
      out[i] = '0';
    } else if (out[i + 1] == ' ') {
      out[i + 1] = out[i];
      out[i] = '0';
    }
  }
  if (mCount >= 3) {
    out[4] = out[5] = ' ';
    char name[4] = {0, 0, 0, 0};
    size_t n = 0;
    for (size_t i = firstM; i < tlen && n < size_t(mCount < 3 ? mCount : 3); ++i) name[n++] = text[i];
    while (n > 0 && name[n - 1] == ' ') --n;
    name[n] = 0;
    if (n > 0) {
      plat::ansi_lower_buff(name, n);
      plat::ansi_upper_buff(name, 1);
      for (int m = 1; m <= 12; ++m) {
        if (std::memcmp(name, kMonthNames[m], n) == 0) {
          out[4] = char('0' + m / 10);
          out[5] = char('0' + m % 10);
          break;
        }
      }
    }
  }
  for (int i = 0; i < 8; ++i)
    if (out[i] == ' ') out[i] = '0';
  double day;
  if (CCYYMMDDTOJULIAN(out, &day) < 0) std::memset(out, ' ', 8);
  return out;
}

int16_t CCYYMMDDTOJULIAN(const char* date, double* out) {
  char d[8];
  copy_padded(d, date, 8);
  int32_t year = TEXTTOLONG(d, 4);
  if (year < 1000) {
    if (out) *out = EMPTYDATEVALUE();
    return -2;
  }
  int32_t month = TEXTTOLONG(d + 4, 2);
  int32_t day = TEXTTOLONG(d + 6, 2);
  // Four characters hold at most 9999, two at most 99.
  int16_t doy = DAYOFYEAR(int16_t(year), int16_t(month), int16_t(day));
  if (doy == -1) return -1;
  if (out) *out = double(doy) + double(DAYSBEFOREYEAR(year)) + double(JULIAN_BASE);
  return 0;
}

double DATEFIELDTOJULIAN(const char* bytes, size_t length) {
  char text[9];
  const size_t n = length < 8 ? length : 8;
  std::memcpy(text, bytes, n);
  text[n] = 0;
  double v = 0.0;
  const int16_t rc = CCYYMMDDTOJULIAN(text, &v);
  if (rc == 0) return v;
  if (rc == -2 && n == 8) {
    bool digits = true;
    for (size_t i = 0; i < 8 && digits; ++i) digits = text[i] >= '0' && text[i] <= '9';
    const int32_t year = digits ? TEXTTOLONG(text, 4) : 0;
    const int16_t doy = year >= 1 ? DAYOFYEAR(int16_t(year), int16_t(TEXTTOLONG(text + 4, 2)),
                                              int16_t(TEXTTOLONG(text + 6, 2)))
                                  : int16_t(-1);
    if (doy > 0) return double(doy) + double(DAYSBEFOREYEAR(year)) + double(JULIAN_BASE);
  }
  return EMPTYDATEVALUE();
}

void JULIANTOCCYYMMDD(double value, char* dest) {
  if (!dest) return;
  if (value == EMPTY_DATE_NTX || value == 0.0) {
    std::memset(dest, ' ', 8);
    dest[8] = 0;
    return;
  }
  // A day number that is not finite or whose whole part lies outside the
  // 32-bit range names no day: it is reported and shown as an empty date
  // rather than converted to an integer it does not fit.
  double whole = std::trunc(value);
  if (!std::isfinite(whole) || whole < double(std::numeric_limits<int32_t>::min()) ||
      whole > double(std::numeric_limits<int32_t>::max())) {
    vcdx::report_msg(2900);
    std::memset(dest, ' ', 8);
    dest[8] = 0;
    return;
  }
  int64_t n = int64_t(whole) - JULIAN_BASE;
  int64_t year = int64_t(double(n) * (1.0 / 365.2425)) + 1;
  int64_t r = n - days_before_year(year);
  if (r <= 0) {
    --year;
    r = n - days_before_year(year);
  } else {
    int64_t len = is_leap(year) ? 366 : 365;
    if (r > len) {
      ++year;
      r -= len;
    }
  }
  int16_t month = 0, day = 0;
  if (r < 1 || r > 366 || !MONTHDAY(int32_t(year), int32_t(r), &month, &day)) {
    vcdx::report_msg(2900);
    month = day = 0;
  }
  LONGTOTEXT(int32_t(year), dest, -4);
  LONGTOTEXT(month, dest + 4, -2);
  LONGTOTEXT(day, dest + 6, -2);
}

int16_t DAYOFYEAR(int16_t year, int16_t month, int16_t day) {
  if (year < 0 || month < 1 || month > 12 || day < 1) return -1;
  bool leap = is_leap(year);
  int len = kDaysBefore[month] - kDaysBefore[month - 1] + (leap && month == 2 ? 1 : 0);
  if (day > len) return -1;
  return int16_t(kDaysBefore[month - 1] + day + (leap && month > 2 ? 1 : 0));
}

int32_t DAYSBEFOREYEAR(int32_t year) {
  // Years far beyond any calendar saturate instead of overflowing.
  int64_t v = days_before_year(year);
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

int16_t MONTHDAY(int32_t year, int32_t dayOfYear, int16_t* month, int16_t* day) {
  bool leap = is_leap(year);
  int16_t m = 0, d = 0;
  int16_t ok = 0;
  if (dayOfYear >= 1 && dayOfYear <= 365 + (leap ? 1 : 0)) {
    for (int i = 1; i <= 12; ++i) {
      int end = kDaysBefore[i] + (leap && i >= 2 ? 1 : 0);
      if (dayOfYear <= end) {
        int start = kDaysBefore[i - 1] + (leap && i > 2 ? 1 : 0);
        m = int16_t(i);
        d = int16_t(dayOfYear - start);
        ok = 1;
        break;
      }
    }
  }
  if (month) *month = m;
  if (day) *day = d;
  return ok;
}
