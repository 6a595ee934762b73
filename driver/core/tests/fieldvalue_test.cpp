// Field values by value type, the field name method and table information.
#include <cstring>
#include <functional>
#include <string>

#include "table_fixture.h"
#include "zbe/errors.h"

using dbftest::FieldDef;

namespace {

// Field offsets: NAME 1, AMOUNT 11, BORN 19, OK 27, RATE 28, NOTES 38, CODE 48.
const std::vector<FieldDef> kFields = {{"NAME", 'C', 10},  {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8},
                                       {"OK", 'L', 1},     {"RATE", 'F', 10, 3},  {"NOTES", 'M', 10},
                                       {"CODE", 'C', 4}};
// Field numbers as the methods take them, starting at 1. Number 0 stands for the whole record, and
// fields[] in the table starts at 0.
enum { NAME = 1, AMOUNT, BORN, OK, RATE, NOTES, CODE };

// Two records of 1 + 10 + 8 + 8 + 1 + 10 + 10 + 4 = 52 bytes. The second is the contrast to the
// first: deleted, negative numbers, a blank date and 'N'.
std::vector<unsigned char> people() {
  const std::string memo(10, ' ');
  return dbftest::make_dbf(
      0x03, kFields,
      {std::string(" ") + "Alice     " + "   12.50" + "19961231" + "y" + "     3.250" + memo + "ABCD",
       std::string("*") + "Bob       " + "   -1.00" + "        " + "N" + "    -0.500" + memo + "WXYZ"});
}

// All members but the type start as zero, so what a test finds in them afterwards was put there by
// the test or by the driver.
_VALUE_ value(uint16_t type) {
  _VALUE_ v{};
  v.type = type;
  return v;
}

// Each test starts on record 1 of the people table in area 1. Further tables must therefore use
// area 2 or higher.
class FieldValue : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    wa_ = open(people(), "PEOPLE");
    ASSERT_TRUE(wa_);
    // Opening loads no record; without this move the field values would have nothing to read from.
    ASSERT_EQ(DBFGOTOP(wa_), 1);
  }
  // Reads a field as text into a buffer filled with x. If the method writes nothing, the x's come
  // back, and the zero in the last byte still ends the string.
  std::string text(uint16_t field, uint16_t type = VT_CHARACTER) {
    char buf[RESULTBUFFER_SIZE];
    std::memset(buf, 'x', sizeof buf);
    buf[sizeof buf - 1] = 0;
    _VALUE_ v = value(type);
    v.value.text = buf;
    EXPECT_EQ(DBFGETVALUE(wa_, field, &v), 1);
    return buf;
  }
  // The field's bytes in the current image.
  std::string raw(uint16_t field) {
    const DBFFIELD& f = wa_->dbf->fields[field - 1];
    return std::string(reinterpret_cast<const char*>(wa_->dbf->currentImage) + f.offset, f.length);
  }
  _WORKAREA_* wa_ = nullptr;
};

// The position is the field's offset plus one, because it counts from 1 and includes the delete
// byte: NAME has offset 1 and position 2, AMOUNT 11 and 12. N and F fields share the type code 10.
TEST_F(FieldValue, DescribeGivesNaturalTypeLengthDecimalsAndPosition) {
  struct Case {
    uint16_t field;
    uint16_t type, length, decimals, position;
  } cases[] = {{NAME, 1024, 10, 0, 2},  {AMOUNT, 10, 8, 2, 12}, {BORN, 32, 8, 0, 20}, {OK, 128, 1, 0, 28},
               {RATE, 10, 10, 3, 29},   {NOTES, 3072, 10, 0, 39}, {CODE, 1024, 4, 0, 49}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    _VALUE_ v = value(VT_DESCRIBE);
    // A value other than zero, to show that the description resets the size.
    v.size = 99;
    EXPECT_EQ(DBFGETVALUE(wa_, c.field, &v), 1);
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.length, c.length);
    EXPECT_EQ(v.decimals, c.decimals);
    EXPECT_EQ(v.position, c.position);
    EXPECT_EQ(v.size, 0u);
  }
  _VALUE_ v = value(VT_DESCRIBE);
  EXPECT_EQ(DBFGETVALUE(wa_, 8, &v), 0);  // beyond the field count, nothing reported
  EXPECT_TRUE(fake::codes().empty());
}

