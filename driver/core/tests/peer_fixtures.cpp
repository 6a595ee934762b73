/*
 * Turns each fixture folder into a Fixture by running a Python script on its expected.json and
 * parsing the text lines it prints. The first word of a line picks what it fills: header numbers,
 * a field, a record, a tag or a tag entry. Values travel as hex words, so spaces and control bytes
 * survive the splitting at blanks. A folder that yields no header or no table is left out of the
 * result.
 */
#include "peer_fixtures.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

namespace peer {
namespace {

std::string unhex(const std::string& h) {
  // An empty value needs a visible word, since reading with >> would skip it and shift the values
  // after it.
  if (h == "-") return "";
  std::string out;
  // "4a6f" becomes "Jo"; an odd last digit is dropped.
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

bool ends_with_dbf(const std::string& n) {
  if (n.size() < 4) return false;
  std::string e = n.substr(n.size() - 4);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return e == ".dbf";
}

bool load(const std::string& dir, const std::string& name, Fixture& fx) {
  std::string cmd = std::string("python3 '") + LUMORA_SOURCE_DIR + "/tools/fixture_dump.py' '" + dir +
                    "/expected.json' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return false;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) text.append(buf, n);
  fx.name = name;
  fx.dir = dir;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string kind;
    ls >> kind;
    if (kind == "H") {
      ls >> fx.version >> fx.recordCount >> fx.headerLength >> fx.recordLength;
    } else if (kind == "F") {
      Field f;
      std::string type;
      ls >> f.name >> type >> f.length >> f.decimals >> f.offset;
      f.type = type.empty() ? '?' : type[0];
      fx.fields.push_back(f);
    } else if (kind == "R") {
      Record r;
      std::string del, v;
      ls >> r.recno >> del;
      std::string d = unhex(del);
      r.deleteByte = d.empty() ? ' ' : d[0];
      while (ls >> v) r.values.push_back(unhex(v));
      fx.records.push_back(r);
    } else if (kind == "T") {
      Tag t;
      ls >> t.name;
      fx.tags.push_back(t);
    } else if (kind == "E" && !fx.tags.empty()) {
      std::string k;
      int rec;
      ls >> k >> rec;
      fx.tags.back().entries.emplace_back(unhex(k), rec);
    }
  }
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (ends_with_dbf(e->d_name)) fx.table = dir + "/" + e->d_name;
    closedir(d);
  }
  // popen succeeds even when python3 is missing; the output is then empty, version stays 0 and the
  // fixture is rejected here.
  return fx.version != 0 && !fx.table.empty();
}

}  // namespace

std::string root() { return std::string(LUMORA_FIXTURES) + "/peer"; }

std::vector<Fixture> load_all() {
  std::vector<std::string> names;
  if (DIR* d = opendir(root().c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_type == DT_DIR && e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  // readdir gives no fixed order.
  std::sort(names.begin(), names.end());
  std::vector<Fixture> out;
  for (const auto& n : names) {
    Fixture fx;
    if (load(root() + "/" + n, n, fx)) out.push_back(std::move(fx));
  }
  return out;
}

}  // namespace peer
