// Filters, LOCATE and field values in expressions through the engine's
// exports, on the peer tables (checked against a brute-force selection over
// what their expected.json says they hold) and on small tables of the test.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "expr_support.h"
#include "peer_fixtures.h"
#include "plat/platform.h"
#include "zbe/records.h"
#include "zbe2016.h"

namespace {

using exprtest::codes_of;
using exprtest::sample_record;
using Records = std::vector<int32_t>;

Records walk_down() {
  Records r;
  VQ_GOTOP();
  for (int guard = 0; !VQ_EOF() && guard < 100000; ++guard) {
    r.push_back(VQ_RECNO());
    VQ_SKIP(1);
  }
  return r;
}

Records walk_up() {
  Records r;
  VQ_GOBOTTOM();
  if (VQ_EOF()) return r;
  for (int guard = 0; guard < 100000; ++guard) {
    r.push_back(VQ_RECNO());
    VQ_SKIP(-1);
    if (VQ_BOF()) break;
  }
  return r;
}

Records locate_all(const char* cond, bool backward) {
  Records r;
  if (backward)
    VQ_GOBOTTOM();
  else
    VQ_GOTOP();
  for (int32_t found = VQ_LOCATE(cond, backward, 0); found != 0 && r.size() < 100000;
       found = VQ_LOCATE(cond, backward, 1))
    r.push_back(found);
  return r;
}

const peer::Field* first_field(const peer::Fixture& fx, const std::string& types) {
  for (const auto& f : fx.fields)
    if (types.find(f.type) != std::string::npos) return &f;
  return nullptr;
}

size_t field_index(const peer::Fixture& fx, const peer::Field* f) { return size_t(f - fx.fields.data()); }

double number_of(const std::string& s) { return s.empty() ? 0.0 : std::stod(s); }

// A stored date as expressions read it: every year 0001-9999 is a date, as
// the other programs that wrote the tables (and their index keys) have it.
std::string date_of(const std::string& s) { return s; }

std::string upper(std::string s) {
  for (char& c : s) c = char(plat::ansi_upper_char(static_cast<unsigned char>(c)));
  return s;
}

// The raw bytes of a field of a record, read from the table file itself.
std::string raw_field(const peer::Fixture& fx, int recno, const peer::Field& f) {
  std::string out(size_t(f.length), ' ');
  FILE* p = std::fopen(fx.table.c_str(), "rb");
  if (!p) return out;
  std::fseek(p, long(fx.headerLength) + long(recno - 1) * fx.recordLength + f.offset, SEEK_SET);
  size_t n = std::fread(out.data(), 1, out.size(), p);
  out.resize(n);
  std::fclose(p);
  return out;
}

struct Selection {
  std::string filter;
  std::function<bool(const peer::Record&)> keep;
};

// A handful of filters for each peer table, by the field types it has.
std::vector<Selection> selections(const peer::Fixture& fx) {
  std::vector<Selection> s;
  s.push_back({".NOT. DELETED()", [](const peer::Record& r) { return r.deleteByte != '*'; }});
  if (const peer::Field* f = first_field(fx, "NF")) {
    size_t i = field_index(fx, f);
    std::vector<double> v;
    for (const auto& r : fx.records) v.push_back(number_of(r.values[i]));
    std::sort(v.begin(), v.end());
    double lo = v.empty() ? 0 : v[v.size() / 4], hi = v.empty() ? 0 : v[(3 * v.size()) / 4];
    char text[128];
    std::snprintf(text, sizeof text, "%s > %.4f .AND. %s <= %.4f", f->name.c_str(), lo, f->name.c_str(), hi);
    s.push_back({text, [i, lo, hi](const peer::Record& r) {
                   double x = number_of(r.values[i]);
                   return x > lo && x <= hi;
                 }});
  }
  if (const peer::Field* f = first_field(fx, "D")) {
    size_t i = field_index(fx, f);
    s.push_back({f->name + " >= STOD('19800101') .AND. " + f->name + " < STOD('20210101')",
                 [i](const peer::Record& r) {
                   const std::string d = date_of(r.values[i]);
                   return !d.empty() && d >= "19800101" && d < "20210101";
                 }});
    s.push_back({"EMPTY(" + f->name + ")", [i](const peer::Record& r) { return date_of(r.values[i]).empty(); }});
  }
  if (const peer::Field* f = first_field(fx, "C")) {
    size_t i = field_index(fx, f);
    s.push_back({"'a' $ " + f->name, [i](const peer::Record& r) {
                   return r.values[i].find('a') != std::string::npos;
                 }});
    std::string prefix = fx.records.empty() ? "X" : upper(fx.records[0].values[i].substr(0, 1));
    if (prefix == " " || prefix.empty()) prefix = "A";
    s.push_back({"UPPER(" + f->name + ") = '" + prefix + "' .AND. .NOT. DELETED()",
                 [i, prefix](const peer::Record& r) {
                   return r.deleteByte != '*' && upper(r.values[i]).compare(0, prefix.size(), prefix) == 0;
                 }});
  }
  if (const peer::Field* f = first_field(fx, "L")) {
    size_t i = field_index(fx, f);
    s.push_back({f->name, [i](const peer::Record& r) {
                   const std::string& b = r.values[i];
                   return !b.empty() && std::string("TtYy").find(b[0]) != std::string::npos;
                 }});
  }
  return s;
}

class FilterTest : public exprtest::EngineTest {};

TEST_F(FilterTest, PeerTablesWalkExactlyTheSelectedRecords) {
  auto fixtures = peer::load_all();
  ASSERT_FALSE(fixtures.empty()) << "no peer fixtures under " << peer::root();
  int checked = 0;
  for (const auto& fx : fixtures) {
    SCOPED_TRACE(fx.name);
    ASSERT_GT(VQ_USE(fx.table.c_str(), "PEER", 1, 2), 0);
    for (const Selection& sel : selections(fx)) {
      SCOPED_TRACE(sel.filter);
      Records expected;
      for (const auto& r : fx.records)
        if (sel.keep(r)) expected.push_back(r.recno);
      Records reversed(expected.rbegin(), expected.rend());
      exprtest::clear_codes();
      VQ_SETFILTER(sel.filter.c_str());
      EXPECT_STREQ(VQ_DBFILTER(), sel.filter.c_str());
      EXPECT_EQ(walk_down(), expected);
      EXPECT_EQ(walk_up(), reversed);
      VQ_SETFILTER("");
      EXPECT_STREQ(VQ_DBFILTER(), "");
      EXPECT_EQ(locate_all(sel.filter.c_str(), false), expected);
      EXPECT_EQ(locate_all(sel.filter.c_str(), true), reversed);
      EXPECT_EQ(exprtest::codes(), std::vector<int>{});
      ++checked;
    }
    // SET DELETED joins the filter.
    VQ_SETDELETED(1);
    VQ_SETFILTER(".T.");
    Records live;
    for (const auto& r : fx.records)
      if (r.deleteByte != '*') live.push_back(r.recno);
    EXPECT_EQ(walk_down(), live);
    VQ_SETDELETED(0);
    VQ_SETFILTER("");
    VQ_CLOSE();
  }
  EXPECT_GT(checked, 40);
}

// Every field of every record evaluates to what the table stores: text as
// stored, numbers, dates as CCYYMMDD (blank when empty), logicals, and a memo
// field as its stored block reference.
TEST_F(FilterTest, PeerFieldsEvaluateToTheirStoredValues) {
  auto fixtures = peer::load_all();
  ASSERT_FALSE(fixtures.empty());
  for (const auto& fx : fixtures) {
    SCOPED_TRACE(fx.name);
    ASSERT_GT(VQ_USE(fx.table.c_str(), "PEER", 1, 2), 0);
    for (const auto& r : fx.records) {
      VQ_GO(uint32_t(r.recno));
      for (size_t i = 0; i < fx.fields.size(); ++i) {
        const peer::Field& f = fx.fields[i];
        const char* name = f.name.c_str();
        SCOPED_TRACE(f.name + " of record " + std::to_string(r.recno));
        switch (f.type) {
          case 'C':
            EXPECT_EQ(VQ_EVALTEST(name), 1);
            EXPECT_EQ(std::string(VQ_EVALSTRING(name)), r.values[i]);
            EXPECT_EQ(std::string(VQ_EVALSTRING(("PEER->" + f.name).c_str())), r.values[i]);
            break;
          case 'N':
          case 'F':
            EXPECT_EQ(VQ_EVALTEST(name), 2);
            EXPECT_DOUBLE_EQ(VQ_EVALNUMERIC(name), number_of(r.values[i]));
            break;
          case 'D': {
            const std::string d = date_of(r.values[i]);
            EXPECT_EQ(std::string(VQ_EVALSTRING(name)), d.empty() ? std::string(8, ' ') : d);
            EXPECT_EQ(VQ_EVALLOGICAL(("EMPTY(" + f.name + ")").c_str()), d.empty() ? -1 : 0);
            break;
          }
          case 'L': {
            bool t = !r.values[i].empty() && std::string("TtYy").find(r.values[i][0]) != std::string::npos;
            EXPECT_EQ(VQ_EVALLOGICAL(name), t ? -1 : 0);
            break;
          }
          case 'M':
            EXPECT_EQ(VQ_EVALTEST(name), 1);
            EXPECT_EQ(std::string(VQ_EVALSTRING(name)), raw_field(fx, r.recno, f));
            break;
          default:
            break;
        }
      }
      EXPECT_EQ(VQ_EVALLOGICAL("DELETED()"), r.deleteByte == '*' ? -1 : 0);
      EXPECT_EQ(VQ_EVALNUMERIC("RECNO()"), double(r.recno));
    }
    EXPECT_EQ(exprtest::codes(), std::vector<int>{});
    VQ_CLOSE();
  }
}

class SmallTable : public exprtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::vector<std::string> recs;
    const char* names[] = {"Ana", "ka", "Bruno", "kate", "Zed", "KARL"};
    const char* amounts[] = {"100", "600000", "500001", "12", "700000", "500000"};
    for (int i = 0; i < 6; ++i) recs.push_back(sample_record(i == 2 ? '*' : ' ', names[i], amounts[i], "19700101", 'T', ""));
    ASSERT_GT(use(exprtest::sample_table(recs)), 0);
  }
};