TEST_F(FieldValue, NumbersDatesAndLogicals) {
  _VALUE_ v = value(VT_DOUBLE);
  // Starts from a wrong number, so 12.5 must really have been written.
  v.value.d = 42;
  DBFGETVALUE(wa_, AMOUNT, &v);
  EXPECT_DOUBLE_EQ(v.value.d, 12.5);
  v = value(VT_INT32);
  DBFGETVALUE(wa_, AMOUNT, &v);
  // The whole-number types drop the decimals here: 12.50 reads as 12 and 3.250 as 3.
  EXPECT_EQ(v.value.i32, 12);
  v = value(VT_INT16);
  DBFGETVALUE(wa_, RATE, &v);
  EXPECT_EQ(v.value.i16, 3);
  v = value(VT_DATEJULIAN);
  DBFGETVALUE(wa_, BORN, &v);
  EXPECT_EQ(v.value.i32, 2450449);
  EXPECT_EQ(text(BORN, VT_DATETEXT), "12/31/96");
  v = value(VT_LOGICAL);
  DBFGETVALUE(wa_, OK, &v);
  EXPECT_EQ(v.value.i16, 1);  // 'y'

  // On to the second record, with -0.500, a blank date and 'N'.
  DBFSKIP(wa_, 1);
  v = value(VT_DOUBLE);
  DBFGETVALUE(wa_, RATE, &v);
  EXPECT_DOUBLE_EQ(v.value.d, -0.5);
  // 'N' leaves the logical value as the caller passed it.
  for (int16_t preset : {0, 7}) {
    v = value(VT_LOGICAL);
    v.value.i16 = preset;
    DBFGETVALUE(wa_, OK, &v);
    EXPECT_EQ(v.value.i16, preset);
  }
  // A blank date leaves the day number alone and shows the bare picture.
  v = value(VT_DATEJULIAN);
  v.value.i32 = 5;
  DBFGETVALUE(wa_, BORN, &v);
  EXPECT_EQ(v.value.i32, 5);
  std::strcpy(fake::task_row()->datePicture, "DD.MM.YY");
  EXPECT_EQ(text(BORN, VT_DATETEXT), "  .  .  ");
  // Date codes on a field that is not a date change nothing.
  EXPECT_EQ(text(NAME, VT_DATETEXT), std::string(RESULTBUFFER_SIZE - 1, 'x'));
  EXPECT_TRUE(fake::codes().empty());
}

TEST_F(FieldValue, TextIsTheFieldUntrimmedAndCappedAt1023) {
  EXPECT_EQ(text(NAME), "Alice     ");
  EXPECT_EQ(text(AMOUNT), "   12.50");

  auto bytes = dbftest::make_dbf(0x03, {{"LONG", 'C', 2000}}, {" " + std::string(1500, 'a') + std::string(500, 'b')});
  _WORKAREA_* wa = open(bytes, "LONGT", false, false, 2);
  ASSERT_TRUE(wa);
  DBFGOTOP(wa);
  // Eight bytes more than the result buffer, as a margin in which an overrun would show.
  char buf[RESULTBUFFER_SIZE + 8];
  std::memset(buf, 'x', sizeof buf);
  _VALUE_ v = value(VT_CHARACTER);
  v.value.text = buf;
  EXPECT_EQ(DBFGETVALUE(wa, 1, &v), 1);
  // The length tells the field's full 2000 bytes although the text stops after 1023 characters.
  // Callers cannot take it as the length of the copied text.
  EXPECT_EQ(v.length, 2000);
  EXPECT_EQ(std::strlen(buf), 1023u);
  EXPECT_EQ(buf[1024], 'x');
}

TEST_F(FieldValue, WholeRecordAndInvalidPositions) {
  char image[64] = {0};
  _VALUE_ v = value(VT_CHARACTER);
  v.value.text = image;
  // Field 0 copies the whole record, starting with the delete byte, hence the blank before "Ali".
  // The buffer needs recordLength + 1 bytes, here 53.
  EXPECT_EQ(DBFGETVALUE(wa_, 0, &v), 1);
  EXPECT_EQ(std::string(image, 4), " Ali");
  EXPECT_EQ(std::strlen(image), size_t(wa_->dbf->recordLength));

  // Sets an impossible record number directly, to show that reading and writing both check it
  // before they touch the image.
  wa_->dbf->recordNumber = 0;
  EXPECT_EQ(DBFGETVALUE(wa_, NAME, &v), 0);
  EXPECT_EQ(DBFPUTVALUE(wa_, NAME, &v), 0);
  EXPECT_EQ(fake::codes(), (std::vector<int>{zbe::E_RECORD_NUMBER, zbe::E_RECORD_NUMBER}));
}

