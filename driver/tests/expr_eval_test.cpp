// Expressions compiled and evaluated through the engine (VQ_EVALSTRING,
// VQ_EVALNUMERIC, VQ_EVALLOGICAL, VQ_EVALTEST) against a small table: the
// language's edge cases as tables of expression and expected value or error.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "expr_support.h"
#include "zbe/records.h"
#include "zbe2016.h"

namespace {

using exprtest::codes_of;
using exprtest::sample_record;

// Expected: 'C' text (exact bytes), 'N' number, 'L' "T"/"F", 'E' error
// numbers reported (space-separated, "" for a silent failure).
struct Case {
  const char* expr;
  char kind;
  std::string value;
  uint32_t record = 1;
};

class ExprEval : public exprtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_GT(use(exprtest::sample_table({
                  sample_record(' ', "Ana Silva", "1234.50", "19700115", 'T', "ab"),
                  sample_record(' ', "Bruno", "-3.25", "19851231", 'F', "AB"),
                  sample_record('*', "ka", "500001.00", "", 't', ""),
                  sample_record(' ', "", "", "19991345", 'y', ""),
                  sample_record(' ', "Zed", "0", "", '?', ""),
              })),
              0);
  }

  static std::string joined(const std::vector<int>& v) {
    std::string s;
    for (int c : v) s += (s.empty() ? "" : " ") + std::to_string(c);
    return s;
  }

  void check(const Case& c) {
    SCOPED_TRACE(std::string(c.expr) + " on record " + std::to_string(c.record));
    VQ_GO(c.record);
    exprtest::clear_codes();
    switch (c.kind) {
      case 'C': {
        EXPECT_EQ(VQ_EVALTEST(c.expr), 1);
        const char* p = VQ_EVALSTRING(c.expr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(p, c.value.size()), c.value);
        EXPECT_EQ(p[c.value.size()], '\0') << "the result ends after its length";
        break;
      }
      case 'N': {
        EXPECT_EQ(VQ_EVALTEST(c.expr), 2);
        EXPECT_DOUBLE_EQ(VQ_EVALNUMERIC(c.expr), std::stod(c.value));
        break;
      }
      case 'L':
        EXPECT_EQ(VQ_EVALTEST(c.expr), 3);
        EXPECT_EQ(VQ_EVALLOGICAL(c.expr), c.value == "T" ? -1 : 0);
        break;
      case 'E':
        EXPECT_EQ(VQ_EVALTEST(c.expr), 0);
        EXPECT_EQ(joined(exprtest::codes()), c.value);
        return;
    }
    EXPECT_EQ(joined(exprtest::codes()), "") << "no error reported";
  }

  void check_all(const std::vector<Case>& cases) {
    for (const Case& c : cases) check(c);
  }
};

TEST_F(ExprEval, ThePrecedenceAndGroupingOfOperators) {
  check_all({
      {"2 ^ 3 ^ 2", 'N', "64"},  // (2 ^ 3) ^ 2
      {"2 ** 3", 'N', "8"},
      {"2 + 3 * 4", 'N', "14"},
      {"(2 + 3) * 4", 'N', "20"},
      {"10 - 4 - 3", 'N', "3"},
      {".T. .OR. .F. .AND. .F.", 'L', "T"},  // .T. .OR. (.F. .AND. .F.)
      {".F. .AND. .T. .OR. .T.", 'L', "T"},
      {"1 + 1 = 2 .AND. 2 > 1", 'L', "T"},
      {".NOT. NAME = 'X'", 'E', "7700"},  // NOT takes NAME alone
      {"!(1 = 2)", 'L', "T"},
      {".NOT. (1 = 2)", 'L', "T"},
      {"NOT (1 = 2)", 'L', "T"},
      {"not .F.", 'L', "T"},
      {"NOT(FLAG)", 'E', "6400"},
      {"FLAG.AND.FLAG", 'L', "T"},
      {"1.AND.FLAG", 'E', "7700"},  // the number 1, then .AND.
      {"-AMOUNT", 'E', "7200"},     // a sign belongs to a number only
      {"-5 + 2", 'N', "-3"},
      {"1E5", 'E', "7200"},
      {".5 + 1", 'N', "1.5"},
      {"AMOUNT = 1234.5) X", 'L', "T"},  // the rest after ")" is not read
      {"a  >  1 .and. amount > 1", 'E', "7400"},
      {"amount > 1 .and. flag", 'L', "T"},
      {"AMOUNT>1.AND.FLAG.OR..F.", 'L', "T"},
  });
}

