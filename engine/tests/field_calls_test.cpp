// Field and value calls through the VQ_ interface: field specs, typed reads
// and writes, descriptions, text results.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vq_support.h"
#include "zbe/errors.h"

using dbftest::FieldDef;
using vqtest::codes;

namespace {

// Offsets: NAME 1, QTY 11, PRICE 16, BORN 26, OK 34, NOTES 35, ABCDEFGHIJ 45.
const std::vector<FieldDef> kFields = {{"NAME", 'C', 10},      {"QTY", 'N', 5},   {"PRICE", 'F', 10, 3},
                                       {"BORN", 'D', 8},       {"OK", 'L', 1},    {"NOTES", 'M', 10},
                                       {"ABCDEFGHIJ", 'C', 3}};

std::vector<unsigned char> stock() {
  const std::string memo(10, ' ');
  return dbftest::make_dbf(
      0x03, kFields,
      {std::string(" ") + "Bolt      " + "   12" + "     1.250" + "19960229" + "T" + memo + "abc",
       std::string(" ") + "Nut  \x01    " + "    0" + "          " + "        " + "F" + memo + "   ",
       std::string(" ") + "          " + "  -40" + "    -2.500" + "20001231" + " " + memo + "xyz"});
}

using FieldCalls = vqtest::VqTest;

// A field named again and again keeps reading the field of that name of the
// table open now: tables that follow each other in one area (each one may
// get the memory of the one before), with the fields in other orders and
// other names, and the same names in another case.
TEST_F(FieldCalls, ANameReadsTheFieldOfTheTableOpenNow) {
  struct Table {
    std::vector<FieldDef> fields;
    std::string record;
  };
  const Table tables[] = {
      {{{"NAME", 'C', 4}, {"CITY", 'C', 4}}, " namecity"},
      {{{"CITY", 'C', 4}, {"NAME", 'C', 4}}, " CITYNAME"},
      {{{"CITY", 'C', 4}, {"NAMES", 'C', 4}, {"NAME", 'C', 3}}, " townlistnam"},
      {{{"ZIP", 'C', 4}, {"CITY", 'C', 4}}, " 1234burg"},
  };
  const char* expected[][4] = {
      {"name", "city", "name", "city"},
      {"NAME", "CITY", "NAME", "CITY"},
      {"nam", "town", "nam", "town"},
      {"", "burg", "", "burg"},
  };
  for (int round = 0; round < 2; ++round) {
    for (size_t t = 0; t < std::size(tables); ++t) {
      SCOPED_TRACE(t);
      ASSERT_GT(use(dbftest::make_dbf(0x03, tables[t].fields, {tables[t].record}), "T" + std::to_string(t)), 0);
      for (int pass = 0; pass < 3; ++pass) {
        EXPECT_STREQ(VQ_GETSTRING("NAME"), expected[t][0]);
        EXPECT_STREQ(VQ_GETSTRING("CITY"), expected[t][1]);
        EXPECT_STREQ(VQ_GETSTRING("name"), expected[t][2]);
        EXPECT_STREQ(VQ_GETSTRING("City"), expected[t][3]);
      }
      VQ_CLOSE();
    }
  }
  // Only the table without NAME reports it, each time it is asked for.
  EXPECT_EQ(codes(), std::vector<int>(2 * 3 * 2, zbe::E_FIELD_NOT_FOUND));
}

TEST_F(FieldCalls, DescriptionsOfTheFields) {
  ASSERT_GT(use(stock(), "STOCK"), 0);
  EXPECT_EQ(VQ_FIELDCOUNT(), 7);
  struct Case {
    const char* spec;
    const char* type;
    int width, decimals, offset;
  } cases[] = {{"NAME", "C", 10, 0, 2},  {"QTY", "N", 5, 0, 12},  {"PRICE", "N", 10, 3, 17},
               {"BORN", "D", 8, 0, 27},  {"OK", "L", 1, 0, 35},   {"NOTES", "M", 10, 0, 36},
               {"abcdefghij", "C", 3, 0, 46}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_STREQ(VQ_FIELDTYPE(c.spec), c.type);
    EXPECT_EQ(VQ_FIELDWIDTH(c.spec), c.width);
    EXPECT_EQ(VQ_FIELDDECIMALS(c.spec), c.decimals);
    EXPECT_EQ(VQ_FIELDOFFSET(c.spec), c.offset);
  }
  EXPECT_STREQ(VQ_FIELDNAME(2), "QTY");
  EXPECT_EQ(VQ_FIELDNUM("born"), 4);
  EXPECT_TRUE(codes().empty());
}

// A field type the engine has no letter for ('I', which the driver does
// not describe) answers a blank.
TEST_F(FieldCalls, UnknownFieldTypeAnswersABlank) {
  ASSERT_GT(use(dbftest::make_dbf(0x03, {{"ID", 'I', 4}, {"NAME", 'C', 3}}, {"     abc"}), "INTS"), 0);
  EXPECT_STREQ(VQ_FIELDTYPE("ID"), " ");
  EXPECT_EQ(VQ_FIELDWIDTH("ID"), 4);
  EXPECT_EQ(VQ_FIELDOFFSET("NAME"), 6);
  EXPECT_STREQ(VQ_FIELDTYPE("NAME"), "C");
  EXPECT_TRUE(codes().empty());
}

// Specs that begin alike, named in turn, and a spec rewritten in the same
// buffer, each read their own field (or none).
TEST_F(FieldCalls, SpecsThatBeginAlikeReadTheirOwnFields) {
  ASSERT_GT(use(dbftest::make_dbf(0x03, {{"NAME", 'C', 2}, {"NAMES", 'C', 2}}, {" aabb"}), "T"), 0);
  char spec[8];
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_STREQ(VQ_GETSTRING("NAMES"), "bb");
    EXPECT_STREQ(VQ_GETSTRING("NAME"), "aa");
    EXPECT_STREQ(VQ_GETSTRING("NAM"), "");
    EXPECT_STREQ(VQ_GETSTRING("NAMESX"), "");
    std::strcpy(spec, "NAMES");
    EXPECT_STREQ(VQ_GETSTRING(spec), "bb");
    spec[4] = '\0';
    EXPECT_STREQ(VQ_GETSTRING(spec), "aa");
  }
  EXPECT_EQ(codes(), std::vector<int>(2 * 3, zbe::E_FIELD_NOT_FOUND));
}