// Reading and writing differ: a memo code on a character field reports the same error in both, but
// the read answers 1 and the write 0.
TEST_F(FieldValue, MemoCodesNeedAMemoField) {
  char buf[16] = {0};
  for (uint16_t type : {VT_MEMO, VT_PICTURE, VT_BLOBDATA}) {
    SCOPED_TRACE(type);
    fake::clear_reports();
    _VALUE_ v = value(type);
    v.value.text = buf;
    v.size = 9;
    EXPECT_EQ(DBFGETVALUE(wa_, NAME, &v), 1);
    EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_MEMO_REQUIRED});
    if (type == VT_BLOBDATA) {
      EXPECT_EQ(v.size, 0u);
    }
    fake::clear_reports();
    v = value(type);
    v.value.text = buf;
    EXPECT_EQ(DBFPUTVALUE(wa_, NAME, &v), 0);
    EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_MEMO_REQUIRED});
  }
  // None of the refused writes above reached the field.
  EXPECT_EQ(raw(NAME), "Alice     ");
}

TEST_F(FieldValue, PutConvertsIntoTheFieldText) {
  // Takes the value by copy, so whatever the driver does to it does not carry over into the next
  // call.
  auto put = [&](uint16_t field, _VALUE_ v) {
    EXPECT_EQ(DBFPUTVALUE(wa_, field, &v), 1);
    return raw(field);
  };
  // Numbers are rounded from their shortest decimal text, halves away from
  // zero (the double nearest 1.005 lies just below it, yet 1.005 is what was
  // written); a number that does not fit loses decimals first.
  struct Number {
    double value;
    // AMOUNT is 8 wide with 2 decimals. 123456.70 would need 9 characters, so one decimal goes and
    // 123456.7 fits exactly. 1e9 needs ten digits even without decimals, and the field is filled
    // with asterisks.
    const char* stored;
  } numbers[] = {{12.345, "   12.35"}, {1.005, "    1.01"}, {-0.5, "   -0.50"}, {123456.7, "123456.7"},
                 {1e9, "********"}};
  for (const auto& n : numbers) {
    _VALUE_ v = value(VT_DOUBLE);
    v.value.d = n.value;
    EXPECT_EQ(put(AMOUNT, v), n.stored) << n.value;
  }
  _VALUE_ v = value(VT_INT32);
  v.value.i32 = -7;
  EXPECT_EQ(put(AMOUNT, v), "   -7.00");
  v = value(VT_INT16);
  v.value.i16 = 3;
  EXPECT_EQ(put(RATE, v), "     3.000");

  // A day number into a character field of four: the first four of CCYYMMDD.
  v = value(VT_DATEJULIAN);
  // This day is 306 days before 1996-12-31 (2450449), that is 1996-02-29, stored as 19960229 and
  // cut to 1996.
  v.value.i32 = 2450143;
  EXPECT_EQ(put(CODE, v), "1996");
  // Day number 0 stands for no date and is written as blanks, not refused.
  v.value.i32 = 0;
  EXPECT_EQ(put(CODE, v), "    ");
  v.value.i32 = 2450449;
  EXPECT_EQ(put(BORN, v), "19961231");

  v = value(VT_LOGICAL);
  v.value.i16 = 0;
  EXPECT_EQ(put(OK, v), "F");
  // Any bit pattern but zero should count as true; -1 is tried because it is not the usual 1.
  v.value.i16 = -1;
  EXPECT_EQ(put(OK, v), "T");

  v = value(VT_CHARACTER);
  // 19 characters are cut to the field's ten, while shorter text is padded with blanks and a null
  // pointer clears the field.
  v.value.text = const_cast<char*>("Bernadette Longname");
  EXPECT_EQ(put(NAME, v), "Bernadette");
  v.value.text = const_cast<char*>("Al");
  EXPECT_EQ(put(NAME, v), "Al        ");
  v.value.text = nullptr;
  EXPECT_EQ(put(NAME, v), "          ");

  v = value(VT_DATETEXT);
  // Read by the task's picture MM/DD/YY, so this is January 2, and single digits are accepted.
  v.value.text = const_cast<char*>("1/2/96");
  EXPECT_EQ(put(BORN, v), "19960102");
  // February 30 does not exist. Date text of this kind blanks the field and reports nothing,
  // unlike a day number out of range, which is refused.
  v.value.text = const_cast<char*>("02/30/96");
  EXPECT_EQ(put(BORN, v), "        ");
  EXPECT_EQ(wa_->dbf->modified, 1);
  EXPECT_TRUE(fake::codes().empty());
}

