// The expression engine inside the driver, with the test's own engine
// services: the table's row numbers, the code layout, the type pass over
// codes the compiler never writes, evaluations nested in a field read and
// the bounds of code handed in from outside.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "expr/expr.h"
#include "expr/exprfuncs.h"
#include "fieldvalue.h"
#include "plat/platform.h"
#include "services.h"
#include "table_fixture.h"

using namespace vcdx::expr;

namespace {

// The driver's service pointer is set to this table, so it has static storage and outlives each
// fixture object.
SERVICETABLE g_table;
// Shared by fieldname and getstring: the next call of either overwrites the text the last one
// returned.
char g_text[RESULTBUFFER_SIZE];
// Runs at the start of each getstring call, which puts a test's code in the middle of an
// evaluation. Tests store lambdas here that refer to their local variables, so it must be cleared
// before those go away.
std::function<void()> g_onGetString;
alignas(16) unsigned char g_workBuffer[WORKBUFFER_SIZE];

// Areas count from 1; a current area of 0 means none is selected and gives null.
WA* current() {
  _TASKINFO_* t = fake::task_row();
  return t->currentArea > 0 ? t->areaTable[t->currentArea].area : nullptr;
}
// Field numbers count from 1, so 0 is free to mean not found or no area. Case is ignored: both
// "amount" and "AMOUNT" give 2 in the test table.
int16_t field_number(const char* name) {
  WA* wa = current();
  if (!wa) return 0;
  for (uint16_t i = 1; i <= wa->dbf->fieldCount; ++i)
    if (strcasecmp(wa->dbf->fields[i - 1].name, name) == 0) return int16_t(i);
  return 0;
}
int16_t fieldcount() { return current() ? int16_t(current()->dbf->fieldCount) : 0; }
const char* fieldname(int n) {
  // Emptied first, so without an area the caller gets an empty text and not the one of an earlier
  // call.
  g_text[0] = 0;
  if (current()) DBFFIELDNAME(current(), uint16_t(n), g_text);
  return g_text;
}
int16_t workarea(const char* alias) {
  // Starts at 1 because 0 is the answer for an unknown alias.
  for (int i = 1; i < AREATABLE_ROWS; ++i) {
    WA* wa = fake::task_row()->areaTable[i].area;
    if (wa && wa->dbf && strcasecmp(wa->dbf->alias, alias) == 0) return int16_t(i);
  }
  return 0;
}
// Any nonzero flag is stored as 1, so a test can compare the task row's value with 0 or 1.
void setstringtype(int f) { fake::task_row()->stringType = int16_t(f != 0); }
const char* getstring(const char* name) {
  // The hook comes before g_text is touched: an evaluation nested in it may read fields through
  // this same buffer without spoiling the outer field's text.
  if (g_onGetString) g_onGetString();
  _VALUE_ v{};
  v.type = VT_CHARACTER;
  // The value is read straight into g_text, which is why the buffer can be returned below.
  v.value.text = g_text;
  g_text[0] = 0;
  if (current()) DBFGETVALUE(current(), uint16_t(field_number(name)), &v);
  return g_text;
}
int16_t fieldwidth(const char* name) {
  _VALUE_ v{};
  if (!current() || !DBFGETVALUE(current(), uint16_t(field_number(name)), &v)) return 0;
  return int16_t(v.length);
}
int16_t getlogical(const char* name) {
  _VALUE_ v{};
  v.type = VT_LOGICAL;
  // The whole && chain is the condition of the ?:, so no area, a failed read and a false field all
  // give 0; true is -1.
  return current() && DBFGETVALUE(current(), uint16_t(field_number(name)), &v) && v.value.i16 ? -1 : 0;
}
// The task row of a thread that runs as a task of its own.
thread_local _TASKINFO_* t_row = nullptr;
// Threads that set no row of their own, such as the main one, fall back to the shared row.
_TASKINFO_* thread_row() { return t_row ? t_row : fake::task_row(); }
// Compares plain byte values and ignores the last two arguments, so results here do not depend on
// a sort order.
int lmemcmp(const void* a, const void* b, int n, int, int) { return std::memcmp(a, b, size_t(n)); }

class ExprUnit : public TableTest {
 protected:
  // The base class comes first because its service table is the one copied; services not replaced
  // below keep working as it set them up.
  void SetUp() override {
    TableTest::SetUp();
    g_table = *vcdx::g_services;
    g_table.VQ_FIELDCOUNT = fieldcount;
    g_table.VQ_FIELDNAME = fieldname;
    g_table.VQ_WORKAREA = workarea;
    g_table.VQ_SETSTRINGTYPE = setstringtype;
    g_table.VQ_GETSTRING = getstring;
    g_table.VQ_FIELDWIDTH = fieldwidth;
    g_table.VQ_GETLOGICAL = getlogical;
    g_table.LMEMCMP = lmemcmp;
    vcdx::g_services = &g_table;
    fake::task_row()->workBuffer = g_workBuffer;
    g_onGetString = nullptr;
    // Each record is a blank delete mark, then 6, 8 and 8 bytes: "Ana   ", "   12.50", "19700115".
    wa_ = open(dbftest::make_dbf(0x03, {{"NAME", 'C', 6}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8}},
                                 {" Ana      12.5019700115", " Bruno    -1.0019851231"}));
    ASSERT_NE(wa_, nullptr);
    // The tests count on the first record being current: Ana, 12.50, 1970-01-15.
    DBFGOTOP(wa_);
  }
  void TearDown() override {
    // Cleared before the base class tears down, as the lambda's captured locals belong to a test
    // body that has already ended.
    g_onGetString = nullptr;
    TableTest::TearDown();
  }

