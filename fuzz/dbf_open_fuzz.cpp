// A fuzz input as a table: the bytes before the first "\n@@FPT@@\n" become
// f.dbf, those after it its memo file f.fpt (no memo file without the mark).
// The table is opened through VQ_USE (shared when the input's length is odd,
// else exclusive: both the cached and the direct file paths get inputs),
// walked both ways, every field of the records read, one record appended and
// changed, committed and closed; then the file the driver wrote is opened
// read-only and read again.
// A damaged table must give an error number, never a fault.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zbe2016.h"

namespace {

constexpr char kMemoMark[] = "\n@@FPT@@\n";
constexpr size_t kMemoMarkLength = sizeof kMemoMark - 1;
// Bounds on the work per input: a header may claim far more records than
// the input holds, and a record far more fields than the engine reads fast.
constexpr long kMaxSkips = 64;
constexpr long kMaxFieldReads = 500;

std::string g_dir;
std::string g_dbf;
std::string g_fpt;
int16_t g_holder = 0;

using fuzzsupport::write_bytes;

// A valid one-record table (NAME C(4)).
std::vector<uint8_t> holder_table() {
  std::vector<uint8_t> t(32 + 32 + 1, 0);
  t[0] = 0x03;
  t[1] = 116;
  t[2] = 1;
  t[3] = 1;
  t[4] = 1;
  t[8] = 65;
  t[10] = 5;
  std::memcpy(&t[32], "NAME", 4);
  t[32 + 11] = 'C';
  t[32 + 16] = 4;
  t[64] = 0x0D;
  for (char c : std::string(" hold")) t.push_back(uint8_t(c));
  t.push_back(0x1A);
  return t;
}

// The current area must stay the table's own: the walk never selects.
void expect_area(int16_t area) {
  if (VQ_WORKAREA(nullptr) != area) {
    std::fprintf(stderr, "current area changed from %d to %d\n", area, VQ_WORKAREA(nullptr));
    std::abort();
  }
}

void read_fields(int16_t fields, bool byName, long& budget) {
  for (int16_t i = 1; i <= fields && budget > 0; ++i, --budget) {
    char spec[8];
    std::snprintf(spec, sizeof spec, "%d", int(i));
    const char* text = VQ_GETSTRING(spec);
    if (text == nullptr) std::abort();
    const char type = VQ_FIELDTYPE(spec)[0];
    switch (type) {
      case 'N':
      case 'F':
        VQ_GETDOUBLE(spec);
        VQ_GETLONG(spec);
        break;
      case 'D':
        VQ_GETDATEJULIAN(spec);
        VQ_GETDATESTRING(spec);
        break;
      case 'L':
        VQ_GETLOGICAL(spec);
        break;
      case 'M':
      case 'G':
      case 'P':
        VQ_GETBLOBLENGTH(spec);
        break;
      default:
        VQ_GETTRIMSTRING(spec);
        break;
    }
    VQ_EMPTY(spec);
    if (byName) {
      // A name as the table spells it, however damaged.
      char name[16];
      std::snprintf(name, sizeof name, "%s", VQ_FIELDNAME(i));
      if (name[0] != '\0') {
        VQ_GETSTRING(name);
        VQ_FIELDWIDTH(name);
        VQ_FIELDDECIMALS(name);
        VQ_FIELDOFFSET(name);
      }
    }
  }
}

void read_record(int16_t fields, bool byName, long& budget) {
  VQ_RECNO();
  VQ_DELETED();
  VQ_BOF();
  VQ_EOF();
  int16_t size = VQ_RECSIZE();
  if (size > 0) {
    std::vector<char> image(static_cast<size_t>(size));
    VQ_GETRECORDN(image.data(), image.size());
  }
  read_fields(fields, byName, budget);
}

void walk(int16_t area) {
  const int16_t fields = VQ_FIELDCOUNT();
  const int32_t count = VQ_RECCOUNT();
  VQ_BASENAME();
  VQ_ALIAS(0);
  VQ_BASEDATE();
  long budget = kMaxFieldReads;
  long skips = 0;
  for (VQ_GOTOP(); !VQ_EOF() && skips < kMaxSkips; VQ_SKIP(1), ++skips)
    read_record(fields, skips == 0, budget);
  read_record(fields, false, budget);  // the phantom record, or where the walk stopped
  VQ_GOBOTTOM();
  for (int i = 0; i < 3 && !VQ_BOF(); ++i, VQ_SKIP(-1)) read_record(fields, false, budget);
  VQ_GO(uint32_t(count / 2 + 1));
  read_record(fields, false, budget);
  VQ_SKIP(-2);
  VQ_SKIP(5);
  VQ_GO(uint32_t(count) + 1);
  read_record(fields, false, budget);
  VQ_GO(0);
  VQ_GO(0xFFFFFFFFu);
  expect_area(area);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzzsupport::scratch_dir();
  g_dbf = g_dir + "/f.dbf";
  g_fpt = g_dir + "/f.fpt";
  fuzzsupport::engine_settings(g_dir);
  // An area open for the whole run keeps the driver library loaded: the
  // engine frees it with the task's last area, and the fuzzer's coverage
  // counters of an unloaded library would dangle.
  std::vector<uint8_t> holder = holder_table();
  std::string path = g_dir + "/holder.dbf";
  if (!write_bytes(path, holder.data(), holder.size())) std::abort();
  g_holder = VQ_USE(path.c_str(), "HOLDER", ZBE_OPEN_READONLY, ZBE_VQFOX);
  if (g_holder == 0) {
    std::fprintf(stderr, "cannot open %s through the engine: error %d\n", path.c_str(), VQ_ERRORTEST());
    std::abort();
  }
  std::atexit([] {
    VQ_CLOSEALL();
    for (const char* name : {"/f.dbf", "/f.fpt", "/holder.dbf", "/win.ini"}) unlink((g_dir + name).c_str());
    rmdir(g_dir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t dbfSize = size;
  const uint8_t* memo = nullptr;
  if (const void* at = memmem(data, size, kMemoMark, kMemoMarkLength)) {
    dbfSize = size_t(static_cast<const uint8_t*>(at) - data);
    memo = data + dbfSize + kMemoMarkLength;
  }
  if (!write_bytes(g_dbf, data, dbfSize)) std::abort();
  if (memo != nullptr) {
    if (!write_bytes(g_fpt, memo, size - dbfSize - kMemoMarkLength)) std::abort();
  } else {
    unlink(g_fpt.c_str());
  }

  const int mode = size % 2 != 0 ? ZBE_OPEN_SHARED : ZBE_OPEN_EXCLUSIVE;
  int16_t area = VQ_USE(g_dbf.c_str(), "FUZZ", mode, ZBE_VQFOX);
  if (area != 0) {
    if (area == g_holder) std::abort();
    walk(area);
    VQ_APPENDBLANK();
    VQ_REPLACE("1", ZBE_VT_CHARACTER, "fuzz");
    long budget = kMaxFieldReads;
    read_record(VQ_FIELDCOUNT(), false, budget);
    VQ_COMMIT();
    VQ_APPEND();
    expect_area(area);
    VQ_CLOSE();

    area = VQ_USE(g_dbf.c_str(), "FUZZ", ZBE_OPEN_READONLY, ZBE_VQFOX);
    if (area != 0) {
      VQ_GOBOTTOM();
      read_record(VQ_FIELDCOUNT(), true, budget);
      expect_area(area);
      VQ_CLOSE();
    }
  }
  VQ_ERRORTEST();
  if (VQ_WORKAREA(nullptr) != g_holder) {
    std::fprintf(stderr, "an area other than the holder is left open or current\n");
    std::abort();
  }
  return 0;
}