TEST_F(FieldCalls, FieldSpecsByNameNumberAndAlias) {
  auto other = dbftest::make_dbf(0x03, {{"NAME", 'C', 6}, {"CITY", 'C', 5}}, {" OtherNLisbn"});
  int16_t b = use(other, "PLACES");
  int16_t a = use(stock(), "STOCK");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "Bolt      ");
  for (const char* spec : {"places->name", "PLACES.NAME", "Places->City"}) {
    SCOPED_TRACE(spec);
    EXPECT_NE(VQ_GETSTRING(spec)[0], 'B');
    EXPECT_EQ(VQ_WORKAREA(nullptr), a);
  }
  EXPECT_STREQ(VQ_GETSTRING("places->name"), "OtherN");
  EXPECT_STREQ(VQ_GETSTRING("PLACES.CITY"), "Lisbn");
  // The current area's own alias names it like any other.
  EXPECT_STREQ(VQ_GETSTRING("stock->name"), "Bolt      ");
  EXPECT_STREQ(VQ_GETSTRING("2"), "   12");
  // Names count by their first 10 characters.
  EXPECT_STREQ(VQ_GETSTRING("ABCDEFGHIJXY"), "abc");
  EXPECT_TRUE(codes().empty());

  // An alias that names no open area is not taken for the current one.
  for (const char* spec : {"0", "99", "-1", "NOSUCH", "places->qty", "nowhere->name", "->name", "x.1"}) {
    SCOPED_TRACE(spec);
    vqtest::clear_codes();
    EXPECT_STREQ(VQ_GETSTRING(spec), "");
    EXPECT_EQ(VQ_FIELDNUM(spec), 0);
    EXPECT_EQ(codes(), (std::vector<int>{zbe::E_FIELD_NOT_FOUND, zbe::E_FIELD_NOT_FOUND}));
    EXPECT_EQ(VQ_WORKAREA(nullptr), a);
  }
}