  // Compiles and runs text; the result as bytes, or "<null>".
  std::string eval(const char* text) {
    void* code = nullptr;
    if (!EXPRCOMPILE(text, &code)) return "<compile>";
    unsigned char* r = EXPRRUN(code);
    std::string out = r ? std::string(reinterpret_cast<char*>(r), size_t(EXPRRESULTLEN())) : "<null>";
    fake::task_row()->workBuffer = g_workBuffer;
    vcdx::mem_free(code);
    return out;
  }

  // Low byte first: 47 becomes 2F 00.
  static void put16(std::vector<unsigned char>& c, uint16_t w) {
    c.push_back(uint8_t(w));
    c.push_back(uint8_t(w >> 8));
  }
  // A code with an empty text and the given words.
  static std::vector<unsigned char> code_of(const std::vector<uint16_t>& words) {
    std::vector<unsigned char> c;
    // The same first word that the compiler writes, as the layout test below shows for a longer
    // text.
    put16(c, 6);
    // The text length counts the closing zero, so an empty text has 1.
    put16(c, 1);
    c.push_back(0);
    // The compile area, matching the area in which SetUp opens the table.
    put16(c, 1);
    for (uint16_t w : words) put16(c, w);
    return c;
  }
  // Two words, the one byte of the empty text and the area word: 2 + 2 + 1 + 2 = 7. A longer text
  // moves the start, so this fits only what code_of builds.
  static constexpr size_t CODE_START = 7;

  _WORKAREA_* wa_ = nullptr;
};

