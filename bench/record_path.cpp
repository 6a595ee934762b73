// The record-path report: for one generated table (NAME C(20), CITY C(15),
// AMOUNT N(12,2), BORN D, FLAG L; 1,000,000 records unless told), each step
// of the record path through the public VQ_ calls beside its floor, the
// plain system calls that move the same bytes, measured back to back in the
// same run; the system calls each step makes per operation, counted by the
// program's own definitions of the C library's file calls (call_count.c);
// each step's goal and whether this run meets it; and the sha256 of every
// table a step writes, compared with the recorded ones, so that a faster
// record path can be shown to write the same files.
//
//   lumora_record_path [--records=N] [--repeat=N] [--expected=FILE]
//                      [--write-expected]
//
// Environment: LUMORA_BENCH_RECORDS, LUMORA_BENCH_REPEAT (defaults for the
// options). Exit status 0, 1 when a step failed, 2 when a fingerprint
// differs from the recorded one.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "call_count.h"
#include "sha256.h"
#include "zbe2016.h"

namespace bench {
namespace {

constexpr size_t kPiece = 64 * 1024;  // the floors' transfer size
constexpr int64_t kBlock = 1024;      // the driver's cache block
const char* const kFieldNames[5] = {"NAME", "CITY", "AMOUNT", "BORN", "FLAG"};
volatile long g_sink;  // what the reads touched, so that they are not optimised away

struct Calls {
  uint64_t n[CALL_KINDS] = {};
  static Calls now() {
    Calls c;
    call_counts(c.n);
    return c;
  }
  Calls operator-(const Calls& o) const {
    Calls c;
    for (int k = 0; k < CALL_KINDS; ++k) c.n[k] = n[k] - o.n[k];
    return c;
  }
  Calls& operator+=(const Calls& o) {
    for (int k = 0; k < CALL_KINDS; ++k) n[k] += o.n[k];
    return *this;
  }
  bool operator==(const Calls& o) const { return std::equal(n, n + CALL_KINDS, o.n); }
  uint64_t total() const {
    uint64_t t = 0;
    for (uint64_t v : n) t += v;
    return t;
  }
  uint64_t writes() const { return n[CALL_WRITE] + n[CALL_PWRITE]; }
};

struct Timed {
  double seconds = 0;
  Calls calls;         // the whole step
  Calls loop;          // the operations alone, without the open, commit and close
  double probe = 0;    // the CPU probe's time just before (cpu_probe)
};

// A fixed loop of four independent chains of register arithmetic, timed:
// what the CPU's execution units alone give the program. The shared machines
// these reports run on at times give the program about half of a core for
// seconds (another guest on the same core, the probe then takes about twice
// as long, while a chain of dependent multiplications, which waits on its
// own results, keeps its time: the clock does not change). The floors, which
// mostly move memory or make system calls, slow down far less then than the
// steps, which mostly run code, and a ratio of such a run says little about
// the code. Each run and floor is measured right after a probe; the report
// shows the probes, and a goal that all runs miss but at least two runs made
// at full speed meet is reported as met at full CPU speed.
volatile uint64_t g_probeSink;
double g_bestProbe = 0;  // the fastest probe of the program so far
double cpu_probe() {
  const auto t0 = std::chrono::steady_clock::now();
  uint64_t a = 1, b = 2, c = 3, d = 4;
  for (uint64_t i = 0; i < 10000000; ++i) {
    a += i;
    b ^= i;
    c += a >> 1;
    d ^= b << 1;
    __asm__ volatile("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d));  // kept in registers, not folded
  }
  g_probeSink = a ^ b ^ c ^ d;
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (g_bestProbe == 0 || t < g_bestProbe) g_bestProbe = t;
  return t;
}
// A run was made at full speed when its probe took at most this much more
// than the fastest probe of the program.
constexpr double kFullSpeed = 1.5;

// Where a measured step's operations begin and end (a step that marks
// neither is all operations).
Calls g_loopStart, g_loopEnd;
bool g_loopBegun, g_loopEnded;
void loop_begins() {
  g_loopStart = Calls::now();
  g_loopBegun = true;
}
void loop_ends() {
  g_loopEnd = Calls::now();
  g_loopEnded = true;
}

// Runs f (false: the step failed, the report stops) between two readings of
// the monotonic clock and of the call counts.
Timed measure(const char* what, const std::function<bool()>& f) {
  const double probe = cpu_probe();
  g_loopBegun = g_loopEnded = false;
  const Calls before = Calls::now();
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = f();
  const auto t1 = std::chrono::steady_clock::now();
  const Calls after = Calls::now();
  if (!ok) {
    std::fprintf(stderr, "%s failed (engine error %d)\n", what, VQ_ERRORTEST());
    std::exit(1);
  }
  Timed t{std::chrono::duration<double>(t1 - t0).count(), after - before, {}, probe};
  t.loop = (g_loopEnded ? g_loopEnd : after) - (g_loopBegun ? g_loopStart : before);
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::string fmt(const char* f, double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, x);
  return buf;
}

std::string seconds_text(double s) {
  if (s >= 1) return fmt("%.2f s", s);
  if (s >= 1e-3) return fmt("%.1f ms", s * 1e3);
  return fmt("%.0f µs", s * 1e6);
}

// One line of the report.
struct Row {
  std::string step;
  std::string floor;  // how the floor is measured; empty: no floor
  std::string per;    // the operation the calls are counted per
  uint64_t ops = 0;   // operations per run
  std::vector<Timed> runs, floors;
  std::string goal, measured;
  std::optional<bool> met;  // with a ratio or spread goal: the step's other conditions
  double ratioGoal = 0;     // at most this ratio to the floor; 0: none
  double spreadGoal = 0;    // the slowest run at most this times the fastest; 0: none

  std::vector<size_t> all_pairs() const {
    std::vector<size_t> v(runs.size());
    for (size_t i = 0; i < v.size(); ++i) v[i] = i;
    return v;
  }
  // The runs (and their floors, measured back to back before them) made at
  // full speed: their probes within kFullSpeed of the program's fastest.
  std::vector<size_t> full_speed_pairs() const {
    std::vector<size_t> v;
    for (size_t i = 0; i < runs.size(); ++i)
      if (pair_full_speed(i)) v.push_back(i);
    return v;
  }
  bool pair_full_speed(size_t i) const {
    const double limit = kFullSpeed * g_bestProbe;
    return runs[i].probe <= limit && (floors.empty() || (i < floors.size() && floors[i].probe <= limit));
  }
  // 0 without floors.
  double ratio_of(const std::vector<size_t>& pairs) const {
    std::vector<double> t, f;
    for (size_t i : pairs)
      if (i < floors.size()) t.push_back(runs[i].seconds), f.push_back(floors[i].seconds);
    return f.empty() ? 0 : median(t) / median(f);
  }
  double spread_of(const std::vector<size_t>& pairs) const {
    double lo = runs[pairs.front()].seconds, hi = lo;
    for (size_t i : pairs) lo = std::min(lo, runs[i].seconds), hi = std::max(hi, runs[i].seconds);
    return hi / lo;
  }
  // Two runs at least, unless the step was run once: one pair alone (a floor
  // that happened to be slow, say) does not decide a goal, and a spread needs two.
  bool judge(const std::vector<size_t>& pairs) const {
    if (pairs.empty() || (pairs.size() < 2 && runs.size() > 1)) return false;
    if (ratioGoal != 0 && floors.size() != runs.size()) return false;
    return met.value_or(false) && (ratioGoal == 0 || ratio_of(pairs) <= ratioGoal) &&
           (spreadGoal == 0 || spread_of(pairs) <= spreadGoal);
  }
  // "met" on all runs; else "met at full CPU speed" when the runs made at
  // full speed meet the goals; else "not met".
  std::string verdict() const {
    if (!met) return "-";
    if (judge(all_pairs())) return "met";
    const std::vector<size_t> full = full_speed_pairs();
    if ((ratioGoal != 0 || spreadGoal != 0) && !full.empty() && judge(full)) return "met at full CPU speed";
    return "not met";
  }
  double time() const {
    std::vector<double> t;
    for (const Timed& r : runs) t.push_back(r.seconds);
    return median(t);
  }
  double floor_time() const {
    std::vector<double> t;
    for (const Timed& r : floors) t.push_back(r.seconds);
    return t.empty() ? 0 : median(t);
  }
  double ratio() const { return floors.empty() ? 0 : time() / floor_time(); }
  // Mean calls per operation of `kind` (CALL_KINDS: all) over the runs,
  // the open, commit and close left out.
  double per_op(int kind) const {
    uint64_t sum = 0;
    for (const Timed& r : runs) sum += kind == CALL_KINDS ? r.loop.total() : r.loop.n[kind];
    return double(sum) / double(runs.size()) / double(std::max<uint64_t>(ops, 1));
  }
  // Mean calls per run of the open, commit and close.
  double outside_loop() const {
    uint64_t sum = 0;
    for (const Timed& r : runs) sum += r.calls.total() - r.loop.total();
    return double(sum) / double(runs.size());
  }
  // The most calls of `kind` in one run (CALL_KINDS: all; -1: writes).
  uint64_t most(int kind) const {
    uint64_t m = 0;
    for (const Timed& r : runs)
      m = std::max(m, kind == CALL_KINDS ? r.calls.total() : kind < 0 ? r.calls.writes() : r.calls.n[kind]);
    return m;
  }
  bool same_calls_every_run() const {
    for (const Timed& r : runs)
      if (!(r.calls == runs.front().calls)) return false;
    return true;
  }
  double spread() const {  // slowest run / fastest run
    double lo = runs.front().seconds, hi = lo;
    for (const Timed& r : runs) lo = std::min(lo, r.seconds), hi = std::max(hi, r.seconds);
    return hi / lo;
  }
};

// The sha256 of a table file with the header's date of last update (bytes 1
// to 3) zeroed, as that changes with the day the table is written.
std::string table_sha(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return "unreadable";
  for (size_t i = 1; i < 4 && i < bytes.size(); ++i) bytes[i] = 0;
  return sha256_hex(bytes.data(), bytes.size());
}

std::string image_sha(std::vector<unsigned char> image) {
  for (size_t i = 1; i < 4 && i < image.size(); ++i) image[i] = 0;
  return sha256_hex(image.data(), image.size());
}

struct Options {
  uint32_t records = 1000000;
  int repeat = 3;
  std::string expected = LUMORA_BENCH_EXPECTED;
  bool write_expected = false;
};

[[noreturn]] void usage(const char* bad) {
  std::fprintf(stderr,
               "unknown option %s\nusage: lumora_record_path [--records=N] [--repeat=N] [--expected=FILE] "
               "[--write-expected]\n",
               bad);
  std::exit(1);
}

long number(const char* text, const char* what, long lo, long hi) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < lo || v > hi) {
    std::fprintf(stderr, "%s: %s is not a number from %ld to %ld\n", what, text, lo, hi);
    std::exit(1);
  }
  return v;
}

Options parse(int argc, char** argv) {
  Options o;
  if (const char* e = std::getenv("LUMORA_BENCH_RECORDS"); e && *e)
    o.records = uint32_t(number(e, "LUMORA_BENCH_RECORDS", 10, 100000000));
  if (const char* e = std::getenv("LUMORA_BENCH_REPEAT"); e && *e)
    o.repeat = int(number(e, "LUMORA_BENCH_REPEAT", 1, 100));
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      size_t n = std::strlen(name);
      return a.compare(0, n, name) == 0 ? argv[i] + n : nullptr;
    };
    if (const char* v = value("--records="))
      o.records = uint32_t(number(v, "--records", 10, 100000000));
    else if (const char* v = value("--repeat="))
      o.repeat = int(number(v, "--repeat", 1, 100));
    else if (const char* v = value("--expected="))
      o.expected = v;
    else if (a == "--write-expected")
      o.write_expected = true;
    else
      usage(argv[i]);
  }
  return o;
}

