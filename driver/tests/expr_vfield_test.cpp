// V fields and memo fields in expressions through the engine: each kind of
// V value (text inside the field and spilled, date, long, double inside the
// field and spilled, logical) and an M field, evaluated and used in filters.
#include <string>
#include <vector>

#include "expr_support.h"
#include "memo_support.h"
#include "zbe/records.h"
#include "zbe2016.h"

namespace {

using Records = std::vector<int32_t>;

class ExprVFields : public exprtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    auto bytes = dbftest::make_dbf(0xF5,
                                   {{"ID", 'C', 2},
                                    {"VT", 'V', 10},
                                    {"VD", 'V', 3},
                                    {"VL", 'V', 4},
                                    {"VW", 'V', 13},
                                    {"VS", 'V', 10},
                                    {"VB", 'V', 6},
                                    {"NOTES", 'M', 10}},
                                   {" 1", " 2"});
    dbftest::write_file(dir_.file("VF.FPT"), memotest::Fpt(64).bytes);
    ASSERT_GT(use(bytes, "VF"), 0);
    put(1, "abc", 2450449, 1234, 2.5, -7.25, 1, "first memo");  // 1996-12-31
    put(2, "a text longer than the field", 2451545, -5, 1e6, 1234567.125, 0, "second");  // 2000-01-01
    VQ_COMMIT();
    ASSERT_EQ(exprtest::codes(), std::vector<int>{});
  }

  static void put(uint32_t r, const char* text, int32_t day, int32_t n, double wide, double spilled, int16_t b,
                  const char* memo) {
    VQ_GO(r);
    VQ_REPLACE("VT", ZBE_VT_CHARACTER, text);
    VQ_REPLACE("VD", ZBE_VT_DATEJULIAN, &day);
    VQ_REPLACE("VL", ZBE_VT_INT32, &n);
    VQ_REPLACE("VW", ZBE_VT_DOUBLE, &wide);
    VQ_REPLACE("VS", ZBE_VT_DOUBLE, &spilled);
    VQ_REPLACE("VB", ZBE_VT_LOGICAL, &b);
    VQ_REPLACE("NOTES", ZBE_VT_MEMO, memo);
  }

  static Records walk() {
    Records r;
    VQ_GOTOP();
    for (int guard = 0; !VQ_EOF() && guard < 10; ++guard) {
      r.push_back(VQ_RECNO());
      VQ_SKIP(1);
    }
    return r;
  }
};

// Expected: 'C' text, 'N' number, 'L' "T" or "F".
struct Case {
  const char* expr;
  uint32_t record;
  char kind;
  std::string value;
};

TEST_F(ExprVFields, EachKindOfValueEvaluatesAsStored) {
  const Case cases[] = {
      {"VT", 1, 'C', "abc "},  // a short text fills the field's w-6 characters
      {"VT", 2, 'C', "a text longer than the field"},
      {"LEN(VT)", 2, 'N', "28"},
      {"'longer' $ VT", 2, 'L', "T"},
      {"VQ_VFGET(VT, 30)", 2, 'C', "a text longer than the field  "},
      {"VD", 1, 'C', "19961231"},
      {"DTOS(VD + 1)", 1, 'C', "19970101"},
      {"YEAR(VD)", 2, 'N', "2000"},
      {"VL", 1, 'N', "1234"},
      {"VL + 1", 2, 'N', "-4"},
      {"VW", 1, 'N', "2.5"},
      {"VW", 2, 'N', "1000000"},
      {"VS", 1, 'N', "-7.25"},
      {"VS * 2", 2, 'N', "2469134.25"},
      {"STR(VS, 10, 2)", 1, 'C', "     -7.25"},
      {"VB", 1, 'L', "T"},
      {"VB", 2, 'L', "F"},
      {"IIF(VB, 'y', 'n')", 1, 'C', "y"},
      // A memo field is its stored block reference.
      {"NOTES", 1, 'C', memotest::ref_text(9)},
      {"VAL(NOTES) > 0", 2, 'L', "T"},
      {"'memo' $ NOTES", 1, 'L', "F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expr) + " on record " + std::to_string(c.record));
    VQ_GO(c.record);
    exprtest::clear_codes();
    switch (c.kind) {
      case 'C':
        EXPECT_EQ(VQ_EVALTEST(c.expr), 1);
        EXPECT_EQ(std::string(VQ_EVALSTRING(c.expr)), c.value);
        break;
      case 'N':
        EXPECT_EQ(VQ_EVALTEST(c.expr), 2);
        EXPECT_DOUBLE_EQ(VQ_EVALNUMERIC(c.expr), std::stod(c.value));
        break;
      default:
        EXPECT_EQ(VQ_EVALTEST(c.expr), 3);
        EXPECT_EQ(VQ_EVALLOGICAL(c.expr), c.value == "T" ? -1 : 0);
        break;
    }
    EXPECT_EQ(exprtest::codes(), std::vector<int>{});
  }
}

TEST_F(ExprVFields, FiltersOverVFieldsAndMemos) {
  const std::pair<const char*, Records> cases[] = {
      {"VL > 0", {1}},
      {"VD > STOD('19970101')", {2}},
      {"'longer' $ VT", {2}},
      {"VL < 0 .AND. DTOS(VD) = '20000101'", {2}},
      {"VAL(NOTES) > 0", {1, 2}},
  };
  for (const auto& [filter, expected] : cases) {
    SCOPED_TRACE(filter);
    exprtest::clear_codes();
    VQ_SETFILTER(filter);
    EXPECT_EQ(walk(), expected);
    EXPECT_EQ(exprtest::codes(), std::vector<int>{});
    VQ_SETFILTER("");
  }
}

// A V text longer than the work buffer (or than 16 bits can count) is the
// text a read hands out: its first 1024 characters.
TEST_F(ExprVFields, LongVTextsAreTheirFirst1024Characters) {
  for (size_t n : {size_t(5000), size_t(40000)}) {
    SCOPED_TRACE(n);
    VQ_GO(1);
    VQ_REPLACE("VT", ZBE_VT_CHARACTER, std::string(n, 'x').c_str());
    exprtest::clear_codes();
    EXPECT_EQ(VQ_EVALNUMERIC("LEN(VT)"), 1024.0);
    EXPECT_EQ(VQ_EVALLOGICAL("RIGHT(VT, 2) = 'xx'"), -1);
    EXPECT_EQ(exprtest::codes(), std::vector<int>{});
  }
}

}  // namespace