TEST_F(SmallTable, AFilterWalksItsRecordsBothWays) {
  VQ_SETFILTER("AMOUNT > 500000");
  EXPECT_EQ(walk_down(), (Records{2, 3, 5}));
  EXPECT_EQ(walk_up(), (Records{5, 3, 2}));
  VQ_SETDELETED(1);
  EXPECT_EQ(walk_down(), (Records{2, 5}));
  VQ_SETDELETED(0);
  VQ_SETFILTER("UPPER(NAME) = 'KA'");
  EXPECT_EQ(walk_down(), (Records{2, 4, 6}));
  VQ_SETFILTER("NAME = 'nobody'");
  VQ_GOTOP();
  EXPECT_EQ(VQ_EOF(), -1);
  EXPECT_EQ(VQ_BOF(), -1) << "a filter that no record passes: phantom record with BOF";
  EXPECT_EQ(VQ_RECNO(), 7);
}

TEST_F(SmallTable, ARefusedFilterLeavesThePreviousOneInForce) {
  VQ_SETFILTER("AMOUNT > 500000");
  EXPECT_EQ(codes_of([] { VQ_SETFILTER("AMOUNT + 1"); }), (std::vector<int>{7800}));
  EXPECT_STREQ(VQ_DBFILTER(), "AMOUNT > 500000");
  EXPECT_EQ(walk_down(), (Records{2, 3, 5}));
  EXPECT_EQ(codes_of([] { VQ_SETFILTER("AMOUNT >"); }), (std::vector<int>{7400, 6800}));
  EXPECT_EQ(walk_down(), (Records{2, 3, 5}));
  EXPECT_EQ(codes_of([] { VQ_SETFILTER(nullptr); }), (std::vector<int>{3150}));
  EXPECT_STREQ(VQ_DBFILTER(), "AMOUNT > 500000");
  VQ_SETFILTER("");
  EXPECT_STREQ(VQ_DBFILTER(), "");
  EXPECT_EQ(walk_down(), (Records{1, 2, 3, 4, 5, 6}));
}

