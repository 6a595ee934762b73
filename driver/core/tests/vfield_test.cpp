// V fields through the field value methods: markers, packed dates, texts
// that spill into the memo file, the widths without a marker.
#include <cstring>
#include <string>

#include "memo.h"
#include "memo_support.h"
#include "plat/platform.h"
#include "table_fixture.h"
#include "vfield.h"
#include "zbe/cipher.h"
#include "zbe/errors.h"

using dbftest::FieldDef;

namespace {

// Fields: V10 (offset 1), V3 (11), V4 (14), V2 (18), V13 (20), V6 (33).
enum { V10 = 1, V3, V4, V2, V13, V6 };

class VField : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    auto bytes = dbftest::make_dbf(0xF5,
                                   {{"V10", 'V', 10}, {"V3", 'V', 3}, {"V4", 'V', 4}, {"V2", 'V', 2},
                                    {"V13", 'V', 13}, {"V6", 'V', 6}},
                                   {" ", " "});
    dbftest::write_file(dir_.file("V.FPT"), memotest::Fpt(64).bytes);
    wa_ = open(bytes, "V");
    ASSERT_TRUE(wa_);
    ASSERT_EQ(DBFGOTOP(wa_), 1);
  }
  std::string raw(uint16_t n) {
    const DBFFIELD& f = wa_->dbf->fields[n - 1];
    return std::string(reinterpret_cast<const char*>(wa_->dbf->currentImage) + f.offset, f.length);
  }
  int put(uint16_t n, _VALUE_ v) { return DBFPUTVALUE(wa_, n, &v); }
  int put_text(uint16_t n, const std::string& s) {
    _VALUE_ v{};
    v.type = VT_CHARACTER;
    v.value.text = const_cast<char*>(s.c_str());
    return put(n, v);
  }
  int put_long(uint16_t n, int32_t x) {
    _VALUE_ v{};
    v.type = VT_INT32;
    v.value.i32 = x;
    return put(n, v);
  }
  int put_double(uint16_t n, double x) {
    _VALUE_ v{};
    v.type = VT_DOUBLE;
    v.value.d = x;
    return put(n, v);
  }
  int put_day(uint16_t n, int32_t day) {
    _VALUE_ v{};
    v.type = VT_DATEJULIAN;
    v.value.i32 = day;
    return put(n, v);
  }
  std::string text(uint16_t n, uint16_t capacity = 0) {
    char buf[RESULTBUFFER_SIZE + 8];
    std::memset(buf, '#', sizeof buf);
    buf[sizeof buf - 1] = 0;
    _VALUE_ v{};
    v.type = VT_CHARACTER;
    v.length = capacity;
    v.value.text = buf;
    EXPECT_EQ(DBFGETVALUE(wa_, n, &v), 1);
    return buf;
  }
  _VALUE_ get(uint16_t n, uint16_t type) {
    _VALUE_ v{};
    v.type = type;
    EXPECT_EQ(DBFGETVALUE(wa_, n, &v), 1);
    return v;
  }
  _WORKAREA_* wa_ = nullptr;
};

// 1234 into width 10: bytes 0-3 and marker 0xFA02; it describes itself as
// numeric of length 10 and no decimals.
TEST_F(VField, LongsAndTheirMarker) {
  ASSERT_EQ(put_long(V10, 1234), 1);
  EXPECT_EQ(raw(V10).substr(0, 4), memotest::ref_binary(1234));
  EXPECT_EQ(raw(V10).substr(8), std::string("\x02\xFA", 2));
  _VALUE_ d = get(V10, VT_DESCRIBE);
  EXPECT_EQ(d.type, VT_NUMERIC);
  EXPECT_EQ(d.length, 10);
  EXPECT_EQ(d.decimals, 0);
  EXPECT_EQ(get(V10, VT_INT32).value.i32, 1234);
  EXPECT_EQ(get(V10, VT_DOUBLE).value.d, 1234.0);
  EXPECT_EQ(text(V10), "      1234");
  EXPECT_EQ(wa_->dbf->changed, 1);
}

