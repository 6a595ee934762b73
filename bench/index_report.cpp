// The index report: one order of 20-byte keys built by repeated inserts
// (1,000,000 keys unless told), then random exact seeks and a full ordered
// walk through the index engine, each beside its floor measured in the same
// run: std::lower_bound over a sorted in-memory vector of the same keys for
// the seeks, a natural-order scan of the table for the walk. The index
// engine is linked in directly to build the order, with a small service
// table of its own. Then the same table and bag through the engine's
// calls: VQ_SEEK and the VQ_SKIP(1) walk in the tag's order beside the
// natural-order scan.
//
//   lumora_index_report [--keys=N] [--seeks=N] [--repeat=N]
//
// Environment: LUMORA_BENCH_KEYS, LUMORA_BENCH_REPEAT. Exit status 0, 1
// when a step failed (an error reported, a key not found, a wrong count).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zbe/dbfarea.h"
#include "file.h"
#include "index.h"
#include "methods.h"
#include "plat/platform.h"
#include "services.h"
#include "zbe2016.h"

extern "C" const METHODTABLE* GETFUNCTABLE();

namespace {

using Key = std::array<char, 20>;

_TASKINFO_ g_row;
AREAROW g_areas[AREATABLE_ROWS];
_WORKAREA_ g_area;
SERVICETABLE g_services;
int g_errors = 0;

_TASKINFO_* taskptr() { return &g_row; }
int16_t vqerror(int code, const char* arg) {
  std::fprintf(stderr, "error %d %s\n", code, arg ? arg : "");
  ++g_errors;
  return 0;
}
void vqerrormsg(int code) { vqerror(code, nullptr); }
void* memalloc(uint32_t n) { return plat::block_alloc(n); }
void* memrealloc(void* p, uint32_t n) { return plat::block_realloc(p, n); }
void memdealloc(void* p) { plat::block_free(p); }

void install() {
  g_row.task = 1;
  g_row.errorLevel = 1;
  g_row.lockTimeout = 1;
  g_row.memoBlockSize = 64;
  g_row.turboRead = 1;
  std::strcpy(g_row.datePicture, "MM/DD/YY");
  g_row.areaTable = g_areas;
  g_services.TASKPTR = taskptr;
  g_services.VQERROR = vqerror;
  g_services.VQERRORMSG = vqerrormsg;
  g_services.VQ_MEMALLOC = memalloc;
  g_services.VQ_MEMREALLOC = memrealloc;
  g_services.VQ_MEMDEALLOC = memdealloc;
  // The engine's own collation services, as the driver gets them.
  g_services.LMEMCMP = LMEMCMP;
  g_services.LNEXTCHAR = LNEXTCHAR;
  g_services.LPREVCHAR = LPREVCHAR;
  vcdx::g_services = &g_services;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long option(int argc, char** argv, const char* name, const char* env, long fallback) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return std::atol(argv[i] + prefix.size());
  if (const char* e = env ? std::getenv(env) : nullptr) return std::atol(e);
  return fallback;
}

// A table of n records NAME C(20) holding the keys, written in one piece.
void write_table(const std::string& path, const std::vector<Key>& keys) {
  const uint32_t n = uint32_t(keys.size());
  std::vector<unsigned char> h(65, 0);
  h[0] = 0x03;
  h[1] = 126;
  h[2] = 1;
  h[3] = 1;
  std::memcpy(&h[4], &n, 4);
  h[8] = 65;
  h[10] = 21;
  std::memcpy(&h[32], "NAME", 4);
  h[43] = 'C';
  h[48] = 20;
  h[64] = 0x0D;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(h.data(), 1, h.size(), f);
  std::vector<char> rec(21);
  rec[0] = ' ';
  for (const Key& k : keys) {
    std::memcpy(rec.data() + 1, k.data(), 20);
    std::fwrite(rec.data(), 1, rec.size(), f);
  }
  std::fputc(0x1A, f);
  std::fclose(f);
}

struct Row {
  std::string step, per;
  double time, floor;
  double goal;
};

// The same table and bag through the engine's calls, in the same run: the
// natural-order scan and the VQ_SKIP(1) walk in the tag's order (each
// skipping alone, and reading each record's key field), and random
// VQ_SEEKs. A walk's goal is twice the scan of the same kind; a seek's is
// the time of ten records read in natural order. False when a step failed.
bool orders_through_vq(const std::string& table, const std::string& bagPath, const std::vector<Key>& keys,
                       const std::vector<size_t>& queries, int repeat) {
  VQ_SETSTRINGTYPE(1);
  if (VQ_USE(table.c_str(), "ORDERS", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX) <= 0 || VQ_INDEXOPEN(bagPath.c_str()) < 0) {
    std::fprintf(stderr, "orders through VQ_: open failed (engine error %d)\n", VQ_ERRORTEST());
    return false;
  }
  const int32_t n = VQ_RECCOUNT();
  // read: each record's key field is read too, as a program reading the
  // records would.
  auto walk = [&](int order, bool read) {
    VQ_SETORDER(order);
    int32_t seen = 0;
    const double t0 = now();
    for (VQ_GOTOP(); !VQ_EOF(); VQ_SKIP(1)) seen += !read || VQ_GETSTRING("NAME")[0] != 0;
    const double t = now() - t0;
    return seen == n ? t : -1.0;
  };
  std::vector<double> scans, reads, walks, walkReads, seekTimes;
  bool ok = true;
  for (int run = 0; run < repeat && ok; ++run) {
    scans.push_back(walk(0, false));
    reads.push_back(walk(0, true));
    walks.push_back(walk(1, false));
    walkReads.push_back(walk(1, true));
    long found = 0;
    char key[21] = {};
    const double t0 = now();
    for (size_t q : queries) {
      std::memcpy(key, keys[q].data(), 20);
      found += VQ_SEEK(key) == -1;
    }
    seekTimes.push_back(now() - t0);
    ok = scans.back() > 0 && reads.back() > 0 && walks.back() > 0 && walkReads.back() > 0 && found == long(queries.size()) && VQ_ERRORTEST() == 0;
  }
  VQ_CLOSE();
  if (!ok) {
    std::fprintf(stderr, "orders through VQ_: a step failed (engine error %d)\n", VQ_ERRORTEST());
    return false;
  }
  const double scan = median(scans), read = median(reads), ordered = median(walks), seeks = median(seekTimes);
  const double orderedRead = median(walkReads);
  const double perRecord = read / n, perSeek = seeks / double(queries.size());
  std::printf("\n## Orders through VQ_: %d records, tag on NAME C(20), median of %d run(s)\n\n", n, repeat);
  std::printf("| step | time | per second | ratio to the natural-order scan | goal | met |\n|---|---|---|---|---|---|\n");
  std::printf("| natural-order scan (VQ_SKIP(1)) | %.3f s | %.0f records | 1.0× | | |\n", scan, n / scan);
  std::printf("| natural-order read (VQ_SKIP(1), VQ_GETSTRING) | %.3f s | %.0f records | %.2f× | | |\n", read, n / read,
              read / scan);
  std::printf("| walk in the tag's order (VQ_SKIP(1)) | %.3f s | %.0f records | %.2f× | ≤ 2× | %s |\n", ordered,
              n / ordered, ordered / scan, ordered <= 2 * scan ? "yes" : "no");
  std::printf("| walk in the tag's order, reading (VQ_SKIP(1), VQ_GETSTRING) | %.3f s | %.0f records | %.2f× the read "
              "| ≤ 2× | %s |\n",
              orderedRead, n / orderedRead, orderedRead / read, orderedRead <= 2 * read ? "yes" : "no");
  std::printf("| random VQ_SEEK | %.3f s | %.0f seeks | %.1f records read | < 10 | %s |\n", seeks,
              double(queries.size()) / seeks, perSeek / perRecord, perSeek < 10 * perRecord ? "yes" : "no");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const long keysWanted = option(argc, argv, "keys", "LUMORA_BENCH_KEYS", 1000000);
  const long seeks = option(argc, argv, "seeks", nullptr, std::max(1L, keysWanted / 10));
  const int repeat = int(option(argc, argv, "repeat", "LUMORA_BENCH_REPEAT", 3));
  install();
  char tmpl[] = "/tmp/lumora-index-report-XXXXXX";
  const char* base = std::getenv("TMPDIR");
  std::string dirTemplate = std::string(base && *base ? base : "/tmp") + "/lumora-index-report-XXXXXX";
  std::vector<char> dirBuf(dirTemplate.begin(), dirTemplate.end());
  dirBuf.push_back(0);
  if (!mkdtemp(dirBuf.data()) && !mkdtemp(tmpl)) return 1;
  const std::string dir = dirBuf.data();
  const std::string table = dir + "/BENCH.DBF", bagPath = dir + "/BENCH.CDX";

  std::mt19937_64 rng(20261227);
  std::vector<Key> keys(static_cast<size_t>(keysWanted));
  for (Key& k : keys)
    for (char& c : k) c = char('A' + rng() % 26);
  write_table(table, keys);
  std::fprintf(stderr, "table of %ld records written\n", keysWanted);

  g_areas[1].type = 2;
  g_areas[1].area = &g_area;
  g_row.currentArea = 1;
  g_area.taskRow = &g_row;
  g_area.areaNumber = 1;
  g_area.methods = GETFUNCTABLE();
  std::string alias = "BENCH";
  DBOPENINFO req{1, table.c_str(), alias.data(), 0, 0};
  if (!g_area.methods->DBFOPEN(&g_area, &req)) return 1;
  WA* wa = &g_area;

  ORDERBAG* bag = ORDERBAGCREATE(wa, bagPath.c_str(), 1);
  ORDERTAG* order = bag ? ORDERTAGADD(bag, "NAME", "NAME", "", VT_CHARACTER, 20, 0, 0) : nullptr;
  if (!order) return 1;
  double t0 = now();
  for (size_t i = 0; i < keys.size(); ++i)
    TAGINSERTKEY(order, reinterpret_cast<const unsigned char*>(keys[i].data()), uint32_t(i + 1));
  TAGFLUSHPAGES(order, 0);
  const double buildTime = now() - t0;
  const ORDERCHECK shape = ORDERVALIDATE(order, uint32_t(keysWanted));
  std::fprintf(stderr, "order built: %.2f s, depth %d, %s\n", buildTime, shape.depth, shape.ok ? "valid" : shape.what);
  bool failed = !shape.ok || shape.keys != uint32_t(keysWanted);

  std::vector<Key> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  std::vector<size_t> queries(static_cast<size_t>(seeks));
  for (size_t& q : queries) q = size_t(rng() % keys.size());

  std::vector<double> seekTimes, seekFloors, walkTimes, walkFloors;
  volatile long sink = 0;
  for (int run = 0; run < repeat; ++run) {
    t0 = now();
    long found = 0;
    for (size_t q : queries) {
      const Key& k = keys[q];
      auto it = std::lower_bound(sorted.begin(), sorted.end(), k);
      found += it != sorted.end() && *it == k;
    }
    seekFloors.push_back(now() - t0);
    sink = sink + found;
    t0 = now();
    long hits = 0;
    for (size_t q : queries)
      hits += TAGSEEKKEY(order, reinterpret_cast<const unsigned char*>(keys[q].data()), 20, 0) == 0;
    seekTimes.push_back(now() - t0);
    if (hits != seeks) failed = true;

    // The floor reads each record's key field, as the walk hands over each
    // key: a skip alone need not read the record at all.
    t0 = now();
    long scanned = 0;
    char name[32];
    g_area.methods->DBFGOTOP(wa);
    while (!wa->dbf->eof) {
      _VALUE_ v{};
      v.type = VT_CHARACTER;
      v.value.text = name;
      if (g_area.methods->DBFGETVALUE(wa, 1, &v) && name[0]) ++scanned;
      g_area.methods->DBFSKIP(wa, 1);
    }
    walkFloors.push_back(now() - t0);
    t0 = now();
    long walked = 0;
    for (uint32_t r = TAGGOTOP(order) ? 0 : order->currentRecord; r; r = TAGSKIPKEYS(order, 1, 1)) ++walked;
    walkTimes.push_back(now() - t0);
    if (walked != keysWanted || scanned != keysWanted) failed = true;
  }
  const Row rows[] = {
      {"random exact seeks", "seek", median(seekTimes), median(seekFloors), 20},
      {"full ordered walk", "key", median(walkTimes), median(walkFloors), 3},
  };
  std::printf("\n## Index: %ld keys of 20 bytes, order depth %d, median of %d run(s)\n\n", keysWanted, shape.depth,
              repeat);
  std::printf("Built by %ld inserts in %.2f s (%.0f inserts per second).\n\n", keysWanted, buildTime,
              double(keysWanted) / buildTime);
  std::printf("| step | time | per second | floor | floor time | ratio | goal | met |\n|---|---|---|---|---|---|---|---|\n");
  const long counts[] = {seeks, keysWanted};
  const char* floors[] = {"std::lower_bound, sorted vector", "natural-order scan (DBFSKIP, DBFGETVALUE)"};
  for (int i = 0; i < 2; ++i) {
    const Row& r = rows[i];
    const double ratio = r.time / r.floor;
    std::printf("| %s | %.3f s | %.0f %ss | %s | %.3f s | %.1f× | ≤ %.0f× | %s |\n", r.step.c_str(), r.time,
                double(counts[i]) / r.time, r.per.c_str(), floors[i], r.floor, ratio, r.goal,
                ratio <= r.goal ? "yes" : "no");
  }
  ORDERBAGCLOSE(bag);
  g_area.methods->DBFCLOSE(wa);
  if (!orders_through_vq(table, bagPath, keys, queries, repeat)) failed = true;
  std::remove(bagPath.c_str());
  std::remove(table.c_str());
  rmdir(dir.c_str());
  if (g_errors) failed = true;
  return failed ? 1 : 0;
}