TEST_F(SmallTable, TheFilterTextIsCutToTheResultBuffer) {
  std::string filter = "NAME = '" + std::string(1500, 'x') + "' .OR. .T.";
  VQ_SETFILTER(filter.c_str());
  EXPECT_EQ(exprtest::codes(), std::vector<int>{});
  const char* text = VQ_DBFILTER();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), filter.substr(0, RESULTBUFFER_SIZE - 1));
  EXPECT_EQ(walk_down().size(), 6u);
}

TEST_F(SmallTable, LocateForwardBackwardAndOn) {
  VQ_GOTOP();
  EXPECT_EQ(VQ_LOCATE("AMOUNT > 500000", 0, 0), 2);
  EXPECT_EQ(VQ_RECNO(), 2);
  // A new search from a record that already satisfies the condition finds it.
  EXPECT_EQ(VQ_LOCATE("AMOUNT > 500000", 0, 0), 2);
  EXPECT_EQ(VQ_LOCATE("AMOUNT > 500000", 0, 1), 3);
  EXPECT_EQ(VQ_LOCATE("AMOUNT > 500000", 0, 1), 5);
  // From the last match on: nothing, and the area stays where it started.
  EXPECT_EQ(VQ_LOCATE("AMOUNT > 500000", 0, 1), 0);
  EXPECT_EQ(VQ_RECNO(), 5);
  EXPECT_EQ(VQ_EOF(), 0);
  EXPECT_EQ(VQ_BOF(), 0);
  EXPECT_EQ(VQ_LOCATE("AMOUNT > 500000", 1, 1), 3);
  EXPECT_EQ(VQ_LOCATE("AMOUNT > 500000", 1, 1), 2);
  EXPECT_EQ(VQ_LOCATE("AMOUNT > 500000", 1, 1), 0);
  EXPECT_EQ(VQ_RECNO(), 2);
  EXPECT_EQ(VQ_BOF(), 0) << "a search that ran off the start leaves no BOF behind";
  // Continue without a stored condition.
  VQ_LOCATE("", 0, 0);
  EXPECT_EQ(codes_of([] { EXPECT_EQ(VQ_LOCATE("x", 0, 1), 0); }), std::vector<int>{3300});
  EXPECT_EQ(VQ_RECNO(), 2) << "nothing moved";
  EXPECT_EQ(codes_of([] { EXPECT_EQ(VQ_LOCATE("AMOUNT", 0, 0), 0); }), std::vector<int>{7800});
  EXPECT_EQ(codes_of([] { EXPECT_EQ(VQ_LOCATE(nullptr, 0, 0), 0); }), std::vector<int>{3150});
}

