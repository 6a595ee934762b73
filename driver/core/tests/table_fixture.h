// A test fixture that opens small tables, written byte by byte, through the
// driver's DBFOPEN with the fake engine services.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "dbf_support.h"
#include "zbe/dbfarea.h"
#include "fake_services.h"
#include "methods.h"

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::install(); }
  void TearDown() override {
    for (int i = 1; i < AREATABLE_ROWS; ++i) {
      _WORKAREA_* wa = fake::task_row()->areaTable[i].area;
      if (wa && wa->dbf && wa->dbf->tableFile) {
        fake::task_row()->currentArea = int16_t(i);
        DBFCLOSE(wa);
      }
    }
  }

  // Writes the table as NAME.DBF and opens it in area `area`; null on failure.
  _WORKAREA_* open(const std::vector<unsigned char>& bytes, const std::string& name = "T", bool shared = false,
                   bool readOnly = false, int area = 1) {
    std::string path = dir_.file(name + ".DBF");
    dbftest::write_file(path, bytes);
    paths_.push_back(path);
    aliases_.push_back(name);
    _WORKAREA_* wa = fake::add_area(area, 2, nullptr);
    DBOPENINFO req{int16_t(area), paths_.back().c_str(), aliases_.back().data(), int16_t(shared),
                   int16_t(readOnly)};
    return DBFOPEN(wa, &req) ? wa : nullptr;
  }

  // The current image as text (delete byte first).
  static std::string image(_WORKAREA_* wa) {
    return std::string(reinterpret_cast<const char*>(wa->dbf->currentImage), wa->dbf->recordLength);
  }

  dbftest::TempDir dir_;
  // Deques: the requests keep pointers into these strings.
  std::deque<std::string> paths_;
  std::deque<std::string> aliases_;
};
