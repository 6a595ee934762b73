/*
 * Lets tests run the engine without dialogs and compare the errors it reports. The fixture's
 * set-up installs a message-box replacement that collects the number from each error text in one
 * shared list, which tests clear before a call and read after it. Other helpers fix the clock and
 * build or copy tables.
 */
#include "expr_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "plat/platform.h"
#include "zbe/records.h"
#include "zbe2016.h"

namespace exprtest {
namespace {
std::mutex g_mutex;
std::vector<int> g_codes;

// A text like "Error: 7400" adds 7400; a text without that start adds nothing. The answer is the
// OK button, so no user is needed.
int record_box(intptr_t, const char* text, const char*, unsigned) {
  int code = 0;
  if (text && std::sscanf(text, "Error: %d", &code) == 1) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_codes.push_back(code);
  }
  return plat::IDOK;
}
const plat::UiServices kRecorder{record_box, nullptr};

// tm_year counts from 1900 and tm_mon from 0, so 11 is December; -1 leaves daylight saving to
// mktime.
time_t fixed_moment() {
  struct tm tm {};
  tm.tm_year = 96;
  tm.tm_mon = 11;
  tm.tm_mday = 31;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 58;
  tm.tm_isdst = -1;
  return mktime(&tm);
}
}  // namespace

std::vector<int> codes() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_codes;
}

void clear_codes() {
  std::lock_guard<std::mutex> g(g_mutex);
  g_codes.clear();
}

FixedClock::FixedClock() { plat::set_clock_hook(fixed_moment); }
FixedClock::~FixedClock() { plat::set_clock_hook(nullptr); }

void EngineTest::SetUp() {
  unsetenv("ZBE_DRIVER_DIR");
  plat::set_ui_services(&kRecorder);
  VQ_SETSTRINGTYPE(1);
  VQ_SETERRORHOOK(0);
  VQ_ERRORLEVEL(2);
  VQ_SETDELETED(0);
  std::strcpy(TASKPTR()->datePicture, "MM/DD/YY");
  clear_codes();
}

void EngineTest::TearDown() {
  VQ_CLOSEALL();
  VQ_SETDELETED(0);
  plat::set_ui_services(nullptr);
}

int16_t EngineTest::use(const std::vector<unsigned char>& bytes, const std::string& name, int mode) {
  std::string path = dir_.file(name + ".DBF");
  dbftest::write_file(path, bytes);
  return VQ_USE(path.c_str(), name.c_str(), mode, 2);
}

std::string EngineTest::copy_fixture(const std::string& from) {
  // Without a slash, npos + 1 wraps to 0 and the whole name is kept.
  std::string to = dir_.file(from.substr(from.find_last_of('/') + 1));
  dbftest::copy_dir(from, to);
  return to;
}

std::vector<unsigned char> sample_table(const std::vector<std::string>& records) {
  return dbftest::make_dbf(0x03,
                           {{"NAME", 'C', 10}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8}, {"FLAG", 'L', 1},
                            {"LONGNAME10", 'C', 4}},
                           records);
}

}  // namespace exprtest

namespace exprtest {
// Gives 34 bytes, 1 + 10 + 10 + 8 + 1 + 4, in the field order of sample_table, so change both
// together. Amounts are right-aligned: 1234.50 gets three blanks in front.
std::string sample_record(char del, const std::string& name, const std::string& amount, const std::string& born,
                          char flag, const std::string& code) {
  auto left = [](std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
  };
  std::string a = amount.size() < 10 ? std::string(10 - amount.size(), ' ') + amount : amount.substr(0, 10);
  return std::string(1, del) + left(name, 10) + a + left(born, 8) + std::string(1, flag) + left(code, 4);
}
}  // namespace exprtest