// A day number outside 0001-01-01 .. 9999-12-31 names no CCYYMMDD text:
// refused with 2900, the field and the changed mark as they were.
TEST_F(FieldValue, DayNumbersOutsideTheCalendarAreRefused) {
  struct Case {
    uint16_t field;
    int32_t day;
    const char* stored;  // null: refused
  } cases[] = {{BORN, 1721426, "00010101"}, {BORN, 5373484, "99991231"}, {BORN, 1721425, nullptr},
               {BORN, -1, nullptr},         {BORN, 5373485, nullptr},    {BORN, INT32_MIN, nullptr},
               {BORN, INT32_MAX, nullptr},  {CODE, 100, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    fake::clear_reports();
    // Settles the change left by the case before. The check further down that the table is not
    // marked changed depends on this.
    ASSERT_EQ(DBFGOCOLD(wa_), 1);
    const std::string before = raw(c.field);
    _VALUE_ v = value(VT_DATEJULIAN);
    v.value.i32 = c.day;
    if (c.stored) {
      EXPECT_EQ(DBFPUTVALUE(wa_, c.field, &v), 1);
      EXPECT_EQ(raw(c.field), c.stored);
      EXPECT_TRUE(fake::codes().empty());
    } else {
      EXPECT_EQ(DBFPUTVALUE(wa_, c.field, &v), 0);
      EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_INVALID_DATE});
      EXPECT_EQ(raw(c.field), before);
      EXPECT_EQ(wa_->dbf->changed, 0);
    }
  }
}

// No record to change: the phantom record after a go past either end, and
// a record number the table does not hold while EOF is clear (a skip back
// on an empty table). Puts, delete and recall are refused with 3100 and the
// image stays as it was, not marked changed.
TEST_F(FieldValue, NoRecordTakesNoEdit) {
  _WORKAREA_* empty = open(dbftest::make_dbf(0x03, kFields, {}), "EMPTY", false, false, 2);
  ASSERT_TRUE(empty);
  struct Case {
    _WORKAREA_* wa;
    const char* how;
    std::function<void(_WORKAREA_*)> move;
    uint32_t recno;
    int16_t eof;
  } cases[] = {
      {wa_, "go 0", [](_WORKAREA_* wa) { DBFGO(wa, 0); }, 3, 1},
      {wa_, "go 3", [](_WORKAREA_* wa) { DBFGO(wa, 3); }, 3, 1},
      {wa_, "skip past the end", [](_WORKAREA_* wa) {
         DBFGOBOTTOM(wa);
         DBFSKIP(wa, 1);
       }, 3, 1},
      {empty, "skip back on an empty table", [](_WORKAREA_* wa) { DBFSKIP(wa, -1); }, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    c.move(c.wa);
    ASSERT_EQ(c.wa->dbf->recordNumber, c.recno);
    ASSERT_EQ(c.wa->dbf->eof, c.eof);
    // Cleared after the move, so the log holds just the three refusals.
    fake::clear_reports();
    const std::string before = image(c.wa);
    _VALUE_ v = value(VT_CHARACTER);
    v.value.text = const_cast<char*>("zz");
    EXPECT_EQ(DBFPUTVALUE(c.wa, NAME, &v), 0);
    EXPECT_EQ(DBFDELETE(c.wa), 0);
    EXPECT_EQ(DBFRECALL(c.wa), 0);
    // One report for each of the three calls, put, delete and recall, in that order.
    EXPECT_EQ(fake::codes(), (std::vector<int>(3, zbe::E_RECORD_NUMBER)));
    EXPECT_EQ(image(c.wa), before);
    EXPECT_EQ(c.wa->dbf->changed, 0);
  }
}

// A character field can be wider than the text a number converts to. The number is set to the
// right, and all 199 bytes before it must become blanks.
TEST_F(FieldValue, NumberIntoAFieldWiderThanTheConversion) {
  auto bytes = dbftest::make_dbf(0x03, {{"WIDE", 'C', 200}}, {" x"});
  _WORKAREA_* wa = open(bytes, "WIDE", false, false, 2);
  ASSERT_TRUE(wa);
  DBFGOTOP(wa);
  _VALUE_ v = value(VT_DOUBLE);
  v.value.d = 5;
  ASSERT_EQ(DBFPUTVALUE(wa, 1, &v), 1);
  std::string field(reinterpret_cast<const char*>(wa->dbf->currentImage) + 1, 200);
  EXPECT_EQ(field, std::string(199, ' ') + "5");
}

// The table is opened read-only in area 2, and a valid record is loaded first, so that the
// read-only state is what causes the refusal.
TEST_F(FieldValue, PutOnAReadOnlyTable) {
  _WORKAREA_* wa = open(people(), "RO", false, true, 2);
  ASSERT_TRUE(wa);
  DBFGOTOP(wa);
  _VALUE_ v = value(VT_CHARACTER);
  v.value.text = const_cast<char*>("Zed");
  EXPECT_EQ(DBFPUTVALUE(wa, NAME, &v), 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_READ_ONLY});
}

