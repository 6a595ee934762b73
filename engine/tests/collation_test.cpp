// Collation services. The national tables are built once when the library
// loads, so each language is checked in a child process of this program
// (CollationChild.Check) that starts with its own WIN.INI.
#include <dlfcn.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "plat/platform.h"
#include "support.h"

#if __has_include("collation_tables.inc")
#define HAVE_COLLATION_TABLES 1
namespace tables {
#include "collation_tables.inc"
}
#endif

extern char** environ;

namespace {

using etest::EngineTest;
using Key = std::vector<unsigned char>;

Key next(Key k, int national = 0) {
  LNEXTCHAR(k.data(), static_cast<int>(k.size()), national);
  return k;
}
Key prev(Key k, int national = 0) {
  LPREVCHAR(k.data(), static_cast<int>(k.size()), national);
  return k;
}

TEST_F(EngineTest, PlainKeySteps) {
  struct Case {
    Key key, next, prev;
  } cases[] = {
      {{0x41, 0xFF}, {0x42, 0x00}, {0x41, 0xFE}},
      {{0xFF, 0xFF}, {0xFF, 0x00}, {0xFF, 0xFE}},  // no carry out of the key
      {{0xFF}, {0xFF}, {0xFE}},  // the one byte below 0xFF (docs/collation.md)
      {{0x42, 0x00}, {0x42, 0x01}, {0x41, 0xFF}},
      {{0x00}, {0x01}, {0xFF}},
      {{0x00, 0x00}, {0x00, 0x01}, {0xFF, 0xFF}},
      {{0xFE, 0xFF, 0xFF}, {0xFF, 0x00, 0x00}, {0xFE, 0xFF, 0xFE}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next(c.key), c.next);
    EXPECT_EQ(prev(c.key), c.prev);
  }
  Key empty;
  EXPECT_EQ(next(empty), empty);
}

TEST_F(EngineTest, PlainCompareAndSearch) {
  EXPECT_EQ(LMEMCMP("a", "B", 1, 0, 0), 1);
  EXPECT_EQ(LMEMCMP("B", "a", 1, 1, 0), -1);
  EXPECT_EQ(LMEMCMP("abc", "abd", 3, 0, 0), -1);
  EXPECT_EQ(LMEMCMP("abc", "abd", 2, 0, 0), 0);
  EXPECT_EQ(LMEMCMP("\xE9", "f", 1, 0, 0), 1);
  EXPECT_EQ(LMEMCMP("x", "y", 0, 0, 0), 0);

  const char* text = "name.dbf.bak";
  EXPECT_EQ(LSTRCHR(text, '.'), text + 4);
  EXPECT_EQ(LSTRCHR(text, 0x100 + '.'), text + 4);  // the low byte counts
  EXPECT_EQ(LSTRCHR(text, 'z'), nullptr);
  EXPECT_EQ(LSTRCHR(text, 0), nullptr);
  EXPECT_EQ(LSTRCHR(nullptr, '.'), nullptr);
}

// ---------------------------------------------------------------- children

std::string self_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Runs CollationChild.Check in a child process with `check` and a WIN.INI
// holding `ini` (none when null). Answers the child's exit status.
int run_child(const std::string& check, const char* ini) {
  std::string dir = etest::make_temp_dir();
  std::string iniPath = dir + "/win.ini";
  if (ini != nullptr) std::ofstream(iniPath) << ini;

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string var(*e);
    if (var.rfind("ZBE_WININI=", 0) == 0 || var.rfind("ZBE_COLLATION_CHECK=", 0) == 0 ||
        var.rfind("GTEST_", 0) == 0)
      continue;
    env.push_back(var);
  }
  env.push_back("ZBE_WININI=" + iniPath);
  env.push_back("ZBE_COLLATION_CHECK=" + check);
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string exe = self_path();
  std::string filter = "--gtest_filter=CollationChild.Check";
  std::string quiet = "--gtest_brief=1";
  char* argv[] = {exe.data(), filter.data(), quiet.data(), nullptr};
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) == 0) waitpid(pid, &status, 0);
  std::remove(iniPath.c_str());
  rmdir(dir.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Collation, MachineOrderForEnglishOrMissingLanguage) {
  struct Case {
    const char* name;
    const char* ini;
  } cases[] = {
      {"ENU", "[intl]\nsLanguage=ENU\n"},
      {"usa", "[intl]\nsLanguage=usa\n"},
      {"English", "[intl]\nsLanguage=English\n"},  // cut to "Eng"
      {"no key", "[intl]\nsDecimal=,\n"},
      {"no file", nullptr},
      {"unknown", "[intl]\nsLanguage=qqq\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_child("identity", c.ini), 0) << c.name;
}

std::vector<std::string> languages() {
  std::vector<std::string> out;
#ifdef HAVE_COLLATION_TABLES
  for (const auto& t : tables::kCollationTables) out.push_back(t.lang);
#endif
  return out;
}

class NationalCollation : public ::testing::TestWithParam<std::string> {};

TEST_P(NationalCollation, OrdersAndStepsByTheLanguage) {
  std::string ini = "[intl]\nsLanguage=" + GetParam() + "\n";
  EXPECT_EQ(run_child(GetParam(), ini.c_str()), 0);
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(NationalCollation);
INSTANTIATE_TEST_SUITE_P(Tables, NationalCollation, ::testing::ValuesIn(languages()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The national order against an oracle of its own: glibc's collation of
// whole words in the language's locale. Run in a child with that language.
TEST(Collation, WordsSortAsTheLocaleSortsThem) {
  for (const char* lang : {"ptb", "deu"}) {
    std::string ini = std::string("[intl]\nsLanguage=") + lang + "\n";
    EXPECT_EQ(run_child(std::string("oracle-") + lang, ini.c_str()), 0) << lang;
  }
}

// ---------------------------------------------------------------- the oracle

// Words of each language (UTF-8), with accents, cedillas, tildes, umlauts,
// sharp s, capitals and shared prefixes; every pair of a list is compared.
const std::vector<std::string> kPortugueseWords = {
    "a", "à", "á", "Á", "água", "aguardar", "ação", "acordo", "açúcar", "alça", "alcance", "Ávila",
    "avo", "avó", "avô", "Avó", "baía", "baia", "bola", "Brasil", "brasa", "cama", "câmera", "caneta",
    "cão", "cao", "coração", "corda", "côncavo", "éden", "Éden", "edital", "índio", "indo", "maca",
    "maçã", "macaco", "mãe", "mágico", "ônibus", "onda", "órgão", "ordem", "pais", "país", "pão",
    "papel", "paço", "peça", "pesca", "pêssego", "pôr", "por", "porta", "último", "ultra", "xadrez",
    "xícara", "Zé", "zebra"};
const std::vector<std::string> kGermanWords = {
    "Apfel", "Äpfel", "apfel", "Arm", "Ärger", "Äther", "Bahn", "Bär", "Bart", "Fähre", "Fahne", "Fluss",
    "Fuß", "groß", "Grosse", "Hölle", "Holz", "Hühner", "Hund", "Kohl", "Köln", "König", "Kuchen",
    "Maß", "Masse", "Mast", "Mueller", "Müller", "Muller", "Mühle", "Mund", "oben", "Öl", "Ofen",
    "schon", "Schon", "schön", "Schule", "Strand", "Strasse", "Straße", "Ufer", "Über", "über",
    "Übung", "weiss", "weiß", "Weizen", "Zug", "Zürich"};

// The Windows-1252 bytes of a UTF-8 word of Latin-1 letters (U+0000-U+00FF
// are the same bytes in both, apart from U+0080-U+009F, which no word has).
std::string to_ansi(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x80) {
      EXPECT_EQ(c & 0xE0, 0xC0) << utf8;
      if (++i >= utf8.size()) break;
      c = static_cast<unsigned char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F));
      EXPECT_GE(c, 0xA0) << utf8;
    }
    out += static_cast<char>(c);
  }
  return out;
}

// The letter a Windows-1252 byte is, without accent or case; the byte
// itself for what is not a letter; 0 for the letters that expand to two in
// the locale (sharp s, the ae ligature, thorn) and the other signs above 0x7F.
char base_letter(unsigned char b) {
  if (b >= 'A' && b <= 'Z') return static_cast<char>(b - 'A' + 'a');
  if (b < 0x80) return static_cast<char>(b);
  if (b == 0xFF) return 'y';
  if (b >= 0xE0 && b != 0xF7) b = static_cast<unsigned char>(b - 0x20);  // its capital
  if (b >= 0xC0 && b <= 0xC5) return 'a';
  if (b == 0xC7) return 'c';
  if (b >= 0xC8 && b <= 0xCB) return 'e';
  if (b >= 0xCC && b <= 0xCF) return 'i';
  if (b == 0xD1) return 'n';
  if ((b >= 0xD2 && b <= 0xD6) || b == 0xD8) return 'o';
  if (b >= 0xD9 && b <= 0xDC) return 'u';
  if (b == 0xDD) return 'y';
  return 0;
}

// Whether the engine must agree with the locale on the order of two keys of
// one length, by their first difference (docs/collation.md): a different
// letter there decides at the first level in both. The same letter with
// another accent or case decides in both only when nothing follows that
// differs, since the locale looks at the letters after it first. Letters
// that expand to two letters line up differently in the locale.
bool must_agree(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && a[i] == b[i]) ++i;
  if (i == a.size()) return true;
  char x = base_letter(static_cast<unsigned char>(a[i]));
  char y = base_letter(static_cast<unsigned char>(b[i]));
  if (x == 0 || y == 0) return false;
  if (x != y) return true;
  return a.compare(i + 1, std::string::npos, b, i + 1, std::string::npos) == 0;
}

