// A fuzz input as a memo file: its first 24 bytes give the references of a
// fixed table's records (8 memo block numbers, 16 bits each, and the last
// 8 bytes of a V field), the rest is the table's FPT file. Every memo of
// every record is read through the engine (text, wrapped text, blob length,
// blob bytes, the V field as text), then one memo is rewritten and read
// again. A damaged memo file must give an error number, never a fault, a
// hang or a read out of bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zbe2016.h"

namespace {

constexpr size_t kRecords = 8;
constexpr size_t kPrefix = 2 * kRecords + 8;
constexpr uint32_t kMaxBlob = 1u << 22;  // reads of larger blobs take their length only

std::string g_dir;
std::string g_dbf;
std::string g_fpt;
int16_t g_holder = 0;
volatile long g_sink;  // what the reads touched

void put16(std::vector<uint8_t>& t, size_t at, unsigned v) {
  t[at] = uint8_t(v);
  t[at + 1] = uint8_t(v >> 8);
}

// Version 0xF5: ID C(2), NOTES M(10), V V(10); one record per reference.
std::vector<uint8_t> table(const uint8_t* prefix) {
  const unsigned fields = 3, recordLength = 1 + 2 + 10 + 10, headerLength = 32 * (fields + 1) + 1;
  std::vector<uint8_t> t(headerLength, 0);
  t[0] = 0xF5;
  t[1] = 126;
  t[2] = 1;
  t[3] = 1;
  t[4] = uint8_t(kRecords);
  put16(t, 8, headerLength);
  put16(t, 10, recordLength);
  const char* names[] = {"ID", "NOTES", "V"};
  const char types[] = {'C', 'M', 'V'};
  const uint8_t lengths[] = {2, 10, 10};
  for (unsigned i = 0; i < fields; ++i) {
    std::memcpy(&t[32 + 32 * i], names[i], std::strlen(names[i]));
    t[32 + 32 * i + 11] = uint8_t(types[i]);
    t[32 + 32 * i + 16] = lengths[i];
  }
  t[headerLength - 1] = 0x0D;
  for (size_t r = 0; r < kRecords; ++r) {
    char rec[32];
    const unsigned block = unsigned(prefix[2 * r] | prefix[2 * r + 1] << 8);
    std::snprintf(rec, sizeof rec, " %02u%10u", unsigned(r), block);
    for (size_t i = 0; i < 13; ++i) t.push_back(uint8_t(rec[i]));
    // The V field: its first two bytes blank, then the input's 8 bytes.
    t.push_back(' ');
    t.push_back(' ');
    for (size_t i = 0; i < 8; ++i) t.push_back(prefix[2 * kRecords + i]);
  }
  t.push_back(0x1A);
  return t;
}

void read_memos() {
  std::vector<char> buf;
  for (VQ_GOTOP(); !VQ_EOF(); VQ_SKIP(1)) {
    for (int wrap : {0, 12}) {
      char* text = VQ_GETMEMO("NOTES", wrap);
      if (text == nullptr) std::abort();
      g_sink = g_sink + long(std::strlen(text));
      VQ_MEMDEALLOC(text);  // ignores the result buffer
    }
    const uint32_t n = VQ_GETBLOBLENGTH("NOTES");
    if (n <= kMaxBlob) {
      buf.assign(size_t(n) + 1, 0);
      if (VQ_GETBLOBN("NOTES", buf.data(), buf.size()) > n + 0u && n != 0) std::abort();
    }
    char small[5];
    VQ_GETBLOBN("NOTES", small, sizeof small);
    VQ_FIELDTYPE("NOTES");
    VQ_EMPTY("NOTES");
    if (VQ_GETSTRING("V") == nullptr) std::abort();
    VQ_FIELDTYPE("V");
    VQ_GETDOUBLE("V");
    VQ_GETDATESTRING("V");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzzsupport::scratch_dir();
  g_dbf = g_dir + "/m.dbf";
  g_fpt = g_dir + "/m.fpt";
  fuzzsupport::engine_settings(g_dir);
  // An area open for the whole run keeps the driver library loaded.
  const uint8_t zero[kPrefix] = {0};
  std::vector<uint8_t> holder = table(zero);
  const std::string path = g_dir + "/holder.dbf";
  if (!fuzzsupport::write_bytes(path, holder.data(), holder.size())) std::abort();
  std::vector<uint8_t> memo(512, 0);
  memo[3] = 8;   // next free block
  memo[7] = 64;  // block size
  if (!fuzzsupport::write_bytes(g_dir + "/holder.fpt", memo.data(), memo.size())) std::abort();
  g_holder = VQ_USE(path.c_str(), "HOLDER", ZBE_OPEN_READONLY, ZBE_VQFOX);
  if (g_holder == 0) std::abort();
  std::atexit([] {
    VQ_CLOSEALL();
    for (const char* name : {"/m.dbf", "/m.fpt", "/holder.dbf", "/holder.fpt", "/win.ini"})
      unlink((g_dir + name).c_str());
    rmdir(g_dir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPrefix) return 0;
  std::vector<uint8_t> dbf = table(data);
  if (!fuzzsupport::write_bytes(g_dbf, dbf.data(), dbf.size())) std::abort();
  if (!fuzzsupport::write_bytes(g_fpt, data + kPrefix, size - kPrefix)) std::abort();
  const int mode = size % 2 != 0 ? ZBE_OPEN_SHARED : ZBE_OPEN_EXCLUSIVE;
  int16_t area = VQ_USE(g_dbf.c_str(), "MEMO", mode, ZBE_VQFOX);
  if (area != 0) {
    read_memos();
    VQ_GO(1 + data[0] % kRecords);
    VQ_REPLACE("NOTES", ZBE_VT_MEMO, "a memo rewritten by the fuzzer");
    VQ_COMMIT();
    read_memos();
    VQ_CLOSE();
  }
  VQ_ERRORTEST();
  if (VQ_WORKAREA(nullptr) != g_holder) std::abort();
  return 0;
}
