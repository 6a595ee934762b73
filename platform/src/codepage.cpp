// Code pages: ANSI (Windows-1252) <-> OEM (437, 850, 860) conversion, and the
// Windows-1252 character classes and case mapping.
#include <atomic>

#include "plat/platform.h"

namespace plat {
namespace {

#include "cp_tables.inc"

// Converts bytes between the ANSI and OEM character sets and classifies or case-folds ANSI bytes,
// each by a lookup in a 256-entry table. The conversions share one atomic pointer to the chosen
// OEM page, filled from the profile on the first conversion or query unless set_oem_code_page
// stored one before. Classes and case mapping use constant tables and do not depend on that
// choice.
enum : unsigned char { C_ALPHA = 1, C_UPPER = 2, C_LOWER = 4, C_DIGIT = 8 };

struct OemPage {
  int cp;
  const unsigned char* to_oem;
  const unsigned char* to_ansi;
};

const OemPage kPages[] = {
    {437, kAnsiToOem437, kOemToAnsi437},
    {850, kAnsiToOem850, kOemToAnsi850},
    {860, kAnsiToOem860, kOemToAnsi860},
};

const OemPage* page_of(int cp) {
  for (const OemPage& p : kPages)
    if (p.cp == cp) return &p;
  return nullptr;
}

std::atomic<const OemPage*> g_page{nullptr};

// The profile is read on first use; another value than 437, 850, 860 means 850.
const OemPage& oem() {
  const OemPage* p = g_page.load(std::memory_order_acquire);
  if (p != nullptr) return *p;
  // Threads arriving together may each read the profile here; the exchange below lets only one
  // result stand.
  const OemPage* chosen = page_of(get_profile_int("zbe", "OEMCodePage", 850));
  if (chosen == nullptr) chosen = page_of(850);
  const OemPage* expected = nullptr;
  // On failure the exchange puts the pointer already stored into expected, so a page set meanwhile
  // wins over this thread's choice.
  if (!g_page.compare_exchange_strong(expected, chosen, std::memory_order_acq_rel)) return *expected;
  return *chosen;
}

}  // namespace

void ansi_to_oem(const char* src, char* dst, size_t n) {
  if (src == nullptr || dst == nullptr) return;
  // Fetched once, so a page change during the loop cannot mix two tables in one buffer. The count
  // alone ends the loop: zero bytes are converted too, and src may equal dst.
  const unsigned char* t = oem().to_oem;
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(t[static_cast<unsigned char>(src[i])]);
}

void oem_to_ansi(const char* src, char* dst, size_t n) {
  if (src == nullptr || dst == nullptr) return;
  const unsigned char* t = oem().to_ansi;
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(t[static_cast<unsigned char>(src[i])]);
}

unsigned char ansi_to_oem_char(unsigned char c) { return oem().to_oem[c]; }
unsigned char oem_to_ansi_char(unsigned char c) { return oem().to_ansi[c]; }
int oem_code_page() { return oem().cp; }

bool set_oem_code_page(int cp) {
  // An unknown page leaves the current selection as it was.
  const OemPage* p = page_of(cp);
  if (p == nullptr) return false;
  g_page.store(p, std::memory_order_release);
  return true;
}

bool is_char_alpha(unsigned char c) { return (kAnsiClass[c] & C_ALPHA) != 0; }
bool is_char_alnum(unsigned char c) { return (kAnsiClass[c] & (C_ALPHA | C_DIGIT)) != 0; }
bool is_char_upper(unsigned char c) { return (kAnsiClass[c] & C_UPPER) != 0; }
bool is_char_lower(unsigned char c) { return (kAnsiClass[c] & C_LOWER) != 0; }
unsigned char ansi_upper_char(unsigned char c) { return kAnsiUpper[c]; }
unsigned char ansi_lower_char(unsigned char c) { return kAnsiLower[c]; }
const unsigned char* ansi_lower_table() { return kAnsiLower; }
const unsigned char* ansi_upper_table() { return kAnsiUpper; }

char* ansi_upper(char* s) {
  if (s == nullptr) return s;
  // Where char is signed, byte 0xE9 would index at -23 without the cast.
  for (char* p = s; *p != '\0'; ++p) *p = static_cast<char>(kAnsiUpper[static_cast<unsigned char>(*p)]);
  return s;
}

char* ansi_lower(char* s) {
  if (s == nullptr) return s;
  for (char* p = s; *p != '\0'; ++p) *p = static_cast<char>(kAnsiLower[static_cast<unsigned char>(*p)]);
  return s;
}

void ansi_upper_buff(char* s, size_t n) {
  if (s == nullptr) return;
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(kAnsiUpper[static_cast<unsigned char>(s[i])]);
}

void ansi_lower_buff(char* s, size_t n) {
  if (s == nullptr) return;
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(kAnsiLower[static_cast<unsigned char>(s[i])]);
}

int lstrcmpi(const char* a, const char* b) {
  // Null compares as an empty string: equal to "", less than "a".
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  // Both sides folded to lower case, then compared as unsigned bytes.
  for (;; ++a, ++b) {
    unsigned char x = kAnsiLower[static_cast<unsigned char>(*a)];
    unsigned char y = kAnsiLower[static_cast<unsigned char>(*b)];
    // A shorter string ends here too: "ab" against "abc" compares 0 with 'c' and gives -1.
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

}  // namespace plat