TEST_F(ExprEval, FieldsAliasesAndLiterals) {
  check_all({
      {"NAME", 'C', "Ana Silva "},
      {"T->NAME", 'C', "Ana Silva "},
      {"T.NAME", 'C', "Ana Silva "},
      {"t->name", 'C', "Ana Silva "},
      {"FIELD->NAME", 'C', "Ana Silva "},
      {"XX->NAME", 'E', "6300"},
      {"ABCDEFGHIJK->NAME", 'E', "6300"},  // an alias of 11 characters
      {"LONGNAME10", 'C', "ab  "},
      {"LONGNAME10X", 'E', "7400"},  // 11 characters, though a field begins with them
      {"NOSUCH", 'E', "7400"},
      {"'a\"b'", 'C', "a\"b"},
      {"\"a'b\"", 'C', "a'b"},
      {"'a'b'", 'E', "7200"},
      {"'abc", 'E', "7600"},
      {"''", 'C', ""},
      {"AMOUNT", 'N', "1234.5"},
      {"AMOUNT", 'N', "-3.25", 2},
      {"AMOUNT", 'N', "0", 4},
      {"BORN", 'C', "19700115"},      // a date result as CCYYMMDD text
      {"BORN", 'C', "        ", 3},   // the empty date
      {"EMPTY(BORN)", 'L', "T", 3},
      {"EMPTY(BORN)", 'L', "F", 1},
      {"FLAG", 'L', "T", 1},
      {"FLAG", 'L', "F", 2},
      {"FLAG", 'L', "T", 3},  // 't'
      {"FLAG", 'L', "T", 4},  // 'y'
      {"FLAG", 'L', "F", 5},  // '?'
      {"DELETED()", 'L', "T", 3},
      {"DELE()", 'L', "F", 1},
      {"RECNO()", 'N', "2", 2},
      {"RECCOUNT()", 'N', "5"},
      {"LASTREC()", 'N', "5"},
      {"RECC()", 'N', "5"},
      {"ALIAS()", 'C', "T"},
      {"SELECT()", 'N', "1"},
      {"EOF()", 'L', "F"},
      {"BOF()", 'L', "F"},
      {"FOUND()", 'L', "F"},
      {"ORDER()", 'N', "0"},
      {"ORDKEY()", 'C', ""},
      {"INDEXKEY()", 'C', ""},
      {"QKEYVAL('NOPE')", 'C', ""},
  });
}

TEST_F(ExprEval, CallsTheirArgumentsAndDefaults) {
  check_all({
      {"STR(AMOUNT)", 'C', "      1235"},  // STR(AMOUNT, 10, 0)
      {"STR(AMOUNT, 8)", 'C', "    1235"},
      {"STR(AMOUNT, 8, 1)", 'C', "  1234.5"},
      {"SUBSTR(NAME, 5)", 'C', "Silva "},  // SUBSTR(NAME, 5, 32767)
      {"SUBS(NAME, 5, 2)", 'C', "Si"},
      {"SUB(NAME, 5)", 'E', "6400"},
      {"LEFT(NAME,)", 'E', "6600"},
      {"LEFT(NAME", 'E', "7100"},
      {"LEFT(NAME,", 'E', "7500"},
      {"LEFT(NAME, 2, 3)", 'E', "6600"},
      {"LEFT(NAME 2)", 'E', "7200"},
      {"(1 + 2", 'E', "7500"},
      {"1 +", 'E', "7400"},
      {"UPPER(1)", 'E', "7700"},
      {"DTOS(DATE( )) = DTOS(DATE())", 'L', "T"},
  });
}