// ---------------------------------------------------------------- the child

class CollationChild : public EngineTest {
 protected:
  // Positions of the bytes in the order the national steps use.
  static void positions(const unsigned char* order, unsigned char* pos) {
    for (int i = 0; i < 256; ++i) pos[order[i]] = static_cast<unsigned char>(i);
  }

  // Away from the ends next and prev undo each other, and next is greater:
  // every byte stepped alone (behind a middle byte), and every first byte
  // ahead of the bytes that carry or borrow.
  static int step_faults(const unsigned char* order, const unsigned char* pos, int oem) {
    std::vector<Key> keys;
    for (int b = 0; b < 256; ++b) {
      keys.push_back({order[128], static_cast<unsigned char>(b)});
      for (unsigned char last : {order[0], order[255]}) keys.push_back({static_cast<unsigned char>(b), last});
    }
    int faults = 0;
    for (const Key& k : keys) {
      if (pos[k[0]] == 0 || pos[k[0]] == 255) continue;
      Key n = next(k, 1), p = prev(k, 1);
      if (LMEMCMP(n.data(), k.data(), 2, oem, 1) != 1) ++faults;
      if (LMEMCMP(p.data(), k.data(), 2, oem, 1) != -1) ++faults;
      if (prev(n, 1) != k || next(p, 1) != k) ++faults;
    }
    return faults;
  }