// Row numbers are stored in compiled code: every row keeps its place, name,
// id, arguments, result, precedence and kind.
TEST(ExprTable, RowsKeepTheirNumbers) {
  // Each line reads name, argument types, ">", result type, id, precedence, kind. The list is
  // written out separately from the table, so a row inserted in the middle there shows up as a
  // mismatch from that point on.
  const char* rows[] = {
      ".TRUE. >L 8 0 4",  // 8
      ".T. >L 8 0 4",  // 9
      ".FALSE. >L 10 0 4",  // 10
      ".F. >L 10 0 4",  // 11
      ".NOT. L>L 12 5 3",  // 12
      "! L>L 12 5 3",  // 13
      "NOT L>L 12 5 3",  // 14
      "^ NN>N 17 9 1",  // 15
      "** NN>N 17 9 1",  // 16
      "# CC>L 19 6 2",  // 17
      "# NN>L 19 6 2",  // 18
      "# dd>L 19 6 2",  // 19
      "# LL>L 19 6 2",  // 20
      "<> CC>L 19 6 2",  // 21
      "<> NN>L 19 6 2",  // 22
      "<> dd>L 19 6 2",  // 23
      "<> LL>L 19 6 2",  // 24
      "!= CC>L 19 6 2",  // 25
      "!= NN>L 19 6 2",  // 26
      "!= dd>L 19 6 2",  // 27
      "!= LL>L 19 6 2",  // 28
      ">= CC>L 21 6 2",  // 29
      ">= NN>L 21 6 2",  // 30
      ">= dd>L 21 6 2",  // 31
      "<= CC>L 23 6 2",  // 32
      "<= NN>L 23 6 2",  // 33
      "<= dd>L 23 6 2",  // 34
      "+ NN>N 25 7 1",  // 35
      "+ Nd>d 25 7 1",  // 36
      "+ dN>d 25 7 1",  // 37
      "+ dd>d 25 7 1",  // 38
      "+ CC>C 25 7 1",  // 39
      "- NN>N 30 7 1",  // 40
      "- dd>N 30 7 1",  // 41
      "- dN>d 30 7 1",  // 42
      "- CC>C 30 7 1",  // 43
      "* NN>N 40 8 1",  // 44
      "/ NN>N 50 8 1",  // 45
      "% NN>N 60 8 1",  // 46
      "$ CC>L 70 6 2",  // 47
      "== CC>L 80 6 2",  // 48
      "== NN>L 80 6 2",  // 49
      "== LL>L 80 6 2",  // 50
      "== dd>L 80 6 2",  // 51
      "= CC>L 82 6 2",  // 52
      "= NN>L 82 6 2",  // 53
      "= dd>L 82 6 2",  // 54
      "= LL>L 82 6 2",  // 55
      "> CC>L 100 6 2",  // 56
      "> NN>L 100 6 2",  // 57
      "> dd>L 100 6 2",  // 58
      "< CC>L 110 6 2",  // 59
      "< NN>L 110 6 2",  // 60
      "< dd>L 110 6 2",  // 61
      "OR LL>L 150 3 3",  // 62
      "AND LL>L 160 4 3",  // 63
      ".OR. LL>L 150 3 3",  // 64
      ".AND. LL>L 160 4 3",  // 65
      "CTOD C>d 175 0 0",  // 66
      "DTOS D>C 180 0 0",  // 67
      "DTOS d>C 180 0 0",  // 68
      "DTOC D>C 185 0 0",  // 69
      "DTOC d>C 185 0 0",  // 70
      "DATE >d 190 0 5",  // 71
      "DAY d>N 194 0 0",  // 72
      "DAY D>N 194 0 0",  // 73
      "MONTH d>N 196 0 0",  // 74
      "MONTH D>N 196 0 0",  // 75
      "YEAR d>N 198 0 0",  // 76
      "YEAR D>N 198 0 0",  // 77
      "DELETED >L 200 0 0",  // 78
      "IIF LCC>C 220 0 0",  // 79
      "IIF LNN>N 220 0 0",  // 80
      "IIF LLL>L 220 0 0",  // 81
      "IIF Ldd>d 220 0 0",  // 82
      "IF LCC>C 222 0 0",  // 83
      "IF LNN>N 222 0 0",  // 84
      "IF LLL>L 222 0 0",  // 85
      "IF Ldd>d 222 0 0",  // 86
      "RECNO >N 240 0 0",  // 87
      "STR NNN>C 250 0 0",  // 88
      "SUBSTR CNN>C 260 0 0",  // 89
      "TIME >C 270 0 5",  // 90
      "UPPER C>C 280 0 0",  // 91
      "VAL C>N 290 0 0",  // 92
      "RIGHT CN>C 310 0 0",  // 93
      "LEFT CN>C 320 0 0",  // 94
      "TRIM C>C 330 0 0",  // 95
      "RTRIM C>C 330 0 0",  // 96
      "DESCEND C>C 340 0 0",  // 97
      "SPACE N>C 350 0 0",  // 98
      "LEN C>N 360 0 0",  // 99
      "STRZERO NNN>C 370 0 0",  // 100
      "ALLTRIM C>C 380 0 0",  // 101
      "EMPTY C>L 390 0 0",  // 102
      "EMPTY N>L 390 0 0",  // 103
      "EMPTY L>L 390 0 0",  // 104
      "EMPTY d>L 390 0 0",  // 105
      "TIMEODAY N>C 400 0 0",  // 106
      "AT CC>N 401 0 0",  // 107
      "RAT CC>N 401 0 0",  // 108
      "LTRIM C>C 410 0 0",  // 109
      "TRANSFORM CC>C 402 0 0",  // 110
      "TRANSFORM NC>C 402 0 0",  // 111
      "TRANSFORM LC>C 402 0 0",  // 112
      "RECCOUNT >N 403 0 5",  // 113
      "LASTREC >N 404 0 5",  // 114
      "ALIAS >C 405 0 5",  // 115
      "ORDER >N 406 0 0",  // 116
      "ORDKEY >C 407 0 0",  // 117
      "INDEXKEY >C 408 0 0",  // 118
      "SELECT >N 409 0 0",  // 119
      "EOF >L 410 0 0",  // 120
      "BOF >L 411 0 0",  // 121
      "FOUND >L 412 0 0",  // 122
      "STOD C>d 415 0 0",  // 123
      "SOUNDEX C>C 416 0 0",  // 124
      "LOWER C>C 418 0 0",  // 125
      "PADC CNC>C 430 0 0",  // 126
      "PADL CNC>C 431 0 0",  // 127
      "PADR CNC>C 432 0 0",  // 128
      "CHR N>C 450 0 0",  // 129
      "VQ_VFGET CNC>C 451 0 0",  // 130
      "L2BIN N>C 455 0 0",  // 131
      "I2BIN N>C 456 0 0",  // 132
      "QKEYVAL C>C 460 0 0",  // 133
      "QKEYVAL C>N 460 0 0",  // 134
      "QKEYVAL C>L 460 0 0",  // 135
      "QKEYVAL C>d 460 0 0",  // 136
  };
  // Rows 8 to 136 make 129 lines. The loop indexes with n - 8, so a missing line would make it
  // read past the end; a new table row needs a new line here.
  static_assert(sizeof rows / sizeof rows[0] == 129);
  for (uint16_t n = 8; n < ROW_COUNT; ++n) {
    const EXPRFUNCROW& r = EXPRFUNCDEF[n];
    std::string args;
    // The type codes are characters, so a cast gives their letter: IIF at row 79 yields "LCC".
    for (int i = 0; i < r.argCount; ++i) args += char(r.args[i]);
    std::string got = std::string(r.name) + " " + args + ">" + char(r.result) + " " + std::to_string(r.id) + " " +
                      std::to_string(r.precedence) + " " + std::to_string(r.kind);
    EXPECT_EQ(got, rows[n - 8]) << "row " << n;
    EXPECT_EQ(r.nameLength, std::strlen(r.name)) << "row " << n;
    EXPECT_NE(r.handler, nullptr) << "row " << n;
  }
  // The letter at each index is the result type of the operand row with that number.
  const char operands[] = "CLdDNnCN";
  for (uint16_t n = 0; n < 8; ++n) {
    EXPECT_EQ(EXPRFUNCDEF[n].id, n);
    EXPECT_EQ(EXPRFUNCDEF[n].result, uint16_t(operands[n]));
    EXPECT_EQ(EXPRFUNCDEF[n].nameLength, 0);
  }
  EXPECT_EQ(EXPRFUNCDEF[ROW_COUNT].id, 0xFFFF);
}