TEST_F(FieldCalls, TypedReads) {
  ASSERT_GT(use(stock(), "STOCK"), 0);
  EXPECT_EQ(VQ_GETLONG("QTY"), 12);
  EXPECT_EQ(VQ_GETINTEGER("QTY"), 12);
  EXPECT_DOUBLE_EQ(VQ_GETDOUBLE("PRICE"), 1.25);
  EXPECT_EQ(VQ_GETDATEJULIAN("BORN"), 2450143);
  EXPECT_STREQ(VQ_GETDATESTRING("BORN"), "02/29/96");
  EXPECT_EQ(VQ_GETLOGICAL("OK"), -1);
  EXPECT_STREQ(VQ_GETBYTE("NAME"), "B");
  EXPECT_STREQ(VQ_GETTRIMSTRING("NAME"), "Bolt");
  VQ_SKIP(1);
  EXPECT_EQ(VQ_GETLOGICAL("OK"), 0);
  EXPECT_STREQ(VQ_GETDATESTRING("BORN"), "  /  /  ");
  EXPECT_STREQ(VQ_GETTRIMSTRING("NAME"), "Nut");  // blanks and control bytes go
  VQ_SKIP(1);
  EXPECT_STREQ(VQ_GETTRIMSTRING("NAME"), "");
  EXPECT_EQ(VQ_GETLONG("QTY"), -40);
  EXPECT_DOUBLE_EQ(VQ_GETDOUBLE("nosuch"), 0.0);
}

TEST_F(FieldCalls, EmptyByTypeLetter) {
  ASSERT_GT(use(stock(), "STOCK"), 0);
  struct Case {
    int record;
    const char* spec;
    int16_t empty;
  } cases[] = {{1, "NAME", 0},  {1, "QTY", 0},  {1, "BORN", 0},  {1, "OK", 0},  {3, "NAME", -1},
               {2, "QTY", -1},  {2, "BORN", -1}, {2, "OK", -1},  {3, "OK", -1}, {2, "PRICE", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.spec) + " of record " + std::to_string(c.record));
    VQ_GO(uint32_t(c.record));
    EXPECT_EQ(VQ_EMPTY(c.spec), c.empty);
  }
}

TEST_F(FieldCalls, TextResultsByStringType) {
  ASSERT_GT(use(stock(), "STOCK"), 0);
  // C strings: one buffer, overwritten by the next text result.
  const char* first = VQ_GETSTRING("NAME");
  const char* second = VQ_GETSTRING("ABCDEFGHIJ");
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "abc");
  EXPECT_EQ(first, TASKPTR()->resultBuffer);

  // String type 0 without a host answers C strings as well.
  VQ_SETSTRINGTYPE(0);
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "Bolt      ");
  EXPECT_EQ(VQ_GETVARIANT("QTY"), nullptr);
  // So does it with a host that makes no strings.
  static const ZBE_HOSTSERVICES noStrings = {nullptr, nullptr, nullptr, nullptr};
  VQ_SETHOSTSERVICES(&noStrings);
  EXPECT_EQ(VQ_GETSTRING("NAME"), TASKPTR()->resultBuffer);
  EXPECT_STREQ(TASKPTR()->resultBuffer, "Bolt      ");

  // With a host, string type 0 answers the host's strings.
  static std::vector<std::string> made;
  made.clear();
  static const ZBE_HOSTSERVICES host = {nullptr,
                                        [](const char* b, size_t n) -> const char* {
                                          made.emplace_back(b, n);
                                          return "host";
                                        },
                                        nullptr, nullptr};
  VQ_SETHOSTSERVICES(&host);
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "host");
  EXPECT_STREQ(VQ_GETVARIANT("QTY"), "host");
  EXPECT_STREQ(VQ_GETVARIANT("OK"), "host");
  EXPECT_EQ(made, (std::vector<std::string>{"Bolt      ", "12", "-1"}));
  VQ_SETSTRINGTYPE(1);
  EXPECT_EQ(VQ_GETVARIANT("QTY"), nullptr);
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "Bolt      ");
  VQ_SETHOSTSERVICES(nullptr);
}