  // A total order: antisymmetric, zero only for equal bytes, and transitive
  // (the numbers of bytes each byte beats are all different).
  static bool total_order(int oem) {
    bool seen[256] = {};
    for (int a = 0; a < 256; ++a) {
      int wins = 0;
      for (int b = 0; b < 256; ++b) {
        unsigned char x = static_cast<unsigned char>(a), y = static_cast<unsigned char>(b);
        int ab = LMEMCMP(&x, &y, 1, oem, 1), ba = LMEMCMP(&y, &x, 1, oem, 1);
        if (ab != -ba || (ab == 0) != (a == b)) return false;
        if (ab > 0) ++wins;
      }
      if (seen[wins]) return false;
      seen[wins] = true;
    }
    return true;
  }

  void check_identity() {
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) {
        unsigned char x = static_cast<unsigned char>(a), y = static_cast<unsigned char>(b);
        int plain = a < b ? -1 : a > b ? 1 : 0;
        ASSERT_EQ(LMEMCMP(&x, &y, 1, 0, 1), plain);
        ASSERT_EQ(LMEMCMP(&x, &y, 1, 1, 1), plain);
      }
    for (int translate : {0, 1}) {
      VQ_SETTRANSLATE(translate);
      for (int b = 0; b < 255; ++b) EXPECT_EQ(next(Key{static_cast<unsigned char>(b)}, 1)[0], b + 1);
    }
  }

  // Every pair of words, as blank-padded keys of one length as an index
  // holds them, in the engine's national order and in the locale's.
  void check_oracle(const std::string& lang) {
    const char* name = lang == "ptb" ? "pt_BR.UTF-8" : "de_DE.UTF-8";
    locale_t loc = newlocale(LC_COLLATE_MASK, name, static_cast<locale_t>(nullptr));
    ASSERT_NE(loc, static_cast<locale_t>(nullptr)) << name << " is not installed (scripts/deps.sh builds it)";
    const std::vector<std::string>& words = lang == "ptb" ? kPortugueseWords : kGermanWords;
    size_t width = 0;
    for (const std::string& w : words) width = std::max(width, to_ansi(w).size());
    for (size_t i = 0; i < words.size(); ++i)
      for (size_t j = 0; j < words.size(); ++j) {
        if (i == j) continue;
        std::string a = to_ansi(words[i]), b = to_ansi(words[j]);
        a.resize(width, ' ');
        b.resize(width, ' ');
        if (!must_agree(a, b)) continue;
        int want = strcoll_l(words[i].c_str(), words[j].c_str(), loc);
        want = want < 0 ? -1 : want > 0 ? 1 : 0;
        EXPECT_EQ(LMEMCMP(a.data(), b.data(), static_cast<int>(width), 0, 1), want)
            << words[i] << " against " << words[j];
      }
    freelocale(loc);
  }

  void check_language(const std::string& lang) {
#ifdef HAVE_COLLATION_TABLES
    const unsigned char* order = nullptr;
    for (const auto& t : tables::kCollationTables)
      if (lang == t.lang) order = t.order;
    ASSERT_NE(order, nullptr);

    // Single characters sort as the table says, with the national flag only.
    int misordered = 0;
    for (int i = 0; i < 256; ++i)
      for (int j = i + 1; j < 256; ++j)
        if (LMEMCMP(&order[i], &order[j], 1, 0, 1) != -1) ++misordered;
    EXPECT_EQ(misordered, 0);
    unsigned char ansiPos[256];
    positions(order, ansiPos);
    EXPECT_EQ(LMEMCMP("a", "B", 1, 0, 1), ansiPos[0x61] < ansiPos[0x42] ? -1 : 1);
    EXPECT_EQ(LMEMCMP("a", "B", 1, 0, 0), 1);

    EXPECT_TRUE(total_order(0));
    EXPECT_TRUE(total_order(1));

    // ANSI steps without translation, OEM steps while the area translates.
    VQ_SETTRANSLATE(0);
    EXPECT_EQ(step_faults(order, ansiPos, 0), 0);
    unsigned char oemOrder[256], oemPos[256];
    for (int i = 0; i < 256; ++i) oemOrder[i] = plat::ansi_to_oem_char(order[i]);
    positions(oemOrder, oemPos);
    VQ_SETTRANSLATE(1);
    EXPECT_EQ(step_faults(oemOrder, oemPos, 1), 0);

    // A one-byte key steps to its neighbour in the order, the last one down
    // as well; stepping past either end: the last stays, the first wraps.
    VQ_SETTRANSLATE(0);
    for (int p = 1; p < 256; ++p) EXPECT_EQ(prev(Key{order[p]}, 1), Key{order[p - 1]}) << p;
    EXPECT_EQ(next(Key{order[255]}, 1), Key{order[255]});
    EXPECT_EQ(prev(Key{order[0]}, 1), Key{order[255]});
#else
    FAIL() << "no collation tables for " << lang;
#endif
  }
};