// A BOF left by an earlier move is not the end of a new search: the record
// the search starts on is tested.
TEST_F(SmallTable, LocateIgnoresABofLeftByAnEarlierMove) {
  VQ_GOTOP();
  VQ_SKIP(-1);
  ASSERT_EQ(VQ_BOF(), -1);
  EXPECT_EQ(VQ_LOCATE("NAME = 'Ana'", 0, 0), 1);
  VQ_SKIP(-1);
  EXPECT_EQ(VQ_LOCATE("AMOUNT > 500000", 0, 0), 2);
  // From the phantom record a new search finds nothing and stays there.
  VQ_GO(7);
  EXPECT_EQ(VQ_LOCATE("AMOUNT > 0", 0, 0), 0);
  EXPECT_EQ(VQ_EOF(), -1);
  EXPECT_EQ(VQ_RECNO(), 7);
}

TEST_F(SmallTable, LocateSkipsRecordsTheFilterHides) {
  VQ_SETFILTER("UPPER(NAME) = 'KA'");
  VQ_GOTOP();
  EXPECT_EQ(VQ_LOCATE("AMOUNT < 600000", 0, 0), 4);
  EXPECT_EQ(VQ_LOCATE("AMOUNT < 600000", 0, 1), 6);
  EXPECT_EQ(VQ_LOCATE("AMOUNT < 600000", 0, 1), 0);
  EXPECT_EQ(VQ_RECNO(), 6);
}