// With a host, text results are host strings made from the whole text: a
// record image longer than the result buffer keeps every byte (a NUL too);
// C strings stay cut to the buffer. Without a current area a variant is the
// empty host string.
TEST_F(FieldCalls, HostStringsAreMadeFromTheWholeText) {
  static std::vector<std::string> made;
  made.clear();
  static const ZBE_HOSTSERVICES host = {nullptr,
                                        [](const char* b, size_t n) -> const char* {
                                          made.emplace_back(b, n);
                                          return "host";
                                        },
                                        nullptr, nullptr};
  std::string image(2000, 'r');
  image[1500] = '\0';
  const char* text = VQ_RECTOSTRING(image.data(), int(image.size()));
  EXPECT_EQ(std::strlen(text), size_t(RESULTBUFFER_SIZE - 1));

  VQ_SETHOSTSERVICES(&host);
  VQ_SETSTRINGTYPE(0);
  EXPECT_STREQ(VQ_RECTOSTRING(image.data(), int(image.size())), "host");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].size(), image.size());
  EXPECT_TRUE(made[0] == image);

  made.clear();
  EXPECT_STREQ(VQ_GETVARIANT("QTY"), "host");
  EXPECT_EQ(made, std::vector<std::string>{""});
  EXPECT_EQ(codes(), std::vector<int>{zbe::E_WORK_AREA});
  // C strings get null at once, before the current area is looked at: no
  // report, with or without a host.
  vqtest::clear_codes();
  VQ_SETSTRINGTYPE(1);
  EXPECT_EQ(VQ_GETVARIANT("QTY"), nullptr);
  VQ_SETHOSTSERVICES(nullptr);
  EXPECT_EQ(VQ_GETVARIANT("QTY"), nullptr);
  EXPECT_TRUE(codes().empty());
}

// A blob the driver refuses to store (read-only table: 2000) answers 0.
TEST_F(FieldCalls, PutBlobRefusedByTheDriverAnswersZero) {
  ASSERT_GT(use(stock(), "RO", ZBE_OPEN_READONLY), 0);
  EXPECT_EQ(VQ_PUTBLOB("NOTES", "abc", 3), 0u);
  EXPECT_EQ(codes(), std::vector<int>{zbe::E_READ_ONLY});
}

TEST_F(FieldCalls, ReplaceByValueType) {
  ASSERT_GT(use(stock(), "STOCK"), 0);
  VQ_REPLACE("NAME", 256, "x");
  EXPECT_EQ(codes(), std::vector<int>{zbe::E_REPLACE_TYPE});
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "Bolt      ");
  vqtest::clear_codes();

  int16_t qty = -7;
  VQ_REPLACE("QTY", ZBE_VT_INT16, &qty);
  EXPECT_STREQ(VQ_GETSTRING("QTY"), "   -7");
  int32_t big = 12345;
  VQ_REPLACE("QTY", ZBE_VT_INT32, &big);
  EXPECT_STREQ(VQ_GETSTRING("QTY"), "12345");
  double price = 3.14159;
  VQ_REPLACE("PRICE", ZBE_VT_DOUBLE, &price);
  EXPECT_STREQ(VQ_GETSTRING("PRICE"), "     3.142");
  int32_t day = 2450449;
  VQ_REPLACE("BORN", ZBE_VT_DATEJULIAN, &day);
  EXPECT_STREQ(VQ_GETSTRING("BORN"), "19961231");
  VQ_REPLACE("BORN", ZBE_VT_DATETEXT, "1/2/03");
  EXPECT_STREQ(VQ_GETSTRING("BORN"), "19030102");
  int16_t no = 0;
  VQ_REPLACE("OK", ZBE_VT_LOGICAL, &no);
  EXPECT_STREQ(VQ_GETSTRING("OK"), "F");
  VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "Washer with a long name");
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "Washer wit");
  // A null value is the zero value of its type.
  VQ_REPLACE("ABCDEFGHIJ", ZBE_VT_CHARACTER, nullptr);
  EXPECT_STREQ(VQ_GETSTRING("ABCDEFGHIJ"), "   ");
  VQ_REPLACE("QTY", ZBE_VT_INT32, nullptr);
  EXPECT_STREQ(VQ_GETSTRING("QTY"), "    0");
  EXPECT_TRUE(codes().empty());
}