// The custom-control table: each of the 48 entries is the engine's export
// of that name, null while the engine has no such export.
TEST(VbxTable, EntriesAreTheExportsOfTheirNames) {
  static const char* const kNames[48] = {
      "VQ_BOF", "VQ_DELETED", "VQ_EOF", "VQ_FOUND", "VQ_EMPTY", "VQ_SEEK", "VQ_SETSCOPE", "VQ_RLOCK",
      "LSTRCHR", "VQ_MEMALLOC", "VQ_ORDERPOSGET", "VQ_INDEXPOSGET", "VQ_FIELDTYPE", "VQ_GETDATESTRING",
      "VQ_GETTRIMSTRING", "VQ_FIELDNAME", "VQ_GETMEMO", "VQ_INDEXKEY", "VQ_QUERYRECCOUNT", "VQ_RECCOUNT",
      "VQ_GETLOGICAL", "VQ_SETORDER", "TASKPTR", "VQ_RECNO", "GETFIELDINDEX", "VQ_FIELDCOUNT",
      "VQ_FIELDNUM", "VQ_FIELDOFFSET", "VQ_FIELDWIDTH", "VQ_DTADATAMESSAGE", "VQ_DTAKILL",
      "VQ_DTAREGISTER", "VQ_COMMIT", "VQ_GOBOTTOM", "VQ_GOTOP", "VQ_GO", "VQ_SKIP", "VQ_UNLOCK",
      "VQ_MEMDEALLOC", "VQ_ORDERPOSSET", "VQ_REPLACE", "VQ_SETSOFTSEEK", "VQ_SETSTRINGTYPE",
      "VQ_GETSTRING", "ISTASKYOURS", "VQ_GETBLOB", "VQ_GETBLOBLENGTH", "VQ_GETSCOPE"};
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&TASKPTR), &info), 0);
  void* engine = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(engine, nullptr) << info.dli_fname;
  const auto* vbx = static_cast<const void* const*>(GETVBXTABLE());
  int built = 0;
  for (int i = 0; i < 48; ++i) {
    const void* exported = dlsym(engine, kNames[i]);
    EXPECT_EQ(vbx[i], exported) << i << " " << kNames[i];
    if (exported != nullptr) ++built;
  }
  EXPECT_GE(built, 39);  // the look-up itself works: the exports of today are found
  dlclose(engine);
}

TEST_F(CollationChild, Check) {
  const char* check = getenv("ZBE_COLLATION_CHECK");
  if (check == nullptr) GTEST_SKIP() << "run by the collation tests in a child process";
  ASSERT_EQ(VQ_USE("t.dbf", "T", 0, VQFOX), 1);
  if (std::string(check) == "identity")
    check_identity();
  else if (std::string(check).rfind("oracle-", 0) == 0)
    check_oracle(std::string(check).substr(7));
  else
    check_language(check);
}

}  // namespace