// The recorded fingerprints: lines "<records> <table> <sha256>", '#' starts
// a comment.
using Fingerprints = std::map<std::pair<uint32_t, std::string>, std::string>;

Fingerprints read_fingerprints(const std::string& path) {
  Fingerprints out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    uint32_t records = 0;
    std::string name, sha;
    if (ls >> records >> name >> sha) out[{records, name}] = sha;
  }
  return out;
}

bool write_fingerprints(const std::string& path, const Fingerprints& all) {
  std::ofstream out(path, std::ios::trunc);
  out << "# sha256 of the tables lumora_record_path writes, with the header's date bytes\n"
         "# (1 to 3) zeroed: <records> <table> <sha256>. The record path must keep\n"
         "# writing these bytes; lumora_record_path --write-expected records a run's.\n";
  for (const auto& [key, sha] : all) out << key.first << ' ' << key.second << ' ' << sha << '\n';
  return bool(out);
}

// The probe that the counting sees the libraries' own calls: a shared
// open, a locked change and a close, with the callers' objects noted.
bool check_counting(std::string& seen) {
  const std::string path = run_dir() + "/probe.dbf";
  if (!write_table(path, 3, kRecordPathLayout)) return false;
  call_origin_tracking(1);
  bool ok = VQ_USE(path.c_str(), "PROBE", ZBE_OPEN_SHARED, ZBE_VQFOX) != 0;
  if (ok) {
    VQ_GO(2);
    ok = VQ_RLOCK(2) != 0;
    VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "probe");
    VQ_UNLOCK(2);
    VQ_CLOSE();
  }
  call_origin_tracking(0);
  ok = ok && VQ_ERRORTEST() == 0;
  uint64_t plat[CALL_KINDS], driver[CALL_KINDS];
  call_origin_counts("libzbeplat", plat);
  call_origin_counts("libVCDX2016", driver);
  auto list = [](const uint64_t* c) {
    std::string s;
    for (int k = 0; k < CALL_KINDS; ++k)
      if (c[k]) s += (s.empty() ? "" : ", ") + std::string(call_kind_name(k)) + " " + std::to_string(c[k]);
    return s.empty() ? std::string("none") : s;
  };
  seen = "libzbeplat: " + list(plat) + "; libVCDX2016: " + list(driver);
  return ok && plat[CALL_OPEN] && plat[CALL_PREAD] && plat[CALL_PWRITE] && plat[CALL_FCNTL_SETLK] &&
         plat[CALL_CLOSE] && (driver[CALL_FSTAT] || driver[CALL_STAT]);
}

