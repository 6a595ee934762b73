// The expression compiler: an operator-precedence parser that writes postfix
// code, then a type pass that checks the operand types and picks each
// operator's overload.
//
// Expression texts are user input (a filter box, the Filter Builder). Every
// write into the code goes through the emitters, which stop at the code
// limit, and every read of the text stops at its NUL; names are bounded
// before they are copied or compared.
#include <cstring>

#include "convert.h"
#include "zbe/dbfarea.h"
#include "expr.h"
#include "exprfuncs.h"
#include "fieldvalue.h"
#include "plat/platform.h"
#include "services.h"
#include "zbe/errors.h"

namespace vcdx::expr {

namespace {

// Set only when a compilation succeeds, so after a failed one it still gives the length of the
// code before. Each thread has its own.
thread_local size_t g_codeLength = 0;

// Both are negative while table rows count from 0, so a loop that runs while top() >= 0 stops at
// an open parenthesis as well as at an empty stack.
constexpr int16_t MARK = -3;   // an open parenthesis or call
constexpr int16_t EMPTY = -2;  // the top of an empty operator stack
constexpr int OPERATOR_STACK = 64;
constexpr size_t NAME_MAX = 10;     // characters of a field name or an alias
constexpr size_t LOOKUP_MAX = 19;   // characters a table lookup looks at
constexpr uint16_t ROW_STR = 88, ROW_SUBSTR = 89, ROW_VFGET = 130;
constexpr uint16_t FIRST_OPERATOR = 15, LAST_OPERATOR = 65, FIRST_FUNCTION = 66;
constexpr uint16_t FIRST_CONSTANT = 8, LAST_CONSTANT = 14;

// The NUL is not a blank, and this is what stops the loops that skip blanks at the end of the
// text.
bool is_blank(char c) { return c >= 1 && c <= 32; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_';
}
char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// s begins with lit (upper case), letter case aside.
bool begins(const char* s, const char* lit) {
  // The NUL at the end of s differs from every character of lit, so a short text ends the loop
  // before anything behind it is read.
  for (; *lit; ++s, ++lit)
    if (upper_ascii(*s) != *lit) return false;
  return true;
}

// Tells the point that opens a logical operator from a decimal point or the point after an alias.
bool logical_word_at(const char* s) { return begins(s, ".AND.") || begins(s, ".OR.") || begins(s, ".NOT."); }

void put16(unsigned char* p, uint16_t w) {
  p[0] = uint8_t(w);
  p[1] = uint8_t(w >> 8);
}
uint16_t get16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// The row whose name stands at s, rows first..last; -1 when none. Prefix
// mode (length 0): the text up to its first blank or NUL, an operator or
// constant whose name begins it. Name mode: a function name given whole or
// abbreviated to 4 or more characters.
int lookup(const char* s, size_t length, uint16_t first, uint16_t last) {
  char key[LOOKUP_MAX + 1];
  size_t n = 0;
  if (length == 0) {
    while (n < LOOKUP_MAX && s[n] && s[n] != ' ') ++n;
  } else {
    n = length < LOOKUP_MAX ? length : LOOKUP_MAX;
  }
  std::memcpy(key, s, n);
  key[n] = 0;
  plat::ansi_upper_buff(key, n);
  // The first matching row wins, so where one operator's name begins another's, the order of the
  // rows decides. The test against ROW_COUNT keeps the closing row out even when last names it, as
  // parse_call does.
  for (uint16_t r = first; r <= last && r < ROW_COUNT; ++r) {
    const EXPRFUNCROW& row = EXPRFUNCDEF[r];
    if (row.name[0] != key[0]) continue;
    if (length == 0) {
      // In prefix mode the key may run on past the operator: "+B" matches a row named "+", and the
      // caller then moves on by the row's nameLength. Rows with a name length of 0 cannot be found
      // in this mode.
      if (row.nameLength != 0 && row.nameLength <= n && std::memcmp(key, row.name, row.nameLength) == 0) return r;
    } else if (n <= row.nameLength && std::memcmp(key, row.name, n) == 0 && (n >= 4 || row.nameLength == n)) {
      return r;
    }
  }
  return -1;
}

// Translates one text in the order head, parse, finish. Operands go straight into the code while
// operators wait on opStack_ until one of lower or equal precedence, or the end, releases them:
// A+B*C becomes A B C * + when * binds tighter. The text is not copied, so it must outlive the
// object. Any member that returns false has already reported the error, and the caller only passes
// the failure on.
class Compiler {
 public:
  Compiler(_TASKINFO_* t, unsigned char* ws, const char* text) : t_(t), ws_(ws), text_(text), cur_(text) {}