TEST_F(ExprUnit, TheCodeIsLaidOutWordByWord) {
  // 28 characters, so the length word is 29 and the code words start at 2 + 2 + 29 + 2 = 35. That
  // offset is odd: words in the code are not aligned.
  const char* text = "AMOUNT > 5 .AND. 'ab' $ NAME";
  void* code = nullptr;
  ASSERT_EQ(EXPRCOMPILE(text, &code), 1);
  std::vector<unsigned char> expected;
  put16(expected, 6);
  put16(expected, uint16_t(std::strlen(text) + 1));
  expected.insert(expected.end(), text, text + std::strlen(text) + 1);
  put16(expected, 1);  // the compile area
  // Operands come before their operator, so both comparisons stand ahead of ".AND.", which binds
  // less tightly.
  for (uint16_t w : {4, 2, 1}) put16(expected, w);  // AMOUNT: N field 2 of area 1
  put16(expected, 7);
  double five = 5;
  // The literal is stored as the raw bytes of the double, directly behind its row number.
  const auto* fb = reinterpret_cast<const unsigned char*>(&five);
  expected.insert(expected.end(), fb, fb + 8);
  put16(expected, 57);  // ">" [N,N]
  put16(expected, 6);
  // A character literal carries its length and no closing zero.
  put16(expected, 2);
  expected.push_back('a');
  expected.push_back('b');
  for (uint16_t w : {0, 1, 1}) put16(expected, w);  // NAME
  put16(expected, 47);  // "$"
  put16(expected, 65);  // ".AND."
  put16(expected, 0xFFFF);
  // The length belongs to the latest compilation: 35 bytes of header and 36 of words make 71 here.
  EXPECT_EQ(EXPRCODELENGTH(), expected.size());
  EXPECT_EQ(std::vector<unsigned char>(static_cast<unsigned char*>(code), static_cast<unsigned char*>(code) + expected.size()),
            expected);
  EXPECT_GE(plat::block_size(code), expected.size() + 64) << "room for inserted words behind the code";
  EXPECT_STREQ(EXPRCODETEXT(code), text);
  // Known from compiling alone; nothing has been run yet.
  EXPECT_EQ(EXPRRESULTTYPE(), 'L');
  vcdx::mem_free(code);
}

