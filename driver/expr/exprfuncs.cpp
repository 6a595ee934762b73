// The handlers of the operator and function table (TRANSFORM is in
// transform.cpp). Every read of an argument is bounded by its length: values
// carry no terminating NUL and may hold NUL bytes.
#include "exprfuncs.h"
#include "index/orders.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "convert.h"
#include "zbe/dbfarea.h"
#include "nav.h"
#include "plat/platform.h"
#include "record.h"
#include "services.h"
#include "zbe/errors.h"

namespace vcdx::expr {

namespace {

constexpr size_t PICTURE_MAX = 10;   // characters of the task's date picture
constexpr size_t DATE_TEXT_MAX = 511;  // what the date conversions read of a text

// A day number on either side makes the sum a day number, so date + 30 and 30 + date both stay
// dates; two plain numbers give T_N.
uint16_t type_of_sum(const EXPRSTACKITEM* e) {
  return (e[0].type == T_D8 || e[1].type == T_D8) ? T_D8 : T_N;
}

// -1, 0 or 1, by the type of the right operand.
int compare(EXPREVAL& cx, const EXPRSTACKITEM* e) {
  const EXPRSTACKITEM& a = e[0];
  const EXPRSTACKITEM& b = e[1];
  switch (b.type) {
    case T_C: {
      // The common length is compared first and the lengths settle what is left. A shorter left
      // text is less, but a longer left text that begins with the right one counts as equal: "ABC"
      // against "AB" gives 0, "AB" against "ABC" gives -1. Swapping the operands therefore changes
      // the answer.
      int n = a.length < b.length ? a.length : b.length;
      WA* wa = area_number(cx.compileArea);
      // The translation setting comes from the table of the compile area, not the current area;
      // without an open table it is 0.
      int oem = (wa && wa->dbf) ? wa->dbf->translate : 0;
      int r = n > 0 ? svc()->LMEMCMP(a.data, b.data, n, oem, 1) : 0;
      r = r < 0 ? -1 : r > 0 ? 1 : 0;
      if (r == 0 && a.length < b.length) r = -1;
      return r;
    }
    case T_L:
      // Operands are reduced to zero or non-zero before the test, so two different non-zero values
      // are equal. Unequal ones give 1 in either order, never -1.
      return (get_l(&a) != 0) == (get_l(&b) != 0) ? 0 : 1;
    default: {
      double x = get_n(&a), y = get_n(&b);
      // A NaN is neither less nor equal and comes out as 1.
      return x < y ? -1 : x == y ? 0 : 1;
    }
  }
}

// The CCYYMMDD text of a date argument (d or D), 8 characters and a NUL.
void date_text(const EXPRSTACKITEM* e, char out[9]) {
  if (e->type == T_D8) {
    char text[10];
    JULIANTOCCYYMMDD(get_n(e), text);
    std::memcpy(out, text, 8);
  } else {
    // A short text is filled up with blanks, so "2024" becomes "2024" and four blanks, and a
    // negative length counts as none. The callers can rely on eight characters.
    size_t n = e->length < 8 ? size_t(e->length < 0 ? 0 : e->length) : 8;
    std::memset(out, ' ', 8);
    std::memcpy(out, e->data, n);
  }
  out[8] = 0;
}

// The task's date picture as a C string (it is at most 10 characters).
void picture_of(const EXPREVAL& cx, char out[PICTURE_MAX + 1]) {
  // The length is bounded because a picture that fills all 10 characters need not have a NUL
  // behind it.
  size_t n = cx.task ? strnlen(cx.task->datePicture, PICTURE_MAX) : 0;
  if (n == 0) {
    std::strcpy(out, "MM/DD/YY");
    return;
  }
  std::memcpy(out, cx.task->datePicture, n);
  out[n] = 0;
}

// A day number from CCYYMMDD text; a blank text gives 0.0, an impossible
// date 7300 and the failure of the evaluation.
void put_date_from(EXPREVAL& cx, EXPRSTACKITEM* e, const char* text) {
  if (ISBLANK(text)) {
    put_n(cx, e, T_D8, 0.0);
    return;
  }
  double v = 0.0;
  if (CCYYMMDDTOJULIAN(text, &v) < 0) {
    report_msg(zbe::E_EXPR_DATE);
    // A negative length is how a handler tells run that the evaluation failed: run then returns
    // null and leaves the remaining code unread. The message, where there is one, must be reported
    // by the handler itself.
    e->length = -1;
    return;
  }
  put_n(cx, e, T_D8, v);
}

// A text argument copied with a NUL, at most max characters.
size_t text_copy(const EXPRSTACKITEM* e, char* out, size_t max) {
  size_t n = e->length > 0 ? size_t(e->length) : 0;
  if (n > max) n = max;
  std::memcpy(out, e->data, n);
  out[n] = 0;
  return n;
}

// run has already given the operands' bytes back to the room, so the result may lie over them. The
// bytes may even come from e->data itself, hence memmove. Whatever else a handler needs from its
// operands it must read before calling this.
bool put_text(EXPREVAL& cx, EXPRSTACKITEM* e, const void* bytes, size_t n) {
  if (!EXPRROOM(cx, int32_t(n), e)) return false;
  std::memmove(e->data, bytes, n);
  e->type = T_C;
  e->length = int16_t(n);
  return true;
}

// The compile area of the expression; 3200 when it has no open table.
DBFAREA* compile_table(EXPREVAL& cx, EXPRSTACKITEM* e) {
  WA* wa = area_number(cx.compileArea);
  if (!wa || !wa->dbf || !wa->dbf->tableFile) {
    report(zbe::E_WORK_AREA);
    e->length = -1;
    return nullptr;
  }
  return wa->dbf;
}

// Side -1 puts the fill on the left, 1 on the right, and 0 splits it with the odd character on the
// right: "ABC" to 6 has extra 3, so one fill character goes before it and two behind. A text that
// is already long enough is cut to its first n characters whatever the side, and a negative n
// gives the empty text.
void pad(EXPREVAL& cx, EXPRSTACKITEM* e, int side) {
  const int16_t n = count_of(get_n(e + 1));
  const size_t len = size_t(e[0].length);
  // The fill is read before anything moves, because the widened text runs over the bytes of the
  // second and third operands. An empty third operand means a blank.
  const char fill = e[2].length > 0 ? char(e[2].data[0]) : ' ';
  if (n < 0) {
    put_text(cx, e, e->data, 0);
    return;
  }
  if (size_t(n) <= len) {
    e->length = n;
    return;
  }
  if (!EXPRROOM(cx, n, e)) return;
  const size_t extra = size_t(n) - len;
  const size_t left = side < 0 ? extra : side > 0 ? 0 : extra / 2;
  // The text moves before the left fill is written; the other order would overwrite its first
  // characters.
  std::memmove(e->data + left, e->data, len);
  std::memset(e->data, fill, left);
  std::memset(e->data + left + len, fill, extra - left);
  e->length = n;
}

// All three numbers are read at the start because the result is built over the first one's bytes.
void str_of(EXPREVAL& cx, EXPRSTACKITEM* e, bool zeros) {
  const double x = get_n(e);
  const int16_t w = count_of(get_n(e + 1));
  int16_t dec = count_of(get_n(e + 2));
  if (w < 0) {
    e->length = -1;  // fails without a message
    return;
  }
  if (dec < 0) dec = 0;
  if (!EXPRROOM(cx, w, e)) return;
  // The conversion makes at most 128 characters; a wider result gets
  // leading blanks.
  const int16_t tw = w < 128 ? w : 128;
  const char* text = DOUBLETOTEXT(x, tw, dec);
  const size_t n = strnlen(text, size_t(tw));
  // The text is set to the right end of the field. With w = 200 the conversion gets 128, so at
  // least 72 blanks stand in front.
  std::memset(e->data, ' ', size_t(w) - n);
  std::memcpy(e->data + (size_t(w) - n), text, n);
  // Only the leading run of blanks is replaced; the loop stops at the first other character, so "
  // 42" becomes "0042".
  if (zeros)
    for (int i = 0; i < w && e->data[i] == ' '; ++i) e->data[i] = '0';
  e->type = T_C;
  e->length = w;
}

// Letters with the same digit count as one sound for h_soundex. The letters left to the default
// give 0, which is not written to the code. The caller passes upper case.
int soundex_digit(char c) {
  switch (c) {
    case 'B': case 'F': case 'P': case 'V': return 1;
    case 'C': case 'G': case 'J': case 'K': case 'Q': case 'S': case 'X': case 'Z': return 2;
    case 'D': case 'T': return 3;
    case 'L': return 4;
    case 'M': case 'N': return 5;
    case 'R': return 6;
    default: return 0;
  }
}

}  // namespace

// The fraction is dropped toward zero and the value held within 16 bits: 2.9 gives 2, -2.9 gives
// -2, 40000 gives 32767, and a NaN gives 0. The limits are tested before the cast because
// converting a double that is out of range is undefined in C++.
int16_t count_of(double v) {
  if (!(v == v)) return 0;
  double t = std::trunc(v);
  if (t < -32768.0) return -32768;
  if (t > 32767.0) return 32767;
  return int16_t(t);
}

// The same rules as count_of with 32-bit limits, for the handlers that take bytes out of a number.
int32_t whole_of(double v) {
  if (!(v == v)) return 0;
  double t = std::trunc(v);
  if (t < double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (t > double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(t);
}

// ---- logical and relational operators ---------------------------------------

void h_true(EXPREVAL& cx, EXPRSTACKITEM* e) { put_l(cx, e, 1); }
void h_false(EXPREVAL& cx, EXPRSTACKITEM* e) { put_l(cx, e, 0); }
void h_not(EXPREVAL& cx, EXPRSTACKITEM* e) { put_l(cx, e, get_l(e) == 0 ? 1 : 0); }
// Both operands were evaluated before the handler runs, so there is no short circuit: a failure in
// the right one ends the evaluation even when the left is false.
void h_and(EXPREVAL& cx, EXPRSTACKITEM* e) { put_l(cx, e, (get_l(e) != 0 && get_l(e + 1) != 0) ? 1 : 0); }
void h_or(EXPREVAL& cx, EXPRSTACKITEM* e) { put_l(cx, e, (get_l(e) != 0 || get_l(e + 1) != 0) ? 1 : 0); }
// The comparison's value itself: true when the operands differ.
void h_differ(EXPREVAL& cx, EXPRSTACKITEM* e) { put_l(cx, e, int16_t(compare(cx, e))); }
// For texts this follows the uneven rule of compare: "ABC" equals "AB", but "AB" does not equal
// "ABC".
void h_eq(EXPREVAL& cx, EXPRSTACKITEM* e) { put_l(cx, e, compare(cx, e) == 0 ? 1 : 0); }
void h_same(EXPREVAL& cx, EXPRSTACKITEM* e) {
  // Testing the lengths first takes away the prefix match of h_eq. Other types have no such match
  // and go straight to compare.
  if (e[1].type == T_C && e[0].length != e[1].length) {
    put_l(cx, e, 0);
    return;
  }
  put_l(cx, e, compare(cx, e) == 0 ? 1 : 0);
}
void h_gt(EXPREVAL& cx, EXPRSTACKITEM* e) { put_l(cx, e, compare(cx, e) > 0 ? 1 : 0); }
void h_ge(EXPREVAL& cx, EXPRSTACKITEM* e) { put_l(cx, e, compare(cx, e) >= 0 ? 1 : 0); }
void h_lt(EXPREVAL& cx, EXPRSTACKITEM* e) { put_l(cx, e, compare(cx, e) < 0 ? 1 : 0); }
void h_le(EXPREVAL& cx, EXPRSTACKITEM* e) { put_l(cx, e, compare(cx, e) <= 0 ? 1 : 0); }
// The left text is the one looked for in the right text. An empty text on either side gives false.
void h_contains(EXPREVAL& cx, EXPRSTACKITEM* e) {
  put_l(cx, e, int16_t(EXPRCONTAINS(e[0].data, size_t(e[0].length), e[1].data, size_t(e[1].length))));
}

// ---- arithmetic -----------------------------------------------------------

void h_pow(EXPREVAL& cx, EXPRSTACKITEM* e) { put_n(cx, e, T_N, std::pow(get_n(e), get_n(e + 1))); }
void h_add(EXPREVAL& cx, EXPRSTACKITEM* e) { put_n(cx, e, type_of_sum(e), get_n(e) + get_n(e + 1)); }
// The result is a plain number even for two dates, whose difference is a count of days; h_sub_dn
// is the form that keeps a date.
void h_sub(EXPREVAL& cx, EXPRSTACKITEM* e) { put_n(cx, e, T_N, get_n(e) - get_n(e + 1)); }
void h_sub_dn(EXPREVAL& cx, EXPRSTACKITEM* e) { put_n(cx, e, T_D8, get_n(e) - get_n(e + 1)); }
void h_mul(EXPREVAL& cx, EXPRSTACKITEM* e) { put_n(cx, e, T_N, get_n(e) * get_n(e + 1)); }
void h_div(EXPREVAL& cx, EXPRSTACKITEM* e) {
  double y = get_n(e + 1);
  // Division by zero gives 0 and not an infinity, and the evaluation goes on; h_mod does the same.
  put_n(cx, e, T_N, y == 0.0 ? 0.0 : get_n(e) / y);
}
void h_mod(EXPREVAL& cx, EXPRSTACKITEM* e) {
  double y = get_n(e + 1);
  // The remainder takes the sign of the left operand: -7 and 3 give -1.
  put_n(cx, e, T_N, y == 0.0 ? 0.0 : std::fmod(get_n(e), y));
}
// The second text already follows the first.
void h_join(EXPREVAL&, EXPRSTACKITEM* e) {
  e->type = T_C;
  // No room check is needed, since the result is exactly the bytes the two operands already hold.
  e->length = int16_t(e[0].length + e[1].length);
}
// The left text's trailing blanks and NULs go behind the right text.
void h_join_trim(EXPREVAL&, EXPRSTACKITEM* e) {
  const size_t la = size_t(e[0].length), lb = size_t(e[1].length);
  size_t keep = la;
  while (keep > 0 && (e->data[keep - 1] == ' ' || e->data[keep - 1] == 0)) --keep;
  // For "AB  " and "CD" la is 4 and keep is 2: "CD" moves to offset 2 and two blanks follow it,
  // giving "ABCD  ". The total length stays 6, so the width does not depend on the contents.
  std::memmove(e->data + keep, e->data + la, lb);
  std::memset(e->data + keep + lb, ' ', la - keep);
  e->type = T_C;
  e->length = int16_t(la + lb);
}

// ---- dates and times ------------------------------------------------------

void h_ctod(EXPREVAL& cx, EXPRSTACKITEM* e) {
  char text[DATE_TEXT_MAX + 1];
  // The conversion needs a C string, and the operand has no NUL, so it works on a copy; text
  // beyond 511 characters is ignored.
  text_copy(e, text, DATE_TEXT_MAX);
  char picture[PICTURE_MAX + 1];
  picture_of(cx, picture);
  char date[9];
  std::memcpy(date, CTODBYPICTURE(text, picture), 8);
  date[8] = 0;
  put_date_from(cx, e, date);
}

void h_stod(EXPREVAL& cx, EXPRSTACKITEM* e) {
  char text[9];
  // Only the first eight characters count; anything behind them is dropped without an error.
  text_copy(e, text, 8);
  put_date_from(cx, e, text);
}

// Eight characters; the conversion's own NUL stays in a buffer of its own.
void h_dtos(EXPREVAL& cx, EXPRSTACKITEM* e) {
  char text[9];
  date_text(e, text);
  put_text(cx, e, text, 8);
}

void h_dtoc(EXPREVAL& cx, EXPRSTACKITEM* e) {
  char text[9];
  date_text(e, text);
  char picture[PICTURE_MAX + 1];
  picture_of(cx, picture);
  const char* shown = DATETOTEXT(text, picture);
  put_text(cx, e, shown, strnlen(shown, PICTURE_MAX));
}

namespace {
// Takes n digits at offset from out of the CCYYMMDD text: for 20240315 offset 4 and length 2 give
// 3. A blank date gives 0 for each part.
void date_part(EXPREVAL& cx, EXPRSTACKITEM* e, int from, int n) {
  char text[9];
  date_text(e, text);
  double v = 0.0;
  if (!ISBLANK(text)) TEXTTODOUBLE(text + from, n, &v);
  put_n(cx, e, T_N, v);
}
}  // namespace

void h_day(EXPREVAL& cx, EXPRSTACKITEM* e) { date_part(cx, e, 6, 2); }
void h_month(EXPREVAL& cx, EXPRSTACKITEM* e) { date_part(cx, e, 4, 2); }
void h_year(EXPREVAL& cx, EXPRSTACKITEM* e) { date_part(cx, e, 0, 4); }

void h_date(EXPREVAL& cx, EXPRSTACKITEM* e) {
  struct tm now = plat::local_now();
  char text[16];
  // tm_year counts from 1900 and tm_mon from 0, so 124, 2 and 5 give 20240305. The remainders hold
  // each number to its digits, which keeps the text at eight characters.
  std::snprintf(text, sizeof text, "%04d%02d%02d", (now.tm_year + 1900) % 10000, (now.tm_mon + 1) % 100,
                now.tm_mday % 100);
  double v = 0.0;
  CCYYMMDDTOJULIAN(text, &v);
  put_n(cx, e, T_D8, v);
}

void h_time(EXPREVAL& cx, EXPRSTACKITEM* e) {
  struct tm now = plat::local_now();
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.tm_hour % 100, now.tm_min % 100, now.tm_sec % 100);
  put_text(cx, e, text, 8);
}

// Minutes of the day (taken modulo 1440) as a 12-hour clock time.
void h_timeoday(EXPREVAL& cx, EXPRSTACKITEM* e) {
  // The remainder of the whole minutes themselves, whatever their size.
  double r = std::fmod(std::trunc(get_n(e)), 1440.0);
  // An infinite or NaN argument leaves a NaN here, which must go before the cast to unsigned; it
  // reads as midnight.
  if (!(r == r)) r = 0.0;
  // Negative minutes count back from midnight: -1 becomes 1439, shown as 11:59 pm.
  if (r < 0) r += 1440.0;
  const unsigned m = unsigned(r) % 1440u;
  int h = m / 60;
  const int mm = m % 60;
  // The half of the day is taken before the hour is reduced to 1-12. 0 gives "12:00 am", 720 gives
  // "12:00 pm" and 780 gives " 1:00 pm".
  const bool pm = h >= 12;
  if (h > 12) h -= 12;
  if (h == 0) h = 12;
  char text[16];
  std::snprintf(text, sizeof text, "%2d:%02d %s", h, mm, pm ? "pm" : "am");
  put_text(cx, e, text, 8);
}

// ---- choice and tests -------------------------------------------------------

void h_iif(EXPREVAL&, EXPRSTACKITEM* e) {
  const EXPRSTACKITEM* chosen = get_l(e) != 0 ? e + 1 : e + 2;
  const uint16_t type = chosen->type;
  const int16_t n = chosen->length;
  // The chosen value starts only two bytes on when it is the second operand, so source and target
  // can overlap. It was already in the buffer and needs no new room.
  std::memmove(e->data, chosen->data, size_t(n));
  e->type = type;
  e->length = n;
}

void h_empty(EXPREVAL& cx, EXPRSTACKITEM* e) {
  int16_t r = 0;
  switch (e->type) {
    case T_C: {
      r = 1;
      // Stops at the first character that is not a blank. A text of no length is empty, while a
      // NUL byte counts as content.
      for (int i = 0; i < e->length && r; ++i) r = e->data[i] == ' ';
      break;
    }
    case T_L:
      r = get_l(e) == 0;
      break;
    default: {
      double v = get_n(e);
      // Both empty dates count: 0.0, which put_date_from gives for a blank text, and the separate
      // empty value EMPTY_DATE_NTX.
      r = v == 0.0 || v == EMPTY_DATE_NTX;
      break;
    }
  }
  put_l(cx, e, r);
}

// ---- numbers and texts --------------------------------------------------------

void h_str(EXPREVAL& cx, EXPRSTACKITEM* e) { str_of(cx, e, false); }
void h_strzero(EXPREVAL& cx, EXPRSTACKITEM* e) { str_of(cx, e, true); }

void h_val(EXPREVAL& cx, EXPRSTACKITEM* e) {
  double v = 0.0;
  TEXTTODOUBLE(reinterpret_cast<const char*>(e->data), e->length, &v);
  put_n(cx, e, T_N, v);
}

// Positions count from 1, and a start below 1 is taken as 1 without shortening n. "ABCDE" from 4
// for 5 has two characters left and gives "DE"; a start past the end gives the empty text. A
// negative count fails without a message.
void h_substr(EXPREVAL&, EXPRSTACKITEM* e) {
  int16_t s = count_of(get_n(e + 1));
  const int16_t n = count_of(get_n(e + 2));
  if (n < 0) {
    e->length = -1;
    return;
  }
  const int len = e->length;
  if (s < 1) s = 1;
  int k = 0;
  if (s <= len + 1) {
    k = len - (s - 1);
    if (k > n) k = n;
    std::memmove(e->data, e->data + (s - 1), size_t(k));
  }
  e->length = int16_t(k);
}

// A negative count fails the evaluation here, whereas h_right turns it into an empty text. A count
// beyond the length leaves the text whole.
void h_left(EXPREVAL&, EXPRSTACKITEM* e) {
  const int16_t n = count_of(get_n(e + 1));
  if (n < 0) {
    e->length = -1;
    return;
  }
  if (n < e->length) e->length = n;
}

void h_right(EXPREVAL&, EXPRSTACKITEM* e) {
  int16_t n = count_of(get_n(e + 1));
  const int16_t len = e->length;
  if (n < 0) n = 0;
  if (n > len) n = len;
  // The tail moves to the front because a value must begin at e->data: "ABCDE" and 2 copy from
  // offset 3.
  std::memmove(e->data, e->data + (len - n), size_t(n));
  e->length = n;
}

void h_upper(EXPREVAL&, EXPRSTACKITEM* e) {
  plat::ansi_upper_buff(reinterpret_cast<char*>(e->data), size_t(e->length));
}
void h_lower(EXPREVAL&, EXPRSTACKITEM* e) {
  plat::ansi_lower_buff(reinterpret_cast<char*>(e->data), size_t(e->length));
}

// Takes off blanks only; a trailing NUL stops it, unlike in h_join_trim.
void h_trim(EXPREVAL&, EXPRSTACKITEM* e) {
  while (e->length > 0 && e->data[e->length - 1] == ' ') --e->length;
}
void h_ltrim(EXPREVAL&, EXPRSTACKITEM* e) {
  int i = 0;
  while (i < e->length && e->data[i] == ' ') ++i;
  std::memmove(e->data, e->data + i, size_t(e->length - i));
  e->length = int16_t(e->length - i);
}
void h_alltrim(EXPREVAL& cx, EXPRSTACKITEM* e) {
  h_trim(cx, e);
  h_ltrim(cx, e);
}

// Each byte becomes its complement to 256, kept to 8 bits: 1 becomes 255, 65 becomes 191, and 0
// stays 0. This turns the order of the non-zero bytes round, and a second pass gives the first
// text back.
void h_descend(EXPREVAL&, EXPRSTACKITEM* e) {
  for (int i = 0; i < e->length; ++i) e->data[i] = static_cast<unsigned char>(256 - e->data[i]);
}

void h_space(EXPREVAL& cx, EXPRSTACKITEM* e) {
  const int16_t n = count_of(get_n(e));
  if (n < 0) {
    e->length = -1;
    return;
  }
  if (!EXPRROOM(cx, n, e)) return;
  std::memset(e->data, ' ', size_t(n));
  e->type = T_C;
  e->length = n;
}

// The length is read as the argument before put_n sets it to 8. Trailing blanks count.
void h_len(EXPREVAL& cx, EXPRSTACKITEM* e) { put_n(cx, e, T_N, double(e->length)); }

void h_at(EXPREVAL& cx, EXPRSTACKITEM* e) {
  const unsigned char* s = e[0].data;
  const unsigned char* t = e[1].data;
  const size_t ls = size_t(e[0].length), lt = size_t(e[1].length);
  double pos = 0;
  // An empty text, or one that begins with a NUL, is not found and gives 0. Otherwise the position
  // counts from 1: "CD" in "ABCD" matches at i = 2 and gives 3.
  if (ls > 0 && lt >= ls && s[0] != 0 && t[0] != 0) {
    for (size_t i = 0; i + ls <= lt; ++i)
      if (std::memcmp(t + i, s, ls) == 0) {
        pos = double(i + 1);
        break;
      }
  }
  put_n(cx, e, T_N, pos);
}

void h_rat(EXPREVAL& cx, EXPRSTACKITEM* e) {
  const unsigned char* s = e[0].data;
  const unsigned char* t = e[1].data;
  const size_t ls = size_t(e[0].length), lt = size_t(e[1].length);
  double pos = 0;
  if (ls > 0 && lt >= ls) {
    // Starts at the last place where the text fits and goes down. The test comes before the
    // decrement, so the unsigned index still reaches 0. "AB" in "ABAB" gives 3.
    for (size_t i = lt - ls + 1; i-- > 0;)
      if (std::memcmp(t + i, s, ls) == 0) {
        pos = double(i + 1);
        break;
      }
  }
  put_n(cx, e, T_N, pos);
}

void h_padc(EXPREVAL& cx, EXPRSTACKITEM* e) { pad(cx, e, 0); }
void h_padl(EXPREVAL& cx, EXPRSTACKITEM* e) { pad(cx, e, -1); }
void h_padr(EXPREVAL& cx, EXPRSTACKITEM* e) { pad(cx, e, 1); }

void h_chr(EXPREVAL& cx, EXPRSTACKITEM* e) {
  // Only the low byte counts: 321 gives the same character as 65, and -1 gives byte 255.
  const unsigned char c = static_cast<unsigned char>(whole_of(get_n(e)) & 0xFF);
  put_text(cx, e, &c, 1);
}

void h_l2bin(EXPREVAL& cx, EXPRSTACKITEM* e) {
  const uint32_t v = uint32_t(whole_of(get_n(e)));
  // The low byte comes first whatever the machine's own order: 258 gives 2, 1, 0, 0.
  const unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  put_text(cx, e, b, 4);
}

void h_i2bin(EXPREVAL& cx, EXPRSTACKITEM* e) {
  const uint32_t v = uint32_t(whole_of(get_n(e)));
  // The upper 16 bits are dropped and not limited, so 65537 gives 1, 0.
  const unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
  put_text(cx, e, b, 2);
}

// Keeps the first letter and adds up to three digits, with zeros for what is missing; a text
// without letters gives "0000". "Tymczak" gives T522: M is 5, C is 2, Z repeats that 2 and is
// dropped, and K counts again because the A stands between.
void h_soundex(EXPREVAL& cx, EXPRSTACKITEM* e) {
  char code[4] = {'0', '0', '0', '0'};
  int n = 0;
  int previous = 0;
  for (int i = 0; i < e->length && n < 4; ++i) {
    char c = char(e->data[i]);
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') continue;  // skipped, separates nothing
    const int digit = soundex_digit(c);
    if (n == 0) {
      code[n++] = c;
    } else if (digit != 0 && digit != previous) {
      code[n++] = char('0' + digit);
    }
    // Set for the first letter too, so a second letter with its digit is dropped. A letter of
    // digit 0 clears it, which lets the same digit follow again.
    previous = digit;
  }
  put_text(cx, e, code, 4);
}

// ---- the work area the expression was compiled in ---------------------------

void h_deleted(EXPREVAL& cx, EXPRSTACKITEM* e) {
  DBFAREA* d = compile_table(cx, e);
  if (!d) return;
  // The image must be read again before its first byte is tested, or the mark of another state of
  // the record could be reported.
  if (!d->bufferValid) RECORDREAD(area_number(cx.compileArea), d->recordNumber);
  const unsigned char flag = d->currentImage[0];
  put_l(cx, e, (flag == '*' || flag == 'D') ? 1 : 0);
}

void h_recno(EXPREVAL& cx, EXPRSTACKITEM* e) {
  // When there is no table, compile_table has already reported and set the negative length, so
  // nothing is left to do here. The handlers below rely on the same.
  if (DBFAREA* d = compile_table(cx, e)) put_n(cx, e, T_N, double(d->recordNumber));
}

void h_reccount(EXPREVAL& cx, EXPRSTACKITEM* e) {
  if (DBFAREA* d = compile_table(cx, e)) put_n(cx, e, T_N, double(RECCOUNTBODY(d)));
}

void h_alias(EXPREVAL& cx, EXPRSTACKITEM* e) {
  if (DBFAREA* d = compile_table(cx, e)) put_text(cx, e, d->alias, strnlen(d->alias, sizeof d->alias));
}

// The number of the controlling order: 0 while the area has none.
void h_order(EXPREVAL& cx, EXPRSTACKITEM* e) {
  WA* wa = area_number(cx.compileArea);
  // An area that is not there gives 0 without a report, unlike the handlers that go through
  // compile_table.
  put_n(cx, e, T_N, wa ? double(wa->controllingOrder) : 0.0);
}

// The key text of the controlling order: empty while the area has none.
void h_ordkey(EXPREVAL& cx, EXPRSTACKITEM* e) {
  WA* wa = area_number(cx.compileArea);
  const ORDERTAG* o = wa && wa->dbf ? wa->dbf->controllingOrder : nullptr;
  const char* text = o ? o->keyText : "";
  put_text(cx, e, text, std::strlen(text));
}

// This is the area the expression was compiled in, which can differ from the task's current area.
void h_select(EXPREVAL& cx, EXPRSTACKITEM* e) { put_n(cx, e, T_N, double(cx.compileArea)); }

void h_eof(EXPREVAL& cx, EXPRSTACKITEM* e) {
  if (DBFAREA* d = compile_table(cx, e)) put_l(cx, e, d->eof ? 1 : 0);
}
void h_bof(EXPREVAL& cx, EXPRSTACKITEM* e) {
  if (DBFAREA* d = compile_table(cx, e)) put_l(cx, e, d->bof ? 1 : 0);
}
void h_found(EXPREVAL& cx, EXPRSTACKITEM* e) {
  if (DBFAREA* d = compile_table(cx, e)) put_l(cx, e, d->found ? 1 : 0);
}

// The full text of the V field named by the third argument, read through the
// engine with the key-building limit lifted, cut or padded to n characters.
void h_vfget(EXPREVAL& cx, EXPRSTACKITEM* e) {
  int16_t n = count_of(get_n(e + 1));
  if (n < 0) n = 0;
  char name[256];
  // The name is copied out first, since the result is written from e->data on and may run over the
  // third operand.
  text_copy(e + 2, name, sizeof name - 1);
  WA* wa = area_number(cx.compileArea);
  _TASKINFO_* t = cx.task;
  if (!wa || !t) {
    report(zbe::E_WORK_AREA);
    e->length = -1;
    return;
  }
  // Checked before any task setting is changed, so this early return has nothing to put back.
  if (!EXPRROOM(cx, n, e)) return;
  const int16_t savedArea = t->currentArea, savedType = t->stringType, savedLimit = wa->vfieldReaderLimit;
  t->currentArea = cx.compileArea;
  // EXPREVALKEY sets this limit to 1 while a key is built; with 0 the whole text can be read. The
  // saved value goes back below, together with the string type and the current area.
  wa->vfieldReaderLimit = 0;
  svc()->VQ_SETSTRINGTYPE(1);
  const char* text = svc()->VQ_GETSTRING(name);
  size_t k = text ? strnlen(text, size_t(n) < RESULTBUFFER_SIZE - 1 ? size_t(n) : RESULTBUFFER_SIZE - 1) : 0;
  if (k) std::memcpy(e->data, text, k);
  svc()->VQ_SETSTRINGTYPE(savedType);
  wa->vfieldReaderLimit = savedLimit;
  t->currentArea = savedArea;
  // The result has n characters whatever was read: a text of 4 with n = 10 gets 6 blanks, and a
  // missing text gives all blanks.
  std::memset(e->data + k, ' ', size_t(n) - k);
  e->type = T_C;
  e->length = n;
}

// The key of the named order at the current record: the empty text while
// the area has no orders or no order has that tag name. The order is looked
// up by name at every call, so a closed order is never reached.
void h_qkeyval(EXPREVAL& cx, EXPRSTACKITEM* e) {
  char name[256];
  text_copy(e, name, sizeof name - 1);
  WA* wa = area_number(cx.compileArea);
  DBFAREA* d = wa ? wa->dbf : nullptr;
  // The lookup is skipped when the table has no orders or no records; n stays 0 and the result is
  // the empty text.
  const int16_t n = d && wa->orderCount > 0 && RECCOUNTBODY(d) > 0 ? ORDERBYNAME(wa, name) : 0;
  ORDERTAG* o = n ? ORDERAT(wa, n) : nullptr;
  if (!o) {
    put_text(cx, e, "", 0);
    return;
  }
  ORDERTAG* saved = d->controllingOrder;
  // The tag is the controlling one just for the positioning. No path returns before the saved one
  // is put back.
  d->controllingOrder = o;
  // A tag that already stands on the current record has its key at hand, so the seek and the
  // copying of the buffer are skipped.
  if (!(o->level >= 0 && o->currentRecord == d->recordNumber)) {
    // The positioning may evaluate the key: the outer evaluation's
    // workspace is kept aside meanwhile.
    unsigned char* keep = static_cast<unsigned char*>(mem_alloc(WORKBUFFER_SIZE));
    if (keep && cx.task && cx.task->workBuffer) std::memcpy(keep, cx.task->workBuffer, WORKBUFFER_SIZE);
    {
      // The inner block ends the access to the order before the work buffer is copied back.
      ORDERACCESS access(o);
      TAGSEEKCURRENT(wa, o);
    }
    if (keep && cx.task && cx.task->workBuffer) std::memcpy(cx.task->workBuffer, keep, WORKBUFFER_SIZE);
    mem_free(keep);
  }
  d->controllingOrder = saved;
  // The same test again, because the seek may not have reached the record; without it the key of
  // some other record would be returned.
  if (!(o->level >= 0 && o->currentRecord == d->recordNumber)) {
    put_text(cx, e, "", 0);
    return;
  }
  // The type of the result follows the key type of the tag, so it can differ from one order to the
  // next.
  switch (o->keyType) {
    case VT_DOUBLE:
      put_n(cx, e, T_N, KEYTODOUBLE(o->currentKey));
      return;
    case VT_DATEJULIAN:
      put_n(cx, e, T_D8, KEYTODOUBLE(o->currentKey));
      return;
    case VT_LOGICAL:
      // Any key byte other than F reads as true.
      put_l(cx, e, o->currentKey[0] == 'F' ? 0 : 1);
      return;
    default:
      // The key is returned at its full stored length, trailing blanks included.
      put_text(cx, e, o->currentKey, o->keyLength);
  }
}

}  // namespace vcdx::expr