TEST_F(ExprEval, ComparisonsIgnoreTheExactSetting) {
  for (int exact = 0; exact < 2; ++exact) {
    TASKPTR()->exact = int16_t(exact);
    check_all({
        {"'ABC' = 'AB'", 'L', "T"},
        {"'AB' = 'ABC'", 'L', "F"},
        {"'ABC' == 'AB'", 'L', "F"},
        {"'AB' == 'AB'", 'L', "T"},
        {"'' = ''", 'L', "T"},
        {"'X' = ''", 'L', "T"},
        {"'AB' < 'ABC'", 'L', "T"},
        {"'ABC' > 'AB'", 'L', "F"},
        {"'ABC' >= 'AB'", 'L', "T"},
        {"'AB' <= 'AB'", 'L', "T"},
        {"'AB' <> 'ABC'", 'L', "T"},
        {"'B' != 'A'", 'L', "T"},
        {"1 # 2", 'L', "T"},
        {"!(1 # 2)", 'L', "F"},
        {".T. = .T.", 'L', "T"},
        {".T. # .F.", 'L', "T"},
        {"BORN < STOD('19800101')", 'L', "T"},
        {"'CD' $ 'ABCD'", 'L', "T"},
        {"'' $ 'ABCD'", 'L', "F"},
        {"'A' $ ''", 'L', "F"},
    });
  }
  TASKPTR()->exact = 0;
  // "#" keeps the comparison's value: -1 or 1.
  for (auto [expr, word] : {std::pair{"1 # 2", -1}, {"2 # 1", 1}, {"'B' <> 'A'", 1}}) {
    const char* p = VQ_EVALSTRING(expr);
    ASSERT_NE(p, nullptr);
    int16_t v;
    std::memcpy(&v, p, 2);
    EXPECT_EQ(v, word) << expr;
  }
}

TEST_F(ExprEval, ArithmeticAndDates) {
  check_all({
      {"7 / 0", 'N', "0"},
      {"7 % 0", 'N', "0"},
      {"-7 % 3", 'N', "-1"},
      {"7 / 2", 'N', "3.5"},
      {"STOD('19700201') - STOD('19700115')", 'N', "17"},
      {"DTOS(STOD('19991231') + 1)", 'C', "20000101"},
      {"DTOS(1 + STOD('19991231'))", 'C', "20000101"},
      {"DTOS(STOD('20000101') - 1)", 'C', "19991231"},
      {"DTOS(BORN)", 'C', "19700115"},
      {"DTOC(BORN)", 'C', "01/15/70"},
      {"DTOC(CTOD(''))", 'C', "  /  /  "},
      {"DAY(BORN)", 'N', "15"},
      {"MONTH(BORN)", 'N', "1"},
      {"YEAR(BORN)", 'N', "1970"},
      {"YEAR(BORN)", 'N', "0", 3},
      {"DTOS(CTOD('12/31/85'))", 'C', "19851231"},
      {"EMPTY(CTOD('02/30/85'))", 'L', "T"},
      {"STOD('19991345')", 'E', "7300"},
      {"EMPTY(STOD(''))", 'L', "T"},
      {"EMPTY(STOD('        '))", 'L', "T"},
      {"'ab' + 'cd'", 'C', "abcd"},
      {"'ab  ' - 'cd'", 'C', "abcd  "},
      {"NAME - '!'", 'C', "Ana Silva! "},
  });
}

