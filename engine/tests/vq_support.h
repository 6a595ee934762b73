// Tests of the VQ_ interface with the real engine and the real driver: the
// engine loads libVCDX2016.so from its own folder (the build's lib/).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf_support.h"
#include "zbe/records.h"
#include "zbe2016.h"

struct DBFAREA;

namespace vqtest {

// Error numbers of the boxes shown since the last clear, in order.
std::vector<int> codes();
void clear_codes();

// The current area's DBFAREA, or null.
DBFAREA* current_dbf();

// Records every error box, C strings, no error hook, SET DELETED off;
// closes every area afterwards.
class VqTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes the bytes as <name>.DBF in the test's folder and opens it with
  // VQ_USE in the given mode (0 shared, 1 read-only, 2 exclusive); the area
  // number (0 on failure).
  int16_t use(const std::vector<unsigned char>& bytes, const std::string& name, int mode = 2);
  std::string path(const std::string& name) const { return dir_.file(name + ".DBF"); }
  dbftest::TempDir dir_;
};

}  // namespace vqtest