TEST_F(FieldCalls, ReplaceThroughAnAliasLeavesTheCurrentArea) {
  int16_t b = use(dbftest::make_dbf(0x03, {{"CITY", 'C', 5}}, {" Lisbn"}), "PLACES");
  int16_t a = use(stock(), "STOCK");
  ASSERT_GT(b, 0);
  VQ_REPLACE("places->city", ZBE_VT_CHARACTER, "Porto");
  EXPECT_EQ(VQ_WORKAREA(nullptr), a);
  EXPECT_STREQ(VQ_GETSTRING("PLACES.CITY"), "Porto");
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "Bolt      ");
  EXPECT_TRUE(codes().empty());
  // A mistyped alias writes into no table, least of all the current one.
  VQ_REPLACE("PLACSE->NAME", ZBE_VT_CHARACTER, "Nut");
  EXPECT_EQ(codes(), std::vector<int>{zbe::E_FIELD_NOT_FOUND});
  EXPECT_EQ(VQ_WORKAREA(nullptr), a);
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "Bolt      ");
  VQ_CLOSEALL();
  ASSERT_GT(VQ_USE(path("STOCK").c_str(), "STOCK", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX), 0);
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "Bolt      ");
}

TEST_F(FieldCalls, BlobCallsRefuseMissingBuffersBeforeTheDriver) {
  ASSERT_GT(use(stock(), "STOCK"), 0);
  EXPECT_EQ(VQ_GETBLOB("NOTES", nullptr), 0u);
  EXPECT_EQ(VQ_PUTBLOB("NOTES", nullptr, 5), 0u);
  EXPECT_EQ(codes(), (std::vector<int>{3150, 3150}));
  vqtest::clear_codes();
  EXPECT_EQ(VQ_BLOBTOFILE("NOTES", ""), 0);
  EXPECT_EQ(VQ_BLOBTOFILE("NOTES", nullptr), 0);
  EXPECT_EQ(VQ_GETBLOBLENGTH("NOTES"), 0u);
  EXPECT_TRUE(codes().empty());
}

// The interpreter that has the independent reader python3-dbf, or "".
std::string python_with_dbf() {
  for (const char* py : {"python3", "/usr/bin/python3"}) {
    std::string cmd = std::string(py) + " -c 'import dbf' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) return py;
  }
  return "";
}

TEST_F(FieldCalls, WrittenValuesReadBackByAnIndependentReader) {
  std::string py = python_with_dbf();
  if (py.empty()) GTEST_SKIP() << "python3-dbf is not installed (python3 -c \"import dbf\" fails)";
  auto bytes = dbftest::make_dbf(0x03, {{"NAME", 'C', 12}, {"QTY", 'N', 6}, {"PRICE", 'N', 9, 2},
                                        {"BORN", 'D', 8}, {"OK", 'L', 1}},
                                 {" ", " "});
  ASSERT_GT(use(bytes, "OUT"), 0);
  int32_t qty = -321;
  double price = 1234.5;
  int32_t day = 2450143;
  int16_t yes = 1;
  VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "Parafuso");
  VQ_REPLACE("QTY", ZBE_VT_INT32, &qty);
  VQ_REPLACE("PRICE", ZBE_VT_DOUBLE, &price);
  VQ_REPLACE("BORN", ZBE_VT_DATEJULIAN, &day);
  VQ_REPLACE("OK", ZBE_VT_LOGICAL, &yes);
  VQ_GO(2);
  price = -0.5;
  yes = 0;
  VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "Porca M8");
  VQ_REPLACE("PRICE", ZBE_VT_DOUBLE, &price);
  VQ_REPLACE("BORN", ZBE_VT_DATETEXT, "12/31/99");
  VQ_REPLACE("OK", ZBE_VT_LOGICAL, &yes);
  VQ_CLOSE();
  ASSERT_TRUE(codes().empty());

  std::string script = dir_.file("read.py");
  std::ofstream(script) << "import sys, dbf\n"
                           "t = dbf.Table(sys.argv[1]); t.open()\n"
                           "for r in t:\n"
                           "    print('|'.join(str(v).strip() if v is not None else 'None' for v in r))\n"
                           "t.close()\n";
  std::string out = dir_.file("out.txt");
  std::string cmd = py + " '" + script + "' '" + path("OUT") + "' > '" + out + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  EXPECT_EQ(text.str(),
            "Parafuso|-321|1234.5|1996-02-29|True\n"
            "Porca M8|None|-0.5|1999-12-31|False\n");
}

}  // namespace