// Rows that take a date held as text (D) are reached by codes that hold such
// an operand (word 3); the same rows with a day number (d) by word 2.
TEST_F(ExprUnit, TheTypePassReachesEveryRowOfAGroup) {
  struct Case {
    // The operand's row, the row written into the code, and the row the type pass should put in
    // its place.
    uint16_t operand, named, chosen;
    char result;
  } cases[] = {{3, 67, 67, 'C'}, {2, 67, 68, 'C'}, {3, 69, 69, 'C'}, {2, 69, 70, 'C'}, {2, 72, 72, 'N'},
               {3, 72, 73, 'N'}, {3, 74, 75, 'N'}, {3, 76, 77, 'N'}, {2, 102, 105, 'L'}, {1, 102, 104, 'L'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    // All cases name field 3, BORN, even with operand word 1 for a logical: the pass goes by the
    // operand's row number, not by the field's real type.
    auto code = code_of({c.operand, 3, 1, c.named, 0xFFFF});
    uint16_t type = 0;
    ASSERT_EQ(EXPRTYPEPASS(code.data() + CODE_START, code.size() - CODE_START, &type), 1);
    // The pass rewrites the code in place. Three operand words take bytes 0 to 5, so the
    // function's row number is at 6 and 7, low byte first.
    EXPECT_EQ(code[CODE_START + 6] | code[CODE_START + 7] << 8, c.chosen);
    EXPECT_EQ(type, uint16_t(c.result));
  }
  // And the D rows run: DTOS, DAY and YEAR of the date held as text.
  for (auto [row, want] : {std::pair<uint16_t, std::string>{67, "19700115"}, {73, "15"}, {77, "1970"}}) {
    auto code = code_of({3, 3, 1, row, 0xFFFF});
    uint16_t type = 0;
    // The pass gets only the words behind the header, while EXPRRUN below takes the code from its
    // beginning.
    ASSERT_EQ(EXPRTYPEPASS(code.data() + CODE_START, code.size() - CODE_START, &type), 1);
    unsigned char* r = EXPRRUN(code.data());
    ASSERT_NE(r, nullptr);
    if (type == 'C') {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(r), 8), want);
    } else {
      double v;
      // Copied out because the result is a byte pointer, with no promise that it is aligned for a
      // double.
      std::memcpy(&v, r, 8);
      EXPECT_EQ(v, std::stod(want));
    }
  }
}