TEST_F(VField, TextsInTheFieldAndSpilled) {
  struct Case {
    std::string in;
    uint16_t marker;
    std::string head;  // the field's first 8 bytes
  } cases[] = {
      {"ABCDEF", 6, "ABCDEF  "},
      {"AB", 4, "AB      "},
      {"ABCDEFGH", 8, "ABCDEFGH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    ASSERT_EQ(put_text(V10, c.in), 1);
    EXPECT_EQ(raw(V10).substr(0, 8), c.head);
    EXPECT_EQ(uint8_t(raw(V10)[8]) | uint8_t(raw(V10)[9]) << 8, c.marker);
    EXPECT_EQ(text(V10), c.head.substr(0, c.marker));
  }
  // 20 characters: 4 in the field, 16 in a new raw memo block, marker 20.
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  ASSERT_EQ(put_text(V10, twenty), 1);
  EXPECT_EQ(raw(V10).substr(0, 4), "ABCD");
  EXPECT_EQ(raw(V10).substr(4, 4), memotest::ref_binary(8));
  EXPECT_EQ(uint8_t(raw(V10)[8]), 20);
  EXPECT_EQ(text(V10), twenty);
  _VALUE_ d = get(V10, VT_DESCRIBE);
  EXPECT_EQ(d.type, VT_CHARACTER);
  EXPECT_EQ(d.length, 20);
  // While a key is built only the part in the field counts.
  wa_->vfieldReaderLimit = 1;
  EXPECT_EQ(text(V10), "ABCD");
  wa_->vfieldReaderLimit = 0;
}

// A spilled text longer than 1024 reads as its first 1024 characters, and
// never more than the value's buffer holds; 64001 characters are refused.
TEST_F(VField, TextLimits) {
  std::string big;
  for (int i = 0; i < 3000; ++i) big += char('a' + i % 26);
  ASSERT_EQ(put_text(V10, big), 1);
  EXPECT_EQ(text(V10), big.substr(0, 1024));
  const std::string small = text(V10, 100);
  EXPECT_EQ(small, big.substr(0, 99));
  EXPECT_EQ(text(V10, 3).size(), 2u);
  ASSERT_EQ(put_text(V10, std::string(64000, 'm')), 1);
  fake::clear_reports();
  const std::string before = raw(V10);
  EXPECT_EQ(put_text(V10, std::string(64001, 'n')), 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_RECORD_NUMBER});
  EXPECT_EQ(raw(V10), before);
}

// A spill rewritten with a text that fits stays in its blocks.
TEST_F(VField, SpillsAreReusedWhenTheyFit) {
  ASSERT_EQ(put_text(V10, std::string(200, 'a')), 1);
  const std::string ref = raw(V10).substr(4, 4);
  ASSERT_EQ(put_text(V10, std::string(150, 'b')), 1);
  EXPECT_EQ(raw(V10).substr(4, 4), ref);
  EXPECT_EQ(text(V10), std::string(150, 'b'));
  ASSERT_EQ(put_text(V10, std::string(400, 'c')), 1);
  EXPECT_NE(raw(V10).substr(4, 4), ref);
  EXPECT_EQ(text(V10), std::string(400, 'c'));
}

TEST_F(VField, PackedDates) {
  unsigned char b[3];
  VDATEPACK(b, 1996, 12, 31);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 3), "\x0F\x99\x9F");
  uint16_t y, m, d;
  VDATEUNPACK(b, &y, &m, &d);
  EXPECT_EQ(y, 1996);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(d, 31);
  const int32_t day = 2450449;  // 1996-12-31
  for (uint16_t n : {V10, V3}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(put_day(n, day), 1);
    EXPECT_EQ(raw(n).substr(0, 3), "\x0F\x99\x9F");
    EXPECT_EQ(get(n, VT_DESCRIBE).type, VT_DATEJULIAN);
    EXPECT_EQ(get(n, VT_DATEJULIAN).value.i32, day);
    EXPECT_EQ(text(n), "19961231");
    char shown[32] = {0};
    _VALUE_ v{};
    v.type = VT_DATETEXT;
    v.value.text = shown;
    DBFGETVALUE(wa_, n, &v);
    EXPECT_STREQ(shown, "12/31/96");
    // An empty date stores zero bytes with the date marker and reads empty.
    ASSERT_EQ(put_day(n, 0), 1);
    EXPECT_EQ(raw(n).substr(0, 3), std::string(3, '\0'));
    EXPECT_EQ(get(n, VT_DESCRIBE).type, VT_DATEJULIAN);
    EXPECT_EQ(get(n, VT_DATEJULIAN).value.i32, 0);
    EXPECT_EQ(text(n), "        ");
  }
  // A blank width-3 field (a new record) reads as an empty date.
  DBFGO(wa_, 2);
  EXPECT_EQ(get(V3, VT_DATEJULIAN).value.i32, 0);
}

