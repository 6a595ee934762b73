/*
 * Puts the engine into a fixed state before each test and, through a recorder installed until
 * teardown, turns its error boxes into a mutex-guarded list of numbers that tests read as a copy.
 */
#include "vq_support.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zbe/dbfarea.h"
#include "plat/platform.h"

namespace vqtest {
namespace {

std::mutex g_mutex;
std::vector<int> g_codes;

// "Error: <code>\n<text>" is the box of every engine error.
int record_box(intptr_t, const char* text, const char*, unsigned) {
  std::lock_guard<std::mutex> g(g_mutex);
  const char* p = text ? std::strstr(text, "Error: ") : nullptr;
  // Skips the seven marker characters, so "Error: 6500\n..." stores 6500; null text or text
  // without the marker stores -1.
  g_codes.push_back(p ? std::atoi(p + 7) : -1);
  return plat::IDOK;
}

const plat::UiServices kRecorder = {record_box, nullptr};

}  // namespace

std::vector<int> codes() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_codes;
}

void clear_codes() {
  std::lock_guard<std::mutex> g(g_mutex);
  g_codes.clear();
}

DBFAREA* current_dbf() {
  _TASKINFO_* t = TASKPTR();
  // Index 0 counts as no current area, so slot 0 is never read.
  if (!t || !t->areaTable || t->currentArea <= 0) return nullptr;
  _WORKAREA_* wa = t->areaTable[t->currentArea].area;
  return wa ? wa->dbf : nullptr;
}

void VqTest::SetUp() {
  // The driver is the one beside the engine, never one named from outside.
  unsetenv("ZBE_DRIVER_DIR");
  plat::set_ui_services(&kRecorder);
  VQ_SETHOSTSERVICES(nullptr);
  VQ_SETSTRINGTYPE(1);
  VQ_SETERRORHOOK(0);
  VQ_ERRORLEVEL(2);
  TASKPTR()->deleted = 0;
  TASKPTR()->softSeek = 0;
  std::strcpy(TASKPTR()->datePicture, "MM/DD/YY");
  // Comes last so that boxes raised by the calls above stay out of the test's list.
  clear_codes();
}

void VqTest::TearDown() {
  // Must precede removing the recorder, so a box raised while closing is still recorded.
  VQ_CLOSEALL();
  plat::set_ui_services(nullptr);
}

int16_t VqTest::use(const std::vector<unsigned char>& bytes, const std::string& name, int mode) {
  dbftest::write_file(path(name), bytes);
  return VQ_USE(path(name).c_str(), name.c_str(), mode, ZBE_VQFOX);
}

}  // namespace vqtest