TEST_F(ExprEval, TextFunctions) {
  check_all({
      {"SUBSTR('ABC', 4, 2)", 'C', ""},
      {"SUBSTR('ABC', 9, 2)", 'C', ""},
      {"SUBSTR('ABC', 0, 2)", 'C', "AB"},
      {"SUBSTR('ABC', 2, -1)", 'E', ""},
      {"RIGHT('ABC', -1)", 'C', ""},
      {"RIGHT('ABC', 2)", 'C', "BC"},
      {"RIGHT('ABC', 5)", 'C', "ABC"},
      {"LEFT('ABC', 5)", 'C', "ABC"},
      {"LEFT('ABC', -1)", 'E', ""},  // fails without a message
      {"SPACE(-1)", 'E', ""},
      {"STR(1, -1)", 'E', ""},
      {"AT('', 'ABC')", 'N', "0"},
      {"RAT('', 'ABC')", 'N', "0"},
      {"AT('B', 'ABAB')", 'N', "2"},
      {"RAT('B', 'ABAB')", 'N', "4"},
      {"AT('X', 'ABAB')", 'N', "0"},
      {"PADC('AB', 5, '*')", 'C', "*AB**"},
      {"PADL('AB', 5, '*')", 'C', "***AB"},
      {"PADR('AB', 5, '')", 'C', "AB   "},
      {"PADL('ABCDEF', 3, ' ')", 'C', "ABC"},
      {"PADC('AB', -1, '*')", 'C', ""},
      {"STRZERO(-5, 4, 0)", 'C', "00-5"},
      {"STRZERO(42, 5, 1)", 'C', "042.0"},
      {"TIMEODAY(0)", 'C', "12:00 am"},
      {"TIMEODAY(545)", 'C', " 9:05 am"},
      {"TIMEODAY(750)", 'C', "12:30 pm"},
      {"TIMEODAY(1439)", 'C', "11:59 pm"},
      {"SOUNDEX('Tymczak')", 'C', "T522"},
      {"SOUNDEX('Ashcraft')", 'C', "A226"},
      {"SOUNDEX('Robert')", 'C', "R163"},
      {"SOUNDEX('Lee')", 'C', "L000"},
      {"SOUNDEX('')", 'C', "0000"},
      {"SOUNDEX('12-3')", 'C', "0000"},
      {"UPPER(NAME)", 'C', "ANA SILVA "},
      {"LOWER('AbC')", 'C', "abc"},
      {"TRIM(NAME) + '|'", 'C', "Ana Silva|"},
      {"RTRIM('  a  ') + '|'", 'C', "  a|"},
      {"LTRIM('  a  ') + '|'", 'C', "a  |"},
      {"ALLTRIM('  a  ') + '|'", 'C', "a|"},
      {"LEN(NAME)", 'N', "10"},
      {"LEN(TRIM(NAME))", 'N', "9"},
      {"VAL(' 12.5x')", 'N', "12.5"},
      {"VAL('')", 'N', "0"},
      {"CHR(65)", 'C', "A"},
      {"CHR(321)", 'C', "A"},  // the low 8 bits
      {"L2BIN(16909060)", 'C', "\x04\x03\x02\x01"},
      {"I2BIN(16909060)", 'C', "\x04\x03"},
      {"DESCEND('A')", 'C', "\xBF"},
      {"IIF(FLAG, 'yes', 'no')", 'C', "yes"},
      {"IIF(FLAG, 'yes', 'no')", 'C', "no", 2},
      {"IIF(.F., 1, 2)", 'N', "2"},
      {"IF(.T., .F., .T.)", 'L', "F"},
      {"DTOS(IIF(.T., BORN, CTOD('')))", 'C', "19700115"},
      {"EMPTY('')", 'L', "T"},
      {"EMPTY('  ')", 'L', "T"},
      {"EMPTY(' a')", 'L', "F"},
      {"EMPTY(0)", 'L', "T"},
      {"EMPTY(AMOUNT)", 'L', "T", 4},
      {"EMPTY(.F.)", 'L', "T"},
  });
}