// A field read through the engine that runs another evaluation (as forcing
// a relation or positioning an order does): the outer values are intact.
TEST_F(ExprUnit, AnEvaluationInsideAFieldReadLeavesTheOuterOneAlone) {
  void* inner = nullptr;
  // Made of literals only, so running it inside the hook does not read a field and call the hook
  // again. Its 23 bytes are more than the 10 of 'left' and NAME, enough to cover the outer values
  // if both shared a buffer.
  ASSERT_EQ(EXPRCOMPILE("'zzzzzzzzzzzz' + 'yyyyyyyyyyy'", &inner), 1);
  std::string innerResult;
  g_onGetString = [&] {
    unsigned char* r = EXPRRUN(inner);
    innerResult = r ? std::string(reinterpret_cast<char*>(r), size_t(EXPRRESULTLEN())) : "<null>";
    // A condition compiled meanwhile does not use the work buffer either.
    void* other = nullptr;
    EXPECT_EQ(EXPRCOMPILE("'qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq' = 'q'", &other), 1);
    vcdx::mem_free(other);
  };
  // A table of another driver is read through the engine.
  void* code = nullptr;
  // 'left' is already held when NAME is read, and the rest is added after the nested run, so
  // damage on either side of the read would show in the result.
  ASSERT_EQ(EXPRCOMPILE("'left' + NAME + 'right' + STR(AMOUNT, 6, 1)", &code), 1);
  _TASKINFO_* t = fake::task_row();
  const int16_t type = t->areaTable[1].type;
  // Changed only after compiling and put back before the checks, so the fixture closes the table
  // under its own type.
  t->areaTable[1].type = VQNTX;
  unsigned char* r = EXPRRUN(code);
  t->areaTable[1].type = type;
  // NAME keeps its full width of 6 and STR gives "  12.5": 4 + 6 + 5 + 6 = 21 characters.
  EXPECT_EQ(r ? std::string(reinterpret_cast<char*>(r), size_t(EXPRRESULTLEN())) : "<null>", "leftAna   right  12.5");
  vcdx::mem_free(code);
  EXPECT_EQ(innerResult, "zzzzzzzzzzzzyyyyyyyyyyy");
  EXPECT_EQ(EXPRRESULTTYPE(), 'C') << "the outer result is the last one";
  EXPECT_EQ(fake::task_row()->stringType, 0) << "the string type is put back";
  EXPECT_EQ(fake::task_row()->currentArea, 1);
  vcdx::mem_free(inner);
}

// Two tasks evaluate at once: each waits inside a field read (the engine
// lets other tasks run while one waits), and the first to start ends first.
// Neither takes the other's evaluation for its own outer one, and none is
// left running afterwards.
TEST_F(ExprUnit, EvaluationsOfTwoTasksEndingOutOfOrderLeaveNoneRunning) {
  // Compiled once and run by both threads; only the work buffers differ.
  void* code = nullptr;
  ASSERT_EQ(EXPRCOMPILE("'<' + NAME + '>'", &code), 1);
  alignas(16) static unsigned char bufferA[WORKBUFFER_SIZE];
  alignas(16) static unsigned char bufferB[WORKBUFFER_SIZE];
  // The flags force the order: A waits in its field read and starts B, B reaches its own read and
  // sets bInside, A finishes and sets aDone, and only then does B go on.
  std::atomic<bool> bInside{false}, aDone{false};
  // Each thread stores its id before it evaluates, and A has done so before it creates B, so the
  // hook can compare them without a lock.
  std::thread::id idA, idB;
  std::string resultA, resultB;
  // Starts as true, so the test also fails if B never gets as far as the hook.
  bool bSawA = true;
  g_table.TASKPTR = thread_row;
  auto run_as = [&](uint16_t task, unsigned char* buffer, std::string& out) {
    // A copy of the shared row keeps the same current area and so the same record; only the task
    // number and the work buffer are the thread's own.
    _TASKINFO_ row = *fake::task_row();
    row.task = task;
    row.workBuffer = buffer;
    t_row = &row;
    unsigned char* r = EXPRRUN(code);
    // Read on the thread that ran the code, as the last length is kept per thread.
    out = r ? std::string(reinterpret_cast<char*>(r), size_t(EXPRRESULTLEN())) : "<null>";
  };
  std::thread b;
  g_onGetString = [&] {
    // Both threads pass through this one hook; the id decides which half of the handshake is
    // played.
    if (std::this_thread::get_id() == idA) {
      b = std::thread([&] {
        idB = std::this_thread::get_id();
        run_as(3, bufferB, resultB);
      });
      while (!bInside) std::this_thread::yield();
    } else if (std::this_thread::get_id() == idB) {
      // Asked while A is still in the middle of its evaluation; B must not find A's buffer in its
      // own chain.
      bSawA = evaluation_uses(bufferA);
      bInside = true;
      while (!aDone) std::this_thread::yield();
    }
  };
  // A table of another driver is read through the engine, where both wait.
  _TASKINFO_* t = fake::task_row();
  const int16_t type = t->areaTable[1].type;
  // Set before either thread starts, because run_as copies the row.
  t->areaTable[1].type = VQNTX;
  std::thread a([&] {
    idA = std::this_thread::get_id();
    run_as(2, bufferA, resultA);
    // Must come before the join: B spins until it is set, and joining first would leave both
    // waiting for ever.
    aDone = true;
    // Joining a thread that was never started throws, so the lambda ends here if the hook did not
    // run.
    ASSERT_TRUE(b.joinable()) << "task A's field read did not reach the engine";
    b.join();
    // Checked on A's own thread, since the running evaluation is tracked per thread.
    EXPECT_FALSE(evaluation_uses(bufferA)) << "task A's ended evaluation still counts as running";
    EXPECT_FALSE(evaluation_uses(bufferB));
  });
  a.join();
  if (b.joinable()) b.join();
  // Only after both threads have ended, as B still evaluates after A is done.
  t->areaTable[1].type = type;
  g_onGetString = nullptr;
  EXPECT_EQ(resultA, "<Ana   >");
  EXPECT_EQ(resultB, "<Ana   >");
  EXPECT_FALSE(bSawA) << "task B saw task A's evaluation as its own";
  EXPECT_EQ(g_active, nullptr);
  vcdx::mem_free(code);
}