  bool head(size_t n) {
    // Writes 4 + (n + 1) + 2 bytes; EXPRCOMPILE counts on this size to find the first code word.
    // The stored length includes the NUL.
    return word(CODE_HEAD) && word(uint16_t(n + 1)) && bytes(text_, n + 1) && word(uint16_t(t_->currentArea));
  }
  bool parse();
  bool finish() {
    if (ops_ != 0) {
      report(zbe::E_EXPR_INCOMPLETE, text_);
      return false;
    }
    return word(CODE_END);
  }
  size_t length() const { return len_; }

 private:
  // ---- emitters: nothing is written past the code limit
  bool room(size_t n) {
    if (len_ + n <= CODE_LIMIT) return true;
    report_msg(zbe::E_EXPR_MAX);
    return false;
  }
  bool word(uint16_t w) {
    if (!room(2)) return false;
    put16(ws_ + len_, w);
    len_ += 2;
    return true;
  }
  bool bytes(const void* p, size_t n) {
    if (!room(n)) return false;
    std::memcpy(ws_ + len_, p, n);
    len_ += n;
    return true;
  }
  bool literal(const char* s, size_t n) {
    // The room for the whole item is checked first, so a literal is never left half written at the
    // limit.
    return room(4 + n) && word(OP_CLITERAL) && word(uint16_t(n)) && bytes(s, n);
  }
  bool number(double v) { return room(10) && word(OP_NLITERAL) && bytes(&v, sizeof v); }
  bool push(int16_t e) {
    // Open parentheses and calls take a place here too, so the stack's size also bounds how deeply
    // they can nest.
    if (ops_ == OPERATOR_STACK) {
      report_msg(zbe::E_EXPR_MAX);
      return false;
    }
    opStack_[ops_++] = e;
    return true;
  }
  int16_t top() const { return ops_ ? opStack_[ops_ - 1] : EMPTY; }
  int16_t pop() { return ops_ ? opStack_[--ops_] : EMPTY; }

  void skip_blanks() {
    while (is_blank(*cur_)) ++cur_;
  }

  bool scan_operand();
  int scan_operator();
  bool parse_call(const char* name, size_t n, const char* open);
  bool field(const char* name, size_t n, const char* start);
  bool find_field(const char* name, int16_t* number);