// Widths 3 and 4 hold no marker: 3 takes only dates, 4 only numbers that fit
// a long; widths 1, 2 and 5 read as empty and take nothing.
TEST_F(VField, WidthsWithoutAMarker) {
  DBFGO(wa_, 2);
  // A blank width-4 field reads as 0 and leaves four zero bytes.
  EXPECT_EQ(get(V4, VT_INT32).value.i32, 0);
  EXPECT_EQ(raw(V4), std::string(4, '\0'));
  ASSERT_EQ(put_double(V4, 99.9), 1);
  EXPECT_EQ(get(V4, VT_INT32).value.i32, 99);
  get(V2, VT_DESCRIBE);  // a blank width-2 field is made empty when first examined
  struct Refused {
    uint16_t field;
    uint16_t type;
  } refused[] = {{V3, VT_INT32}, {V3, VT_CHARACTER}, {V3, VT_LOGICAL}, {V4, VT_CHARACTER},
                 {V4, VT_DATEJULIAN}, {V4, VT_LOGICAL}, {V2, VT_INT32}, {V2, VT_CHARACTER}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.field * 10000 + r.type);
    const std::string image(reinterpret_cast<const char*>(wa_->dbf->currentImage), wa_->dbf->recordLength);
    fake::clear_reports();
    _VALUE_ v{};
    v.type = r.type;
    v.value.text = const_cast<char*>("text");
    if (r.type == VT_INT32 || r.type == VT_DATEJULIAN) v.value.i32 = 2450449;
    EXPECT_EQ(put(r.field, v), 0);
    EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_RECORD_NUMBER});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wa_->dbf->currentImage), wa_->dbf->recordLength), image);
  }
  EXPECT_EQ(put_double(V4, 3e10), 0);
  EXPECT_EQ(get(V2, VT_DESCRIBE).length, 0);
  EXPECT_EQ(text(V2), "");
}

TEST_F(VField, DoublesInTheFieldAndSpilled) {
  ASSERT_EQ(put_double(V13, 12.5), 1);
  EXPECT_EQ(uint8_t(raw(V13)[0]), 4);  // 3 significant digits + 1
  EXPECT_EQ(uint8_t(raw(V13)[1]), 1);  // 1 decimal
  EXPECT_EQ(get(V13, VT_DOUBLE).value.d, 12.5);
  _VALUE_ d = get(V13, VT_DESCRIBE);
  EXPECT_EQ(d.type, VT_NUMERIC);
  EXPECT_EQ(d.decimals, 2);
  ASSERT_EQ(put_double(V10, -0.001), 1);
  EXPECT_EQ(get(V10, VT_DOUBLE).value.d, -0.001);
  ASSERT_EQ(put_double(V6, 1234.0), 1);
  EXPECT_EQ(get(V6, VT_DOUBLE).value.d, 1234.0);
  // The spilled double is binary and stored as it is, password or not.
  const std::string ref = raw(V10).substr(4, 4);
  wa_->passwordSet = 1;
  ASSERT_EQ(put_double(V10, 7.25), 1);
  EXPECT_EQ(raw(V10).substr(4, 4), ref);  // the 11 bytes fit their block
  wa_->dbf->currentImage[0] = 'E';
  EXPECT_EQ(get(V10, VT_DOUBLE).value.d, 7.25);
  wa_->passwordSet = 0;
  wa_->dbf->currentImage[0] = ' ';
}

TEST_F(VField, LogicalsAndUnknownMarkers) {
  _VALUE_ v{};
  v.type = VT_LOGICAL;
  v.value.i16 = 1;
  ASSERT_EQ(put(V10, v), 1);
  EXPECT_EQ(get(V10, VT_DESCRIBE).type, VT_LOGICAL);
  EXPECT_EQ(get(V10, VT_LOGICAL).value.i16, 1);
  // A marker that names no type reads as an empty text.
  unsigned char* p = wa_->dbf->currentImage + wa_->dbf->fields[V10 - 1].offset;
  p[8] = 0x10;
  p[9] = 0xFB;
  EXPECT_EQ(text(V10), "");
  _VALUE_ d = get(V10, VT_DESCRIBE);
  EXPECT_EQ(d.type, VT_CHARACTER);
  EXPECT_EQ(d.length, 0);
}

// One form for spills: a text spilled before the table was enciphered and
// one spilled after read back the same, also after deciphering.
TEST_F(VField, SpillsFollowTheTableCipher) {
  const std::string before = "spilled before the cipher";
  const std::string after = "spilled after the cipher!";
  ASSERT_EQ(put_text(V10, before), 1);
  ASSERT_EQ(DBFFLUSH(wa_), 1);
  ASSERT_EQ(DBFSETPASSWORD(wa_, "secret"), 1);
  ASSERT_EQ(DBFENCRYPTDBF(wa_), 1);
  DBFGO(wa_, 1);
  EXPECT_EQ(wa_->dbf->currentImage[0], 'E');
  EXPECT_EQ(text(V10), before);
  DBFGO(wa_, 2);
  ASSERT_EQ(put_text(V10, after), 1);
  ASSERT_EQ(DBFFLUSH(wa_), 1);
  DBFGO(wa_, 1);
  DBFGO(wa_, 2);
  EXPECT_EQ(text(V10), after);
  ASSERT_EQ(DBFDECRYPTDBF(wa_), 1);
  for (uint32_t r : {1u, 2u}) {
    DBFGO(wa_, r);
    EXPECT_EQ(wa_->dbf->currentImage[0], ' ');
    EXPECT_EQ(text(V10), r == 1 ? before : after);
  }
}

}  // namespace
