// A fuzz input as an expression text (up to its first NUL), compiled and
// evaluated against a small table with a field of every type through the
// VQ_ calls: as an evaluation, as a filter walked both ways and as a LOCATE
// condition, also with the fields of a second area. A text either compiles
// or is refused with one of the expression errors; nothing it says may read
// or write outside the work buffer (the sanitizers watch that).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "plat/platform.h"
#include "zbe2016.h"

namespace {

std::string g_dir;
int16_t g_main = 0;
std::vector<int> g_codes;

int record_box(intptr_t, const char* text, const char*, unsigned) {
  int code = 0;
  if (text && std::sscanf(text, "Error: %d", &code) == 1) g_codes.push_back(code);
  return plat::IDOK;
}
const plat::UiServices kRecorder{record_box, nullptr};

// What an expression text may make the engine report.
bool expected(int code) {
  switch (code) {
    case 2900:  // a day number beyond any calendar shown as a date
    case 3300:  // LOCATE continued without a condition
    case 6230:  // a path not built yet (V fields)
    case 6300: case 6400: case 6500: case 6600: case 6700: case 6800: case 6900:
    case 7000: case 7100: case 7200: case 7300: case 7400: case 7500: case 7600: case 7700: case 7800:
      return true;
    default:
      return false;
  }
}

void check_reports() {
  while (int16_t c = VQ_ERRORTEST()) g_codes.push_back(c);
  for (int c : g_codes)
    if (!expected(c)) {
      std::fprintf(stderr, "unexpected error %d\n", c);
      std::abort();
    }
  g_codes.clear();
}

// A table of every field type the evaluator reads: C, N, F, D, L.
std::string table(const std::vector<std::string>& records) {
  struct F {
    const char* name;
    char type;
    int length, decimals;
  } fields[] = {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 10, 2}, {"RATE", 'F', 8, 3},
                {"BORN", 'D', 8, 0},  {"FLAG", 'L', 1, 0},    {"CITY", 'C', 6, 0}};
  int recordLength = 1;
  for (const F& f : fields) recordLength += f.length;
  const int n = int(sizeof fields / sizeof fields[0]);
  std::string t(32, '\0');
  t[0] = 0x03;
  t[1] = 96;
  t[2] = 1;
  t[3] = 1;
  unsigned count = unsigned(records.size());
  std::memcpy(&t[4], &count, 4);
  t[8] = char((32 * n + 33) & 0xFF);
  t[9] = char((32 * n + 33) >> 8);
  t[10] = char(recordLength);
  for (const F& f : fields) {
    std::string d(32, '\0');
    std::memcpy(&d[0], f.name, std::strlen(f.name));
    d[11] = f.type;
    d[16] = char(f.length);
    d[17] = char(f.decimals);
    t += d;
  }
  t += '\r';
  for (std::string r : records) {
    r.resize(size_t(recordLength), ' ');
    t += r;
  }
  t += '\x1A';
  return t;
}

void write(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumora-expr-fuzz-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) std::abort();
  g_dir = buf.data();
  setenv("ZBE_WININI", (g_dir + "/win.ini").c_str(), 1);
  unsetenv("ZBE_DRIVER_DIR");
  plat::set_ui_services(&kRecorder);
  VQ_SETSTRINGTYPE(1);
  VQ_ERRORLEVEL(1);
  VQ_SETERRORHOOK(1);
  write(g_dir + "/main.dbf", table({" Ana Silva    1234.50   0.12519700115TLisboa",
                                    " Bruno         -3.25  -1.50019851231FPorto ",
                                    "*ka        500001.00   2.000        t      ",
                                    "           \x01\x02\x03       abc     19991345y\xE9vora "}));
  write(g_dir + "/other.dbf", table({" other        7.00   1.00020000229TFaro  "}));
  if (VQ_USE((g_dir + "/other.dbf").c_str(), "OTHER", ZBE_OPEN_READONLY, ZBE_VQFOX) == 0) std::abort();
  g_main = VQ_USE((g_dir + "/main.dbf").c_str(), "MAIN", ZBE_OPEN_READONLY, ZBE_VQFOX);
  if (g_main == 0) std::abort();
  std::atexit([] {
    VQ_CLOSEALL();
    for (const char* name : {"/main.dbf", "/other.dbf", "/win.ini"}) unlink((g_dir + name).c_str());
    rmdir(g_dir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  const char* e = text.c_str();
  VQ_SELECT(g_main);
  for (uint32_t r : {1u, 3u, 4u, 5u}) {
    VQ_GO(r);
    const int16_t kind = VQ_EVALTEST(e);
    const char* s = VQ_EVALSTRING(e);
    if (s == nullptr) std::abort();
    VQ_EVALNUMERIC(e);
    VQ_EVALLOGICAL(e);
    if (kind < 0 || kind > 3) std::abort();
    check_reports();
  }
  VQ_SETDELETED(size & 1);
  VQ_SETFILTER(e);
  VQ_GOTOP();
  for (int i = 0; i < 6 && !VQ_EOF(); ++i) VQ_SKIP(1);
  VQ_GOBOTTOM();
  for (int i = 0; i < 6 && !VQ_BOF(); ++i) VQ_SKIP(-1);
  VQ_DBFILTER();
  VQ_SETFILTER("");
  VQ_SETDELETED(0);
  check_reports();
  VQ_GOTOP();
  for (int32_t found = VQ_LOCATE(e, 0, 0), n = 0; found != 0 && n < 6; ++n) found = VQ_LOCATE(e, 0, 1);
  VQ_GOBOTTOM();
  VQ_LOCATE(e, 1, 0);
  VQ_LOCATE("", 0, 0);
  check_reports();
  if (VQ_WORKAREA(nullptr) != g_main) std::abort();
  return 0;
}