// One code through three entry points: EXPRRUN and EXPREVALKEY leave a date as a day number of
// type d, while EXPREVALUATE turns it into text of type D.
TEST_F(ExprUnit, ResultsOfEachForm) {
  void* code = nullptr;
  ASSERT_EQ(EXPRCOMPILE("BORN + 1", &code), 1);
  unsigned char* r = EXPRRUN(code);
  ASSERT_NE(r, nullptr);
  double day;
  std::memcpy(&day, r, 8);
  EXPECT_EQ(EXPRRESULTTYPE(), 'd');
  EXPECT_EQ(EXPRRESULTLEN(), 8);
  // 1970-01-15 is day 2440602, plus 1.
  EXPECT_EQ(day, 2440603.0);  // 1970-01-16
  r = EXPREVALKEY(code);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(EXPRRESULTTYPE(), 'd') << "keys keep day numbers";
  EXPECT_EQ(wa_->vfieldReaderLimit, 0) << "the key-building flag is cleared after the key";
  r = EXPREVALUATE(code);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(EXPRRESULTTYPE(), 'D');
  // The comparison also needs a closing zero behind the eight digits.
  EXPECT_STREQ(reinterpret_cast<char*>(r), "19700116");
  vcdx::mem_free(code);
}

TEST_F(ExprUnit, CodeHandedInFromOutsideIsCheckedFirst) {
  // The first four have a sound header and fail in their words; the last fails in the header,
  // which claims 200 bytes of text where one follows.
  std::vector<std::vector<unsigned char>> broken = {
      code_of({7}),                       // the literal runs past the end
      code_of({6, 50, 0xFFFF}),           // so does this one
      code_of({300, 0xFFFF}),             // no such row
      code_of({0, 1, 1}),                 // no end word
      {6, 0, 200, 0, 'x'},                // the text runs past the end
  };
  for (auto& c : broken) {
    // Copied into a heap block because the check needs the block's size, which plat::block_size
    // can give for this memory but not for the vector's.
    void* block = vcdx::mem_alloc(uint32_t(c.size()));
    std::memcpy(block, c.data(), c.size());
    EXPECT_EQ(EXPRCODEVALID(block, plat::block_size(block)), 0);
    _VALUE_ v{};
    v.value.p = block;
    _EVALBLOCK_ eb{};
    // Points at a local of this loop pass, so it is replaced in each pass and reset to null at the
    // end of the test.
    wa_->evalBlock = &eb;
    EXPECT_EQ(DBFEVALBLOCK(wa_, &v), 0);
    // A refused code leaves the block's value untouched, still null.
    EXPECT_EQ(eb.value.p, nullptr);
    vcdx::mem_free(block);
  }
  // A whole code that pops more than it pushed fails without a result.
  auto code = code_of({65, 0xFFFF});
  // ".AND." wants two values and none was pushed. The row exists and the end word is there, so
  // this comes out only when the code runs.
  EXPECT_EQ(EXPRRUN(code.data()), nullptr);
  wa_->evalBlock = nullptr;
}

}  // namespace