TEST_F(FieldValue, FieldNames) {
  char name[16];
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(DBFFIELDNAME(wa_, AMOUNT, name), 1);
  EXPECT_STREQ(name, "AMOUNT");
  // A successful lookup also leaves a pointer to the field's entry in the work area.
  EXPECT_EQ(wa_->lastField, &wa_->dbf->fields[AMOUNT - 1]);
  // Valid numbers are 1 to 7. Unlike DBFGETVALUE with field 8, the name method reports an error
  // for each bad number.
  for (uint16_t n : {0, 8}) EXPECT_EQ(DBFFIELDNAME(wa_, n, name), 0);
  EXPECT_EQ(fake::codes(), (std::vector<int>{zbe::E_FIELD_NOT_FOUND, zbe::E_FIELD_NOT_FOUND}));
}

// The number passed to DBFINFO selects the item: 1 the full path, 2 the alias, 4 the record
// length, 5 the deleted state. A number without an item, such as 99, still answers 1.
TEST_F(FieldValue, TableInformation) {
  char buf[300];
  _VALUE_ v = value(VT_CHARACTER);
  v.value.text = buf;
  EXPECT_EQ(DBFINFO(wa_, 1, &v), 1);
  EXPECT_EQ(std::string(buf), paths_.back());
  EXPECT_EQ(DBFINFO(wa_, 2, &v), 1);
  EXPECT_STREQ(buf, "PEOPLE");
  v = value(VT_INT32);
  EXPECT_EQ(DBFINFO(wa_, 4, &v), 1);
  EXPECT_EQ(v.value.i32, 52);
  v = value(VT_INT32);
  // For item 5 the value is input as well as result. It goes in as 1 and must come back as 0,
  // since record 1 is not deleted.
  v.value.i32 = 1;
  EXPECT_EQ(DBFINFO(wa_, 5, &v), 1);
  EXPECT_EQ(v.value.i16, 0);
  wa_->dbf->currentImage[0] = 'D';  // the deleted mark of an enciphered record
  v.value.i32 = 1;
  DBFINFO(wa_, 5, &v);
  EXPECT_EQ(v.value.i16, 1);
  // With 1 passed in, the 'D' above counted as deleted. With 0 the answer follows the table's
  // version, for which 'D' is no delete mark.
  v.value.i32 = 0;
  DBFINFO(wa_, 5, &v);
  EXPECT_EQ(v.value.i16, 0);  // version 0x03 is not enciphered
  EXPECT_EQ(DBFINFO(wa_, 99, &v), 1);
}

// Year bytes 0 to 9 are shown as 2000 to 2009, and from 10 on 1900 is added: 10 gives 1910, 96
// gives 1996 and 124 gives 2024. The cases 9 and 10 mark the boundary.
TEST_F(FieldValue, LastUpdateYearByte) {
  // A picture with the century, since a two-digit year could not tell 1910 from 2010.
  std::strcpy(fake::task_row()->datePicture, "DD.MM.CCYY");
  struct Case {
    unsigned char year;
    const char* shown;
  } cases[] = {{5, "27.12.2005"}, {96, "27.12.1996"}, {0, "27.12.2000"}, {9, "27.12.2009"}, {10, "27.12.1910"},
               {124, "27.12.2024"}};
  int area = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.year));
    auto bytes = people();
    // Byte 1 of the header is the year; month 12 and day 27 come from make_dbf.
    bytes[1] = c.year;
    _WORKAREA_* wa = open(bytes, "Y" + std::to_string(c.year), false, false, area++);
    ASSERT_TRUE(wa);
    char buf[32] = {0};
    _VALUE_ v = value(VT_CHARACTER);
    v.value.text = buf;
    EXPECT_EQ(DBFINFO(wa, 3, &v), 1);
    EXPECT_STREQ(buf, c.shown);
  }
}

}  // namespace