  _TASKINFO_* t_;
  unsigned char* ws_;
  const char* text_;
  // The one reading position, shared by all the scan functions; each leaves it behind what it has
  // consumed.
  const char* cur_;
  size_t len_ = 0;
  int16_t opStack_[OPERATOR_STACK];
  int ops_ = 0;
  // STR's defaults: the width and decimals of the last field operand of a
  // table of driver type 1.
  bool strFlag_ = false;
  int16_t strWidth_ = 0;
  int16_t strDecimals_ = 0;
};

// Runs again for each parenthesis and each argument, on the same operator stack. The caller has
// pushed MARK first, so the inner run releases only its own operators and leaves the outer ones
// waiting.
bool Compiler::parse() {
  if (!scan_operand()) return false;
  for (;;) {
    int r = scan_operator();
    if (r < 0) return false;
    if (r == 0) break;
    // Releasing operators of equal precedence too makes them group from the left: A-B-C becomes A
    // B - C -.
    while (top() >= 0 && EXPRFUNCDEF[top()].precedence >= EXPRFUNCDEF[r].precedence)
      if (!word(uint16_t(pop()))) return false;
    if (!push(int16_t(r)) || !scan_operand()) return false;
  }
  while (top() >= 0)
    if (!word(uint16_t(pop()))) return false;
  return true;
}

// 0 at the end of the sub-expression, the operator's row, or -1 (reported).
int Compiler::scan_operator() {
  const char* start = cur_;
  skip_blanks();
  char c = *cur_;
  // The closing character is not consumed, because only the caller knows whether a parenthesis, a
  // comma or the end is allowed here.
  if (c == 0 || c == ')' || c == ',') return 0;
  // Only the name is matched here; the row may still be replaced by another overload in
  // EXPRTYPEPASS.
  int r = lookup(cur_, 0, FIRST_OPERATOR, LAST_OPERATOR);
  if (r < 0) {
    report(zbe::E_EXPR_OPERATOR, start);
    return -1;
  }
  cur_ += EXPRFUNCDEF[r].nameLength;
  return r;
}

bool Compiler::scan_operand() {
  const char* start = cur_;
  skip_blanks();
  char c = *cur_;
  if (c == '(') {
    ++cur_;
    if (!push(MARK) || !parse()) return false;
    skip_blanks();
    if (*cur_ != ')') {
      report(zbe::E_EXPR_PARENS, start);
      return false;
    }
    ++cur_;
    // Takes off the mark pushed above: parse() has released everything over it.
    pop();
    return true;
  }
  if (c == '.' || c == '!' || begins(cur_, "NOT ")) {
    // A miss is no error yet: a text such as .5 begins with a point as well and goes on to the
    // number branch.
    int r = lookup(cur_, 0, FIRST_CONSTANT, LAST_CONSTANT);
    if (r >= 0) {
      cur_ += EXPRFUNCDEF[r].nameLength;
      // NOT takes the one operand that follows, not a comparison after it.
      if (EXPRFUNCDEF[r].kind == 3 && !scan_operand()) return false;
      // Written after the operand that NOT has just scanned, as postfix code needs; for a constant
      // the row itself is the operand.
      return word(uint16_t(r));
    }
  }
  // A sign counts as part of a number only where an operand is expected. In A-1 the minus is met
  // by scan_operator and becomes the operator.
  if (is_digit(c) || c == '-' || c == '+' || c == '.') {
    const char* p = cur_ + 1;
    while (is_digit(*p) || *p == '.') ++p;
    // 1.AND.X: the last point belongs to the operator.
    if (p[-1] == '.' && p - 1 > cur_ && logical_word_at(p - 1)) --p;
    double v = 0.0;
    TEXTTODOUBLE(cur_, int(p - cur_), &v);
    cur_ = p;
    return number(v);
  }
  if (c == '\'' || c == '"') {
    // Only the quote character that opened the literal closes it, so the other kind may stand
    // inside.
    const char* p = cur_ + 1;
    while (*p && *p != c) ++p;
    if (!*p) {
      report(zbe::E_EXPR_QUOTE, start);
      return false;
    }
    if (!literal(cur_ + 1, size_t(p - cur_ - 1))) return false;
    cur_ = p + 1;
    return true;
  }
  if (is_ident(c)) {
    const char* name = cur_;
    const char* p = cur_;
    while (is_ident(*p)) ++p;
    // Looks past blanks without moving cur_, so a name separated from its parenthesis by blanks is
    // still a call.
    const char* q = p;
    while (is_blank(*q)) ++q;
    if (*q == '(') return parse_call(name, size_t(p - name), q);
    cur_ = p;
    return field(name, size_t(p - name), name);
  }
  report(zbe::E_EXPR_PARAM, start);
  return false;
}

bool Compiler::parse_call(const char* name, size_t n, const char* open) {
  // Forgets fields seen before this call, so that STR takes its defaults only from a field among
  // its own arguments.
  strFlag_ = false;
  int r = lookup(name, n, FIRST_FUNCTION, ROW_COUNT);
  if (r < 0) {
    report(zbe::E_EXPR_FUNCTION, name);
    return false;
  }
  cur_ = open + 1;
  if (!push(MARK)) return false;
  int count = 0;
  for (;;) {
    skip_blanks();
    if (*cur_ == 0) {
      report(zbe::E_EXPR_PARENS, name);
      return false;
    }
    if (*cur_ == ')') {
      ++cur_;
      break;
    }
    // Stops in front of a comma or parenthesis. The code of each argument is thus written before
    // the function's row, in the order of the text.
    if (!parse()) return false;
    ++count;
    skip_blanks();
    if (*cur_ == ')') {
      ++cur_;
      break;
    }
    if (*cur_ != ',') {
      report(zbe::E_EXPR_DELIM, name);
      return false;
    }
    ++cur_;
  }
  // Removes the call's mark; the operators of the arguments have been released by then.
  pop();
  const EXPRFUNCROW& row = EXPRFUNCDEF[r];
  if (count != row.argCount) {
    // With one argument both this step and the next run: STR(X) gets 10 and 0, or, after a field
    // of width 8 with 2 decimals from a VQNTX table, 8 and 2. With two arguments only the decimals
    // are added.
    if (r == ROW_STR && count == 1) {
      if (!number(strFlag_ && strWidth_ > 0 ? strWidth_ : 10)) return false;
      count = 2;
    }
    if (r == ROW_STR && count == 2) {
      if (!number(strFlag_ && strDecimals_ > 0 ? strDecimals_ : 0)) return false;
      count = 3;
    } else if (r == ROW_SUBSTR && count == 2) {
      // Stands in for the missing third argument as the largest 16-bit signed number.
      if (!number(32767)) return false;
      count = 3;
    } else if (r == ROW_VFGET && count == 2) {
      // The third argument is the first one as written.
      const char* from = open + 1;
      const char* to = from;
      while (*to && *to != ',') ++to;
      if (!literal(from, size_t(to - from))) return false;
      count = 3;
    }
  }
  // Checked again because the steps above may have filled in missing arguments.
  if (count != row.argCount) {
    report(zbe::E_EXPR_PARAMS, name);
    return false;
  }
  return word(uint16_t(r));
}

// The field's number in the task's current area by its name (letter case
// aside), compared within the 10 characters a name can have.
bool Compiler::find_field(const char* name, int16_t* number) {
  const SERVICETABLE* s = svc();
  // The string type belongs to the task, not to this search, so it is put back before returning.
  // The loop ends through found instead of a return so that the restoring call is reached on a
  // match too.
  const int16_t savedType = t_->stringType;
  s->VQ_SETSTRINGTYPE(1);
  const int16_t count = s->VQ_FIELDCOUNT();
  bool found = false;
  for (int16_t i = 1; i <= count && !found; ++i) {
    const char* fn = s->VQ_FIELDNAME(i);
    if (!fn) continue;
    size_t j = 0;
    while (j <= NAME_MAX && upper_ascii(fn[j]) == upper_ascii(name[j]) && fn[j]) ++j;
    // Both names must end at the same place: AB does not match ABC, because one has its NUL where
    // the other has C.
    if (j <= NAME_MAX && fn[j] == 0 && name[j] == 0) {
      *number = i;
      found = true;
    }
  }
  s->VQ_SETSTRINGTYPE(savedType);
  return found;
}

bool Compiler::field(const char* name, size_t n, const char* start) {
  const int16_t savedArea = t_->currentArea;
  // The engine's field calls work on the current area, so an alias switches it for a while; the
  // destructor switches it back on every way out, errors included.
  struct Restore {
    _TASKINFO_* t;
    int16_t area;
    ~Restore() { t->currentArea = area; }
  } restore{t_, savedArea};

  const char* fieldName = name;
  size_t fieldLength = n;
  const char* after = name + n;
  const bool arrow = after[0] == '-' && after[1] == '>';
  // In A.AND.B the point starts an operator, so A is a plain field name; in A.B or A->B it is an
  // alias.
  if (arrow || (after[0] == '.' && !logical_word_at(after))) {
    // Must come before the copy, as alias has room for 10 characters and the NUL.
    if (n > NAME_MAX) {
      report(zbe::E_EXPR_ALIAS);
      return false;
    }
    char alias[NAME_MAX + 1];
    std::memcpy(alias, name, n);
    alias[n] = 0;
    int16_t area = svc()->VQ_WORKAREA(alias);
    if (area == 0) {
      char up[NAME_MAX + 1];
      std::memcpy(up, alias, n + 1);
      plat::ansi_upper_buff(up, n);
      // FIELD is accepted as a prefix for the current area, but only when no work area answers to
      // that name.
      if (std::strcmp(up, "FIELD") != 0) {
        report(zbe::E_EXPR_ALIAS);
        return false;
      }
    } else {
      t_->currentArea = area;
    }
    fieldName = after + (arrow ? 2 : 1);
    fieldLength = 0;
    while (is_ident(fieldName[fieldLength])) ++fieldLength;
    cur_ = fieldName + fieldLength;
  }
  if (fieldLength > NAME_MAX) {
    report(zbe::E_EXPR_PARAM, start);
    return false;
  }
  char wanted[NAME_MAX + 1];
  std::memcpy(wanted, fieldName, fieldLength);
  wanted[fieldLength] = 0;
  int16_t number = 0;
  if (!find_field(wanted, &number)) {
    report(zbe::E_EXPR_PARAM, start);
    return false;
  }

  // Read while the alias's area is still current, so the code names the area the field was found
  // in.
  const int16_t area = t_->currentArea;
  WA* wa = area_number(area);
  const int16_t driverType = t_->areaTable[area].type;
  _VALUE_ v{};
  // Areas of these two driver types describe the field through FIELDGETVALUE; for the others the
  // type letter, width and decimals come from the engine's service table.
  if (wa && wa->dbf && (driverType == VQFOX || driverType == YQFOX)) {
    v.type = VT_DESCRIBE;
    FIELDGETVALUE(wa, uint16_t(number), &v);
  } else if (const char* letter = svc()->VQ_FIELDTYPE(wanted)) {
    // A table of another driver: its type letter through the engine.
    switch (letter[0]) {
      case 'N': v.type = VT_NUMERIC; break;
      case 'D': v.type = VT_DATEJULIAN; break;
      case 'L': v.type = VT_LOGICAL; break;
      case 'C': v.type = VT_CHARACTER; break;
      case 'M': v.type = VT_MEMO; break;
      default: break;
    }
    v.length = uint16_t(svc()->VQ_FIELDWIDTH(wanted));
    v.decimals = uint16_t(svc()->VQ_FIELDDECIMALS(wanted));
  }
  uint16_t op;
  switch (v.type) {
    case VT_NUMERIC: op = 4; break;
    case VT_DATEJULIAN: op = 2; break;
    case VT_LOGICAL: op = 1; break;
    case VT_CHARACTER:
    case VT_MEMO: op = 0; break;
    default:
      report(zbe::E_EXPR_TYPE);
      return false;
  }
  // An operand takes three words: its kind, the field number and the area number. A memo has the
  // same kind as a character field, 0.
  if (!room(6) || !word(op) || !word(uint16_t(number)) || !word(uint16_t(area))) return false;
  // Every field operand sets or clears these defaults, so the last one read decides what STR gets.
  if (driverType == VQNTX) {
    strFlag_ = true;
    strWidth_ = int16_t(v.length);
    strDecimals_ = int16_t(v.decimals);
  } else {
    strFlag_ = false;
    strWidth_ = strDecimals_ = 0;
  }
  return true;
}

}  // namespace

WA* area_number(int n) {
  _TASKINFO_* t = task();
  if (!t || !t->areaTable || n <= 0 || n >= AREATABLE_ROWS) return nullptr;
  return t->areaTable[n].area;
}

// Plays the code through with type letters in place of values. Each operand pushes its letter;
// each row pops as many as it has arguments and pushes its result.
int EXPRTYPEPASS(unsigned char* code, size_t length, uint16_t* resultType) {
  uint16_t types[STACK_ENTRIES];
  int sp = 0;
  size_t at = 0;
  auto bad = [] {
    report(zbe::E_EXPR_TYPE);
    return 0;
  };
  for (;;) {
    if (at + 2 > length) return bad();
    const uint16_t w = get16(code + at);
    if (w == CODE_END) break;
    at += 2;
    uint16_t letter;
    if (w < FIRST_ROW) {
      letter = EXPRFUNCDEF[w].result;
      // Field operands carry 4 bytes, a number 8, and a character literal its length word and that
      // many bytes.
      size_t skip = w == OP_NLITERAL ? 8 : 4;
      if (w == OP_CLITERAL) {
        if (at + 2 > length) return bad();
        skip = 2 + size_t(get16(code + at));
      }
      if (at + skip > length) return bad();
      at += skip;
    } else {
      if (w >= ROW_COUNT) return bad();
      const EXPRFUNCROW& named = EXPRFUNCDEF[w];
      const int argc = named.argCount;
      if (sp < argc) return bad();
      sp -= argc;
      const uint16_t* popped = types + sp;
      int chosen = -1;
      // The search starts at the row the parser wrote and goes on through the neighbouring rows
      // with the same id. The overloads of an operator must therefore stand together in the table,
      // the one found by name first.
      for (uint16_t r = w; r < ROW_COUNT && EXPRFUNCDEF[r].id != 0 && EXPRFUNCDEF[r].id == named.id; ++r) {
        const EXPRFUNCROW& row = EXPRFUNCDEF[r];
        if (row.argCount != argc) continue;
        bool same = true;
        for (int i = 0; i < argc; ++i) same = same && row.args[i] == popped[i];
        if (same) {
          chosen = r;
          break;
        }
      }
      if (chosen < 0) {
        report(zbe::E_EXPR_MISMATCH);
        return 0;
      }
      // The new row number replaces the old one in the same two bytes, so nothing moves. A second
      // pass over the code picks the same row again.
      put16(code + at - 2, uint16_t(chosen));
      letter = EXPRFUNCDEF[chosen].result;
    }
    types[sp++] = letter;
    // Tested after the push, so the highest index ever written is 18, within the 20 entries.
    if (sp > PENDING_MAX) {
      report(zbe::E_EXPR_MAX);
      return 0;
    }
  }
  // A whole expression leaves exactly one value, whose letter is the type of the result.
  if (sp != 1) return bad();
  if (resultType) *resultType = types[0];
  return 1;
}

int EXPRCOMPILE(const char* text, void** out) {
  _TASKINFO_* t = task();
  if (!t || !out) return 0;
  if (!text) text = "";
  // Looks at one character more than is allowed, enough to see that a text is too long without
  // reading to its end. The longest text, 3961, gives a head of 4 + 3961 + 1 + 2 = 3968 bytes,
  // which is CODE_LIMIT.
  const size_t n = strnlen(text, TEXT_MAX + 1);
  if (n > TEXT_MAX) {
    report_msg(zbe::E_EXPR_MAX);
    return 0;
  }
  // The code is built in the task's work buffer, unless an evaluation is
  // using it (a condition compiled while one is evaluated): then in a block
  // of its own, so that the running evaluation keeps its values.
  unsigned char* ws = static_cast<unsigned char*>(t->workBuffer);
  unsigned char* own = nullptr;
  if (!ws || evaluation_uses(ws)) {
    own = static_cast<unsigned char*>(mem_alloc(WORKBUFFER_SIZE));
    if (!own) return 0;
    ws = own;
  }
  // Frees the separate block on every return; the finished code is copied out of it before that.
  struct Release {
    unsigned char* p;
    ~Release() { mem_free(p); }
  } release{own};

  Compiler c(t, ws, text);
  // On these failures *out is not written, so a caller that looks at it must have set it
  // beforehand.
  if (!c.head(n) || !c.parse() || !c.finish()) return 0;
  // The code starts behind the head: for a text of one character at 4 + 1 + 1 + 2 = 8.
  const size_t codeStart = 4 + n + 1 + 2;
  uint16_t type = 0;
  if (!EXPRTYPEPASS(ws + codeStart, c.length() - codeStart, &type)) return 0;
  void* block = mem_alloc(uint32_t(c.length() + CODE_SLACK));
  if (!block) {
    *out = nullptr;
    return 0;
  }
  std::memcpy(block, ws, c.length());
  g_codeLength = c.length();
  g_lastType = type;
  *out = block;
  return 1;
}

size_t EXPRCODELENGTH() { return g_codeLength; }

uint16_t EXPRRESULTTYPE() { return g_lastType; }

// The pointer leads into the code block itself, behind the two leading words, and is valid only as
// long as the block is.
const char* EXPRCODETEXT(const void* code) {
  return code ? static_cast<const char*>(code) + 4 : nullptr;
}

int EXPRCODEVALID(const void* code, size_t size) {
  const auto* p = static_cast<const unsigned char*>(code);
  if (!p || size < 8 || get16(p) != CODE_HEAD) return 0;
  const size_t n = get16(p + 2);
  // The length counts the NUL, so it cannot be 0, and the last counted byte has to be that NUL;
  // otherwise the text in the head would have no end.
  if (n == 0 || 4 + n + 2 > size || p[4 + n - 1] != 0) return 0;
  size_t at = 4 + n + 2;
  for (;;) {
    if (at + 2 > size) return 0;
    const uint16_t w = get16(p + at);
    at += 2;
    if (w == CODE_END) return 1;
    if (w >= ROW_COUNT) return 0;
    // Operator and function rows carry no data of their own, so the next word follows directly.
    if (w >= FIRST_ROW) continue;
    size_t skip = w == OP_NLITERAL ? 8 : 4;
    if (w == OP_CLITERAL) {
      if (at + 2 > size) return 0;
      skip = 2 + size_t(get16(p + at));
    }
    // Tested before moving on, so at never passes size. Only the layout is checked here; operand
    // types are the concern of EXPRTYPEPASS.
    if (at + skip > size) return 0;
    at += skip;
  }
}

}  // namespace vcdx::expr