TEST_F(ExprEval, TransformPictures) {
  check_all({
      {"TRANSFORM(1234.5, '9,999.99')", 'C', "1,234.50"},
      {"TRANSFORM(-34.5, '@( 9999.99')", 'C', " (34.50)"},
      {"TRANSFORM(0, '@Z 999')", 'C', "   "},
      {"TRANSFORM('abc', '@! XXX')", 'C', "ABC"},
      {"TRANSFORM('ab', 'XXXX')", 'C', "abXX"},
      {"TRANSFORM(12, '')", 'C', ""},
      {"TRANSFORM('abc', '')", 'C', "abc"},
      {"TRANSFORM(-1234.5, '99,999.99')", 'C', "-1,234.50"},
      {"TRANSFORM(-234.5, '9,999.99')", 'C', " -234.50"},
      {"TRANSFORM(34.5, '9,999.99')", 'C', "   34.50"},
      {"TRANSFORM(5, '@C 99')", 'C', " 5CR"},
      {"TRANSFORM(-5, '@X 99')", 'C', " 5DR"},
      {"TRANSFORM(5, '@B 999')", 'C', "5"},
      {"TRANSFORM(5, '***')", 'C', "**5"},
      {"TRANSFORM(5, '$999')", 'C', "  $5"},
      {"TRANSFORM('123', '@N 9999.9')", 'C', " 123.0"},
      {"TRANSFORM('ab', '@R X-X')", 'C', "a-b"},
      {"TRANSFORM('abc', 'X-X')", 'C', "a-c"},
      {"TRANSFORM('ab', '!X')", 'C', "Ab"},
      {"TRANSFORM(.T., 'Y')", 'C', "Y"},
      {"TRANSFORM(.F., '@Y')", 'C', "N"},
      {"TRANSFORM(.T., 'L')", 'C', "T"},
      {"TRANSFORM(.F., '')", 'C', "F"},
  });
}

// Faults of the original that are mended: each case failed (or read or
// wrote outside its value) as the original was written.
TEST_F(ExprEval, MendedFaults) {
  check_all({
      // Values may hold NUL bytes: the case mapping covers the whole value.
      {"UPPER('ab' + CHR(0) + 'cd')", 'C', std::string("AB\0CD", 5)},
      {"LOWER('AB' + CHR(0) + 'CD')", 'C', std::string("ab\0cd", 5)},
      // A text argument ends at its length, not at a NUL somewhere behind it.
      {"STOD(LEFT('19700115', 4))", 'E', "7300"},
      {"DTOS(CTOD(LEFT('01/15/70', 5)))", 'C', "19000115"},
      {"'CD' $ LEFT('ABCD', 2)", 'L', "F"},
      {"AT('CD', LEFT('ABCD', 2))", 'N', "0"},
      {"RAT('CD', LEFT('ABCD', 3))", 'N', "0"},
      // DTOS writes its 8 characters, even on the last bytes of the workspace.
      {"LEN(SPACE(4088) + DTOS(CTOD('')))", 'N', "4096"},
      // STR beyond its conversion buffer: the number right-aligned in the width.
      {"LEN(STR(1.5, 200, 1))", 'N', "200"},
      {"RIGHT(STR(1.5, 200, 1), 4)", 'C', " 1.5"},
      {"STR(1.25, 6, -1)", 'C', "     1"},
      // Counts beyond 16 bits are held at the range's end.
      {"LEFT('ABC', 10 ^ 10)", 'C', "ABC"},
      {"SUBSTR('ABC', 0 - 10 ^ 10, 10 ^ 10)", 'C', "ABC"},
      {"SPACE(10 ^ 10)", 'E', "7000"},
      {"CHR(10 ^ 20)", 'C', "\xFF"},
      {"LEN(L2BIN(0 - 10 ^ 20))", 'N', "4"},
      {"TIMEODAY(1440 + 545)", 'C', " 9:05 am"},
      {"TIMEODAY(-1)", 'C', "11:59 pm"},
      {"TIMEODAY(3000000000)", 'C', " 8:00 am"},  // beyond 32 bits, still modulo 1440
      {"TIMEODAY(10 ^ 300)", 'C', "12:00 am"},
      {"TIMEODAY(0 - 10 ^ 300 - 1)", 'C', "12:00 am"},
      // Thousands separators never drop a sign or a digit.
      {"TRANSFORM(-1234.5, '9,999.99')", 'C', "*,***.**"},
      {"TRANSFORM(12345, '9,999')", 'C', "*,***"},
      // More decimals than the number conversion makes: the digits stay in
      // their places and the decimals beyond are zeros.
      {"TRANSFORM(1.5, '9.99999999999999999999')", 'C', "1.50000000000000000000"},
      {"TRANSFORM(-2.25, '9,999.9999999999999999')", 'C', "   -2.2500000000000000"},
      // "@!" alone raises the whole value.
      {"TRANSFORM('abc', '@!')", 'C', "ABC"},
      // An impossible date text in a date field is an empty date.
      {"EMPTY(BORN)", 'L', "T", 4},
      {"DTOS(BORN)", 'C', "        ", 4},
  });
}