TEST_F(SmallTable, SwitchingDeletedWritesNothing) {
  exprtest::FixedClock clock;  // a header written at close would carry this day
  std::string path = dir_.file("T.DBF");
  VQ_CLOSEALL();
  auto before = dbftest::read_file(path);
  ASSERT_GT(VQ_USE(path.c_str(), "T", 2, 2), 0);
  VQ_SETDELETED(1);
  VQ_SETDELETED(0);
  VQ_SETDELETED(1);
  VQ_CLOSEALL();
  EXPECT_EQ(dbftest::read_file(path), before) << "the header is not rewritten by a setting";
  ASSERT_GT(VQ_USE(path.c_str(), "T", 2, 2), 0);
  EXPECT_EQ(walk_down(), (Records{1, 2, 4, 5, 6}));
}

// A filter that names a field of another area: the field reads as that
// area's record holds it whether or not its record buffer must be read again
// (a field wider than the engine's text included), and once the area is
// closed, or holds another table, the evaluation fails.
TEST_F(SmallTable, FieldsOfOtherAreas) {
  auto other = dbftest::make_dbf(0x03, {{"NAME", 'C', 2000}, {"N", 'N', 3}},
                                 {" " + std::string(1100, 'q') + std::string(900, 'r') + "  7",
                                  " " + std::string(2000, 's') + "  8"});
  const int16_t b = use(other, "B");
  ASSERT_GT(b, 0);
  VQ_SELECT(1);
  // B's buffer is valid: read straight from its record.
  EXPECT_EQ(VQ_EVALNUMERIC("LEN(B->NAME)"), 2000.0);
  EXPECT_EQ(VQ_EVALLOGICAL("SUBSTR(B->NAME, 1101, 3) = 'rrr'"), -1);
  EXPECT_EQ(VQ_EVALNUMERIC("B->N"), 7.0);
  // After a skip B's record is read again at its next use: the same value,
  // all 2000 characters of it.
  auto stale = [b] {
    VQ_SELECT(b);
    VQ_SKIP(1);
    VQ_SKIP(-1);
    VQ_SELECT(1);
  };
  stale();
  EXPECT_EQ(VQ_EVALNUMERIC("LEN(B->NAME)"), 2000.0);
  stale();
  EXPECT_EQ(VQ_EVALLOGICAL("RIGHT(B->NAME, 3) = 'rrr'"), -1);
  stale();
  EXPECT_EQ(VQ_EVALLOGICAL("SUBSTR(B->NAME, 1024, 3) = 'qqq'"), -1);
  stale();
  EXPECT_EQ(VQ_EVALLOGICAL("LEFT(B->NAME, 1023) = REPLICATE('q', 1023)"), 0);  // no REPLICATE: 6400
  EXPECT_EQ(exprtest::codes(), std::vector<int>{6400});
  exprtest::clear_codes();
  stale();
  EXPECT_EQ(VQ_EVALLOGICAL("LEFT(B->NAME, 3) + SUBSTR(B->NAME, 1021, 3) = 'qqqqqq'"), -1);
  stale();
  EXPECT_EQ(VQ_EVALNUMERIC("B->N"), 7.0);
  EXPECT_EQ(exprtest::codes(), std::vector<int>{});

  VQ_SETFILTER("B->N = 7 .AND. AMOUNT > 500000");
  EXPECT_EQ(walk_down(), (Records{2, 3, 5}));
  VQ_SELECT(b);
  VQ_CLOSE();
  VQ_SELECT(1);
  auto shown = codes_of([] { VQ_GOTOP(); });
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 6300), long(shown.size())) << "each record's test fails";
  EXPECT_EQ(VQ_EOF(), -1) << "no record passes a filter that cannot be evaluated";
  // Another table in B's area, without the field the filter named.
  ASSERT_EQ(use(dbftest::make_dbf(0x03, {{"NAME", 'C', 3}}, {" abc"}), "B"), b);
  VQ_SELECT(1);
  shown = codes_of([] { VQ_GOTOP(); });
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 3200), long(shown.size()));
}

}  // namespace
