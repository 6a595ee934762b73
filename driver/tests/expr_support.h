// Support for tests of expressions, filters and LOCATE through the engine:
// every error the engine reports is recorded by its number (error boxes at
// level 2, the hook off), tables are written into a temporary folder, and
// the clock can be fixed.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "dbf_support.h"

namespace exprtest {

// Error numbers shown since the last clear, in order.
std::vector<int> codes();
void clear_codes();
// Numbers shown while f runs.
template <class F>
std::vector<int> codes_of(F f) {
  clear_codes();
  f();
  return codes();
}

// The fixed moment 1996-12-31 23:59:58 local time while set.
struct FixedClock {
  FixedClock();
  ~FixedClock();
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes the table and opens it (mode 0 shared, 2 exclusive); the area or 0.
  int16_t use(const std::vector<unsigned char>& bytes, const std::string& name = "T", int mode = 2);
  // A copy of a folder of peer fixtures, and the open of its table.
  std::string copy_fixture(const std::string& dir);
  dbftest::TempDir dir_;
};

// The sample table of the expression tests: NAME C(10), AMOUNT N(10,2),
// BORN D, FLAG L, LONGNAME10 C(4), with the records given (full images).
std::vector<unsigned char> sample_table(const std::vector<std::string>& records);
// One record image of the sample table (values padded to their fields).
std::string sample_record(char del, const std::string& name, const std::string& amount, const std::string& born,
                          char flag, const std::string& code);

}  // namespace exprtest
