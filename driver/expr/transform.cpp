// TRANSFORM(value, picture): a value shown through an xBase picture.
//
// A picture is "@" and function letters, a blank, then the template; or the
// template alone. At most 11 function letters count and the template is cut
// to TEMPLATE_MAX characters, so that the template with a leading "$" and the
// marks appended behind it ("CR", "DR", ")") fits the result buffer.
#include <cstring>

#include "convert.h"
#include "exprfuncs.h"
#include "plat/platform.h"
#include "services.h"

namespace vcdx::expr {

namespace {

constexpr size_t FUNCTIONS_MAX = 11;
constexpr size_t TEMPLATE_MAX = 120;
constexpr size_t RESULT_MAX = TEMPLATE_MAX + 8;
constexpr int16_t DECIMALS_MAX = 15;  // decimals the number conversion makes

struct Picture {
  char functions[FUNCTIONS_MAX + 1] = {};
  char tmpl[TEMPLATE_MAX + 2] = {};  // with a leading "$" and a NUL
  size_t length = 0;
  bool has(char f) const { return std::strchr(functions, f) != nullptr; }
  bool holds(char c) const { return std::memchr(tmpl, c, length) != nullptr; }
};

Picture read_picture(const unsigned char* p, size_t n) {
  Picture pic;
  size_t start = 0;
  if (n > 0 && p[0] == '@') {
    size_t i = 1, k = 0;
    while (i < n && p[i] != ' ') {
      if (k < FUNCTIONS_MAX && p[i] != 0) pic.functions[k++] = char(p[i]);
      ++i;
    }
    // The template begins behind the blank after the letters; with no
    // letters the whole picture is the template.
    start = i > 1 ? i + 1 : 0;
  }
  size_t at = 0;
  if (pic.has('$')) pic.tmpl[at++] = '$';
  for (size_t i = start; i < n && at < TEMPLATE_MAX + 1; ++i) {
    char c = char(p[i]);
    if (c == 'A' || c == 'N' || c == 'X' || c == '9' || c == '#') c = 'X';
    pic.tmpl[at++] = c;
  }
  pic.length = at;
  return pic;
}

size_t character_value(const Picture& pic, unsigned char* value, size_t n, char* out) {
  if (pic.has('!')) plat::ansi_upper_buff(reinterpret_cast<char*>(value), n);
  if (pic.length == 0) {
    std::memcpy(out, value, n);
    return n;
  }
  const bool insert = pic.has('R');
  std::memcpy(out, pic.tmpl, pic.length);
  size_t v = 0;
  for (size_t i = 0; i < pic.length && v < n; ++i) {
    const char c = pic.tmpl[i];
    if (c == 'X') {
      out[i] = char(value[v++]);
    } else if (c == '!') {
      out[i] = char(plat::ansi_upper_char(value[v++]));
    } else if (!insert) {
      ++v;
    }
  }
  return pic.length;
}

size_t numeric_value(const Picture& pic, double value, char* out) {
  const size_t n = pic.length;
  if (n == 0) return 0;
  if (pic.has('Z') && value == 0.0) {
    std::memset(out, ' ', n);
    return n;
  }
  const char sep = g_decimalSep[0], thou = g_thousandSep[0];
  int16_t decimals = 0;
  if (const void* at = std::memchr(pic.tmpl, sep, n))
    decimals = int16_t(n - size_t(static_cast<const char*>(at) - pic.tmpl) - 1);
  const bool negative = value < 0;
  if (negative && (pic.has('X') || pic.has('('))) value = -value;
  size_t skip = 0;
  for (size_t i = 0; i < n; ++i) skip += pic.tmpl[i] == thou;
  char t[130];
  // The conversion makes at most 15 decimals: the ones the template has
  // beyond those are zeros behind its text, so that every digit keeps the
  // place the template gives it.
  const int16_t beyond = decimals > DECIMALS_MAX ? int16_t(decimals - DECIMALS_MAX) : int16_t(0);
  const char* text = DOUBLETOTEXT(value, int16_t(n - size_t(beyond)), int16_t(decimals - beyond));
  size_t tl = strnlen(text, sizeof t - 1 - size_t(beyond));
  std::memcpy(t, text, tl);
  const bool starred = tl > 0 && t[0] == '*';
  std::memset(t + tl, starred ? '*' : '0', size_t(beyond));
  tl += size_t(beyond);
  t[tl] = 0;
  // The separators take positions the number text does not have: what they
  // displace must be blanks, or the number needs more positions than the
  // picture gives and shows as the overflow form.
  bool overflow = false;
  for (size_t i = 0; i < skip && i < tl; ++i) overflow = overflow || t[i] != ' ';
  size_t k = skip;
  for (size_t i = 0; i < n; ++i) {
    const char c = pic.tmpl[i];
    if (c == 'X' || c == '*' || c == '$') {
      out[i] = overflow ? '*' : (k < tl ? t[k++] : ' ');
      continue;
    }
    out[i] = c;
    if (!overflow && c == thou) {
      const char before = i > 0 ? out[i - 1] : ' ';
      if (before == ' ') {
        out[i] = ' ';
      } else if (before == '-') {
        out[i] = '-';
        out[i - 1] = ' ';
      }
    }
    if (k < tl && t[k] == '.') ++k;
  }
  size_t len = n;
  if (pic.holds('*')) {
    for (size_t i = 0; i < len && out[i] == ' '; ++i) out[i] = '*';
    if (pic.holds('$')) out[0] = '$';
  } else if (pic.holds('$')) {
    size_t i = 0;
    while (i < len && out[i] == ' ') ++i;
    if (i > 0 && i < len) out[i - 1] = '$';
  }
  if (pic.has('C') && !negative) {
    std::memcpy(out + len, "CR", 2);
    len += 2;
  }
  if (pic.has('X') && negative) {
    std::memcpy(out + len, "DR", 2);
    len += 2;
  }
  if (pic.has('(') && negative) {
    out[len++] = ')';
    if (out[0] != ' ') {
      std::memmove(out + 1, out, len);
      out[0] = ' ';
      ++len;
    }
    size_t i = 0;
    while (i < len && out[i] == ' ') ++i;
    if (i > 0) out[i - 1] = '(';
  }
  if (pic.has('B')) {
    size_t i = 0;
    while (i < len && out[i] == ' ') ++i;
    std::memmove(out, out + i, len - i);
    len -= i;
  }
  return len;
}

size_t logical_value(const Picture& pic, int16_t value, char* out) {
  // Neither L nor Y asked for: T or F, a visible character either way.
  if (!pic.has('L') && !pic.holds('L') && (pic.has('Y') || pic.holds('Y')))
    out[0] = value ? 'Y' : 'N';
  else
    out[0] = value ? 'T' : 'F';
  return 1;
}

}  // namespace

void h_transform(EXPREVAL& cx, EXPRSTACKITEM* e) {
  const Picture pic = read_picture(e[1].data, size_t(e[1].length));
  char out[WORKBUFFER_SIZE + RESULT_MAX];
  size_t n = 0;
  if (e->type == T_L) {
    n = logical_value(pic, get_l(e), out);
  } else if (e->type == T_N || pic.has('N')) {
    double v = 0.0;
    if (e->type == T_N)
      v = get_n(e);
    else
      TEXTTODOUBLE(reinterpret_cast<const char*>(e->data), e->length, &v);
    n = numeric_value(pic, v, out);
  } else {
    n = character_value(pic, e->data, size_t(e->length), out);
  }
  if (!EXPRROOM(cx, int32_t(n), e)) return;
  std::memcpy(e->data, out, n);
  e->type = T_C;
  e->length = int16_t(n);
}

}  // namespace vcdx::expr