class Report {
 public:
  explicit Report(const Options& o)
      : o_(o),
        layout_(kRecordPathLayout),
        hl_(layout_.header_length()),
        rl_(layout_.record_length()),
        ops_(std::max<uint32_t>(1, o.records / 10)) {}

  int run();

 private:
  // The table of the reading and editing steps, back to its generated
  // bytes (synced), so that every run of a step starts from the same file.
  void restore() {
    if (!write_file(table_, image_)) fail("cannot write " + table_);
  }
  [[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
  }
  void fingerprint(const std::string& name, const std::string& sha) {
    auto [it, fresh] = shas_.emplace(name, sha);
    if (!fresh && it->second != sha) differing_runs_.insert(name);
  }

  // The floor of reading records: one pread of each of `records` (null:
  // records 1 to count, in order) through a descriptor of its own.
  bool pread_records(const uint32_t* records, uint32_t count);
  void fill(Row& row);
  void scan(Row& row, int mode);
  void random_go(Row& row, int mode);
  void shared_edit(Row& row);
  void exclusive_replace(Row& row, const std::vector<uint32_t>& records, const char* table);
  void print(const std::vector<Row>& rows, const std::string& counting);
  int check_fingerprints();

  const Options o_;
  const Layout layout_;
  const unsigned hl_, rl_;
  const uint32_t ops_;
  std::vector<unsigned char> image_;
  std::vector<uint32_t> picks_;
  std::string table_, fill_, floor_;
  std::map<std::string, std::string> shas_;
  std::set<std::string> differing_runs_;
  std::string image_sha_;
  long sink_ = 0;
};

void Report::fill(Row& row) {
  const uint32_t n = o_.records;
  std::vector<RecordValues> values(n);
  for (uint32_t i = 0; i < n; ++i) values[i] = record_values(i + 1);
  row.step = "fill (append blank + 5 VQ_REPLACE, exclusive, one commit)";
  row.floor = "write() of the same bytes in 64 KB pieces, fsync";
  row.per = "record";
  row.ops = n;
  for (int r = 0; r < o_.repeat; ++r) {
    ::unlink(floor_.c_str());
    row.floors.push_back(measure("fill floor", [&] {
      int fd = ::open(floor_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      bool ok = true;
      for (size_t at = 0; ok && at < image_.size(); at += kPiece) {
        size_t piece = std::min(kPiece, image_.size() - at);
        ok = ::write(fd, image_.data() + at, piece) == ssize_t(piece);
      }
      ok = ::fsync(fd) == 0 && ok;
      return ::close(fd) == 0 && ok;
    }));
    if (!write_table(fill_, 0, layout_)) fail("cannot write " + fill_);
    VQ_ERRORTEST();
    row.runs.push_back(measure("fill", [&] {
      if (VQ_USE(fill_.c_str(), "FILL", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX) == 0) return false;
      loop_begins();
      for (const RecordValues& v : values) {
        VQ_APPENDBLANK();
        VQ_REPLACE("NAME", ZBE_VT_CHARACTER, v.name);
        VQ_REPLACE("CITY", ZBE_VT_CHARACTER, v.city);
        const double amount = double(v.cents) / 100.0;
        VQ_REPLACE("AMOUNT", ZBE_VT_DOUBLE, &amount);
        VQ_REPLACE("BORN", ZBE_VT_CHARACTER, v.born);
        const int16_t flag = v.flag ? 1 : 0;
        VQ_REPLACE("FLAG", ZBE_VT_LOGICAL, &flag);
      }
      loop_ends();
      VQ_COMMIT();
      const bool counted = VQ_RECCOUNT() == int32_t(n);
      VQ_CLOSE();
      return counted && VQ_ERRORTEST() == 0;
    }));
    fingerprint("fill", table_sha(fill_));
  }
  const uint64_t blocks = (image_.size() + kBlock - 1) / kBlock;
  const uint64_t writes = row.most(-1), cuts = row.most(CALL_FTRUNCATE);
  // The header (block 0) may be written once more than the other blocks.
  const bool few_writes = writes <= blocks + 1 && cuts * 100 < n;
  row.goal = "same calls in every run, runs within 1.5x; <= 1 write per 1 KB block (+1 header); "
             "< 1 ftruncate per 100 records; <= 15x floor";
  row.measured = (row.runs.size() < 2 ? std::string("one run") :
                  std::string(row.same_calls_every_run() ? "same calls" : "calls differ") + ", slowest/fastest " +
                      fmt("%.2f", row.spread())) +
                 "; " + std::to_string(writes) + " writes for " + std::to_string(blocks) + " blocks; " +
                 std::to_string(cuts) + " ftruncates; " + fmt("%.1fx", row.ratio());
  row.met = row.same_calls_every_run() && few_writes;
  row.ratioGoal = 15;
  row.spreadGoal = 1.5;
}

bool Report::pread_records(const uint32_t* records, uint32_t count) {
  int fd = ::open(table_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unsigned char> buf(rl_);
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; ++i) {
    const uint32_t rec = records ? records[i] : i + 1;
    ok = ::pread(fd, buf.data(), rl_, off_t(hl_ + int64_t(rec - 1) * rl_)) == ssize_t(rl_);
    sink_ += buf[0];
  }
  return ::close(fd) == 0 && ok;
}

void Report::scan(Row& row, int mode) {
  const bool exclusive = mode == ZBE_OPEN_EXCLUSIVE;
  const uint32_t n = o_.records;
  row.step = exclusive ? "exclusive scan, 5 VQ_GETSTRING per record" : "shared scan, 5 VQ_GETSTRING per record";
  row.floor = exclusive ? "read() in 64 KB pieces, touching each record"
                        : "one " + std::to_string(rl_) + "-byte pread per record";
  row.per = "record";
  row.ops = n;
  std::vector<unsigned char> buf(kPiece);
  for (int r = 0; r < o_.repeat; ++r) {
    row.floors.push_back(measure("scan floor", [&] {
      if (!exclusive) return pread_records(nullptr, n);
      int fd = ::open(table_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      // Records start at hl + k * rl; touch the first byte of each.
      uint32_t seen = 0;
      int64_t at = 0, next = hl_;
      for (;;) {
        ssize_t got = ::read(fd, buf.data(), kPiece);
        if (got <= 0) break;
        for (; next < at + got && seen < n; next += rl_, ++seen) sink_ += buf[size_t(next - at)];
        at += got;
      }
      return ::close(fd) == 0 && seen == n;
    }));
    VQ_ERRORTEST();
    row.runs.push_back(measure("scan", [&] {
      if (VQ_USE(table_.c_str(), "SCAN", mode, ZBE_VQFOX) == 0) return false;
      loop_begins();
      uint32_t seen = 0;
      for (VQ_GOTOP(); !VQ_EOF(); VQ_SKIP(1), ++seen)
        for (const char* field : kFieldNames) sink_ += VQ_GETSTRING(field)[0];
      loop_ends();
      VQ_CLOSE();
      return seen == n && VQ_ERRORTEST() == 0;
    }));
  }
  const double goal = exclusive ? 40 : 1.5;
  row.goal = "<= " + fmt("%g", goal) + "x floor";
  row.measured = fmt("%.2fx", row.ratio());
  row.met = true;
  row.ratioGoal = goal;
}

void Report::random_go(Row& row, int mode) {
  const bool exclusive = mode == ZBE_OPEN_EXCLUSIVE;
  row.step = std::to_string(ops_) + " random VQ_GO + 5 VQ_GETSTRING, " + (exclusive ? "exclusive" : "shared");
  row.floor = std::to_string(ops_) + " " + std::to_string(rl_) + "-byte preads";
  row.per = "VQ_GO";
  row.ops = ops_;
  for (int r = 0; r < o_.repeat; ++r) {
    row.floors.push_back(measure("random floor", [&] { return pread_records(picks_.data(), ops_); }));
    VQ_ERRORTEST();
    row.runs.push_back(measure("random VQ_GO", [&] {
      if (VQ_USE(table_.c_str(), "RANDOM", mode, ZBE_VQFOX) == 0) return false;
      loop_begins();
      for (uint32_t rec : picks_) {
        VQ_GO(rec);
        for (const char* field : kFieldNames) sink_ += VQ_GETSTRING(field)[0];
      }
      loop_ends();
      const bool there = VQ_RECNO() == int32_t(picks_.back());
      VQ_CLOSE();
      return there && VQ_ERRORTEST() == 0;
    }));
  }
  row.goal = "<= 2x floor";
  row.measured = fmt("%.2fx", row.ratio());
  row.met = true;
  row.ratioGoal = 2;
}

// The new NAMEs of the editing steps, made before the timing: a different
// text for every change, as an unchanged image is not written.
std::vector<std::array<char, 24>> numbered_texts(size_t count, const char* prefix) {
  std::vector<std::array<char, 24>> out(count);
  for (size_t i = 0; i < count; ++i) std::snprintf(out[i].data(), out[i].size(), "%s %07u", prefix, unsigned(i));
  return out;
}

void Report::shared_edit(Row& row) {
  row.step = std::to_string(ops_) + " shared VQ_GO + VQ_RLOCK + VQ_REPLACE + VQ_UNLOCK";
  row.per = "cycle";
  row.ops = ops_;
  const std::vector<std::array<char, 24>> names = numbered_texts(ops_, "Editado");
  for (int r = 0; r < o_.repeat; ++r) {
    restore();
    VQ_ERRORTEST();
    row.runs.push_back(measure("shared edit", [&] {
      if (VQ_USE(table_.c_str(), "EDIT", ZBE_OPEN_SHARED, ZBE_VQFOX) == 0) return false;
      loop_begins();
      bool locked = true;
      for (uint32_t i = 0; i < ops_ && locked; ++i) {
        VQ_GO(picks_[i]);
        locked = VQ_RLOCK(picks_[i]) != 0;
        VQ_REPLACE("NAME", ZBE_VT_CHARACTER, names[i].data());
        VQ_UNLOCK(picks_[i]);
      }
      loop_ends();
      VQ_CLOSE();
      return locked && VQ_ERRORTEST() == 0;
    }));
    fingerprint("shared-edit", table_sha(table_));
  }
  const double calls = row.per_op(CALL_KINDS);
  row.goal = "<= 5 system calls per cycle";
  row.measured = fmt("%.2f calls per cycle", calls);
  uint64_t most = 0;
  for (const Timed& t : row.runs) most = std::max(most, t.loop.total());
  row.met = double(most) <= 5.0 * double(ops_);
}

// The blocks a change of these records covers, the header's block with them.
uint64_t changed_blocks(const std::vector<uint32_t>& records, unsigned hl, unsigned rl) {
  std::set<int64_t> blocks{0};
  for (uint32_t rec : records) {
    const int64_t at = hl + int64_t(rec - 1) * rl;
    for (int64_t b = at / kBlock; b <= (at + rl - 1) / kBlock; ++b) blocks.insert(b);
  }
  return blocks.size();
}

void Report::exclusive_replace(Row& row, const std::vector<uint32_t>& records, const char* table) {
  const bool in_order = std::is_sorted(records.begin(), records.end());
  row.step = std::to_string(records.size()) + " exclusive VQ_GO + VQ_REPLACE, one commit (" +
             (in_order ? "records 1 to " + std::to_string(records.size()) : std::string("random records")) + ")";
  row.per = "replace";
  row.ops = records.size();
  const std::vector<std::array<char, 24>> names = numbered_texts(records.size(), "Alterado");
  for (int r = 0; r < o_.repeat; ++r) {
    restore();
    VQ_ERRORTEST();
    row.runs.push_back(measure("exclusive replace", [&] {
      if (VQ_USE(table_.c_str(), "REPLACE", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX) == 0) return false;
      loop_begins();
      for (size_t i = 0; i < records.size(); ++i) {
        VQ_GO(records[i]);
        VQ_REPLACE("NAME", ZBE_VT_CHARACTER, names[i].data());
      }
      loop_ends();
      VQ_COMMIT();
      VQ_CLOSE();
      return VQ_ERRORTEST() == 0;
    }));
    fingerprint(table, table_sha(table_));
  }
  const uint64_t blocks = changed_blocks(records, hl_, rl_);
  const uint64_t writes = row.most(-1);
  row.measured = std::to_string(writes) + " writes for " + std::to_string(blocks) + " changed blocks (" +
                 fmt("%.2f", double(writes) / double(blocks)) + " per block, " +
                 fmt("%.2f", double(writes) / double(records.size())) + " per replace)";
  if (in_order) {
    // Consecutive records share blocks: a write per block and a write per
    // replace differ by the records a block holds.
    row.goal = "<= 1 write per changed 1 KB block (+1 header)";
    row.met = writes <= blocks + 1;
  } else {
    // Few of the 30 cached blocks are hit again; shown for the time and calls.
    row.goal = "-";
  }
}

void Report::print(const std::vector<Row>& rows, const std::string& counting) {
  std::printf("\n## Record path: %u records of %u bytes, median of %d run(s)\n\n", o_.records, rl_, o_.repeat);
  std::printf("Tables in %s. System calls counted in the program; the libraries' calls seen by a probe (%s).\n\n", run_dir().c_str(), counting.c_str());
  std::printf("| step | time | floor | floor time | ratio | goal | measured | met |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", r.step.c_str(), seconds_text(r.time()).c_str(),
                r.floor.empty() ? "-" : r.floor.c_str(), r.floor.empty() ? "-" : seconds_text(r.floor_time()).c_str(),
                r.floor.empty() ? "-" : fmt("%.2fx", r.ratio()).c_str(), r.goal.c_str(), r.measured.c_str(),
                r.verdict().c_str());
  }
  std::printf("\nCPU speed: each run and floor is measured right after a CPU probe (four independent chains "
              "of register arithmetic; the program's fastest took %.2f ms; the probes are under the run times). "
              "This machine at times gives the program about half of a core for seconds, which slows the steps "
              "(code) far more than their floors (memory, system calls). A run whose probe and floor's probe both took at most "
              "%.1fx the fastest was made at full speed. A goal not met by all runs but met by at least two runs "
              "made at full speed says \"met at full CPU speed\". The runs made at full speed:\n\n",
              g_bestProbe * 1e3, kFullSpeed);
  for (const Row& r : rows) {
    if (r.ratioGoal == 0 && r.spreadGoal == 0) continue;
    const std::vector<size_t> full = r.full_speed_pairs();
    std::string text = std::to_string(full.size()) + " of " + std::to_string(r.runs.size());
    if (!full.empty() && r.ratioGoal != 0) text += ", ratio " + fmt("%.2fx", r.ratio_of(full));
    if (full.size() > 1 && r.spreadGoal != 0) text += ", slowest/fastest " + fmt("%.2f", r.spread_of(full));
    std::printf("  %s: %s\n", r.step.c_str(), text.c_str());
  }
  // The kinds some step made, in columns.
  std::vector<int> kinds;
  for (int k = 0; k < CALL_KINDS; ++k)
    for (const Row& r : rows)
      if (r.per_op(k) > 0) {
        kinds.push_back(k);
        break;
      }
  std::printf("\nSystem calls per operation (mean of the runs; the open, commit and close are the last column, per "
              "run)\n\n");
  std::printf("| step | per | all |");
  for (int k : kinds) std::printf(" %s |", call_kind_name(k));
  std::printf(" open, commit, close |\n|---|---|---|");
  for (size_t i = 0; i < kinds.size(); ++i) std::printf("---|");
  std::printf("---|\n");
  for (const Row& r : rows) {
    std::printf("| %s | %s | %.3f |", r.step.c_str(), r.per.c_str(), r.per_op(CALL_KINDS));
    for (int k : kinds) {
      const double v = r.per_op(k);
      v == 0 ? std::printf(" 0 |") : v < 0.001 ? std::printf(" %.1e |", v) : std::printf(" %.3f |", v);
    }
    std::printf(" %.0f |\n", r.outside_loop());
  }
  std::printf("\nRun times (s):\n");
  for (const Row& r : rows) {
    std::printf("  %s:", r.step.c_str());
    for (const Timed& t : r.runs) std::printf(" %.3f", t.seconds);
    if (!r.floors.empty()) {
      std::printf("  floor:");
      for (const Timed& t : r.floors) std::printf(" %.3f", t.seconds);
    }
    std::printf("  probe (ms):");
    for (const Timed& t : r.runs) std::printf(" %.2f", t.probe * 1e3);
    if (!r.floors.empty()) {
      std::printf("  floor probe (ms):");
      for (const Timed& t : r.floors) std::printf(" %.2f", t.probe * 1e3);
    }
    if (r.ratioGoal != 0 || r.spreadGoal != 0) {
      std::printf("  full speed:");
      for (size_t i = 0; i < r.runs.size(); ++i) std::printf(" %s", r.pair_full_speed(i) ? "yes" : "no");
    }
    std::printf("\n");
  }
}

int Report::check_fingerprints() {
  Fingerprints recorded = read_fingerprints(o_.expected);
  std::printf("\nTable fingerprints (sha256, header date bytes 1-3 zeroed), recorded in %s:\n\n",
              o_.expected.c_str());
  bool differ = false, missing = false;
  for (const auto& [name, sha] : shas_) {
    auto it = recorded.find({o_.records, name});
    const char* verdict = "not recorded for this record count";
    if (differing_runs_.count(name)) {
      verdict = "MISMATCH: the runs wrote different bytes";
      differ = true;
    } else if (it != recorded.end()) {
      verdict = it->second == sha ? "matches the recorded" : "MISMATCH with the recorded";
      differ = differ || it->second != sha;
    } else if (o_.write_expected) {
      verdict = "recorded now";
    } else {
      missing = true;
    }
    std::printf("  %-26s %s  %s\n", name.c_str(), sha.c_str(), verdict);
    if (it != recorded.end() && it->second != sha) std::printf("  %-26s %s  (recorded)\n", "", it->second.c_str());
  }
  std::printf("  %-26s %s\n", "fill equals generated", shas_["fill"] == image_sha_ ? "yes" : "no");
  if (o_.write_expected) {
    for (const auto& [name, sha] : shas_) recorded[{o_.records, name}] = sha;
    if (!write_fingerprints(o_.expected, recorded)) {
      std::fprintf(stderr, "cannot write %s\n", o_.expected.c_str());
      return 1;
    }
    std::printf("\nRecorded this run's fingerprints in %s.\n", o_.expected.c_str());
    return 0;
  }
  if (differ) {
    std::printf("\nFINGERPRINT MISMATCH: a step wrote other bytes than the recorded run.\n");
    return 2;
  }
  if (missing) std::printf("\n(no recorded fingerprints for %u records: nothing compared)\n", o_.records);
  return 0;
}

int Report::run() {
  table_ = run_dir() + "/records.dbf";
  fill_ = run_dir() + "/fill.dbf";
  floor_ = run_dir() + "/floor.dbf";
  for (const std::string* p : {&table_, &fill_, &floor_}) note_file(*p);
  image_ = table_image(o_.records, layout_);
  image_sha_ = image_sha(image_);
  std::mt19937 rng(20160101u);
  std::uniform_int_distribution<uint32_t> pick(1, o_.records);
  picks_.resize(ops_);
  for (uint32_t& r : picks_) r = pick(rng);

  if (!sha256_selftest()) {
    std::fprintf(stderr, "the sha256 of the standard's examples comes out wrong\n");
    return 1;
  }
  std::string counting;
  if (!check_counting(counting)) {
    std::fprintf(stderr, "the call counting does not see the libraries' calls (%s)\n", counting.c_str());
    return 1;
  }
  std::fprintf(stderr, "counting checked: %s\n", counting.c_str());

  std::vector<Row> rows(8);
  std::fprintf(stderr, "fill...\n");
  fill(rows[0]);
  restore();
  std::fprintf(stderr, "scans...\n");
  scan(rows[1], ZBE_OPEN_EXCLUSIVE);
  scan(rows[2], ZBE_OPEN_SHARED);
  std::fprintf(stderr, "random VQ_GO...\n");
  random_go(rows[3], ZBE_OPEN_EXCLUSIVE);
  random_go(rows[4], ZBE_OPEN_SHARED);
  std::fprintf(stderr, "shared edits...\n");
  shared_edit(rows[5]);
  std::fprintf(stderr, "exclusive replaces...\n");
  std::vector<uint32_t> in_order(ops_);
  for (uint32_t i = 0; i < ops_; ++i) in_order[i] = i + 1;
  exclusive_replace(rows[6], in_order, "replace-in-order");
  exclusive_replace(rows[7], picks_, "replace-random");
  print(rows, counting);
  g_sink = sink_;
  return check_fingerprints();
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  if (!bench::run_with_own_profile(argv, "[zbe]\n")) return 1;
  // The driver is the one beside the engine.
  unsetenv("ZBE_DRIVER_DIR");
  const bench::Options options = bench::parse(argc, argv);
  VQ_SETSTRINGTYPE(1);
  VQ_ERRORLEVEL(0);  // no error boxes: the steps test VQ_ERRORTEST
  VQ_SETERRORHOOK(1);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int status = bench::Report(options).run();
  VQ_CLOSEALL();
  bench::remove_run_dir();
  // For a comparison with strace -c -f of the same run.
  uint64_t all[CALL_KINDS];
  call_counts(all);
  std::printf("\nCounted in the whole run:");
  for (int k = 0; k < CALL_KINDS; ++k)
    if (all[k]) std::printf(" %s %llu", call_kind_name(k), static_cast<unsigned long long>(all[k]));
  std::printf("\n");
  return status;
}