TEST_F(ExprEval, WorkspaceAndCodeLimits) {
  check_all({
      {"LEN(SPACE(4095))", 'N', "4095"},
      {"SPACE(4096)", 'E', "7000"},  // no room for the NUL behind it
      {"SPACE(4095) + 'ab'", 'E', "7000"},
  });
  // 18 pending values compile, 19 do not.
  auto nested = [](int n) {
    std::string s;
    for (int i = 1; i < n; ++i) s += "1+(";
    s += "1";
    s += std::string(size_t(n - 1), ')');
    return s;
  };
  check({nested(18).c_str(), 'N', "18"});
  check({nested(19).c_str(), 'E', "7000"});
  // A 65th open parenthesis, a code past its limit, a text past its limit.
  check({(std::string(65, '(') + "1" + std::string(65, ')')).c_str(), 'E', "7000"});
  check({(std::string(64, '(') + "1" + std::string(64, ')')).c_str(), 'N', "1"});
  std::string sum = "1";
  for (int i = 0; i < 400; ++i) sum += "+1";
  check({sum.c_str(), 'E', "7000"});
  check({("'" + std::string(3959, 'x') + "'").c_str(), 'E', "7000"});
  // The text length is not taken in 16 bits: 65,536 characters more are
  // not an expression "1".
  check({("1" + std::string(65536, ' ')).c_str(), 'E', "7000"});
  check({("1" + std::string(3948, ' ')).c_str(), 'N', "1"});
  check({("1" + std::string(3949, ' ')).c_str(), 'E', "7000"});
}

TEST_F(ExprEval, ClockFunctionsReadTheFixedMoment) {
  exprtest::FixedClock clock;
  check_all({
      {"DTOS(DATE())", 'C', "19961231"},
      {"DATE() - CTOD('')", 'N', "2450449"},
      {"TIME()", 'C', "23:59:58"},
      {"DATE() > BORN", 'L', "T"},
  });
}

TEST_F(ExprEval, EvaluationCallsWithoutAreaOrText) {
  EXPECT_EQ(codes_of([] { EXPECT_EQ(VQ_EVALTEST(nullptr), 0); }), std::vector<int>{3150});
  VQ_CLOSEALL();
  EXPECT_EQ(codes_of([] {
              EXPECT_EQ(VQ_EVALSTRING("1"), nullptr);
              EXPECT_EQ(VQ_EVALNUMERIC("1"), 0.0);
              EXPECT_EQ(VQ_EVALLOGICAL(".T."), 0);
              EXPECT_EQ(VQ_EVALTEST("1"), 0);
            }),
            (std::vector<int>{3200, 3200, 3200, 3200}));
}

TEST_F(ExprEval, EvaltestAnswersTheResultKind) {
  EXPECT_EQ(VQ_EVALTEST("1 + 2"), 2);
  EXPECT_EQ(VQ_EVALTEST(".T."), 3);
  EXPECT_EQ(VQ_EVALTEST("'abc'"), 1);
  EXPECT_EQ(VQ_EVALTEST("DATE()"), 1);  // dates come as CCYYMMDD text
  EXPECT_EQ(codes_of([] { EXPECT_EQ(VQ_EVALTEST("1 +* 2"), 0); }), std::vector<int>{7400});
  // A failed evaluation leaves an empty text.
  const char* p = VQ_EVALSTRING("LEFT('A', -1)");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "");
  EXPECT_EQ(VQ_EVALNUMERIC("'12'"), 0.0);
  EXPECT_EQ(VQ_EVALLOGICAL("1"), 0);
}

}  // namespace
