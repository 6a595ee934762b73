// The driver library shows the engine its binding entries and its methods by
// name, and nothing of its internals.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "zbe/records.h"

namespace {

// The position is the slot: entry i must name the method in slot i of the function table, so
// DBFGO, fifth in the list, belongs in slot 4. A name inserted here shifts all those behind it.
const char* const kMethods[] = {
    "DBFBOF", "DBFEOF", "DBFFOUND", "DBFGOBOTTOM", "DBFGO", "DBFGOTOP", "DBFSEEK", "DBFSKIP",
    "DBFSKIPFILTER", "DBFADDFIELD", "DBFAPPEND", "DBFDELETE", "DBFDELETED", "DBFFIELDCOUNT",
    "DBFFIELDNAME", "DBFFLUSH", "DBFGETVALUE", "DBFGOCOLD", "DBFGOHOT", "DBFPUTREC", "DBFPUTVALUE",
    "DBFRECALL", "DBFRECCOUNT", "DBFRECNO", "DBFSETFIELDEXTENT", "DBFALIAS", "DBFCLOSE", "DBFCREATE",
    "DBFINFO", "DBFNEW", "DBFOPEN", "DBFRELEASE", "DBFSYSNAME", "DBFPACK", "DBFTRANS", "DBFTRANSREC",
    "DBFZAP", "DBFCHILDEND", "DBFCHILDSTART", "DBFCHILDSYNC", "DBFSYNCCHILDREN", "DBFCLEARREL",
    "DBFFORCEREL", "DBFRELEVAL", "DBFUNSUPPORTED", "DBFSETREL", "DBFORDERLISTADD", "DBFORDERLISTCLEAR",
    "DBFORDERLISTDELETE", "DBFORDERLISTFOCUS", "DBFORDERLISTREBUILD", "DBFORDERCREATE", "DBFORDERINFO",
    "DBFCLEARFILTER", "DBFCLEARLOCATE", "DBFCLEARSCOPE", "DBFFILTERTEXT", "DBFSETFILTER", "DBFSETLOCATE",
    "DBFSETSCOPE", "DBFCLEARQUERY", "DBFSETQUERY", "DBFTESTQUERY", "DBFQUERYCOUNT", "DBFFILTERALIAS",
    "DBFFILTERDLG", "DBFSETQUERYBIT", "DBFGETQUERYBIT", "DBFCOMPILE", "DBFEVALBLOCK", "DBFLOCK",
    "DBFUNLOCK", "DBFSETPASSWORD", "DBFENCRYPTDBF", "DBFDECRYPTDBF"};

TEST(DriverExports, BindingEntriesAndEveryMethodByName) {
  std::string path = std::string(LUMORA_LIBDIR) + "/libVCDX2016.so";
  // RTLD_NOW makes an unresolved function fail the load here, and RTLD_LOCAL keeps the library's
  // symbols out of the lookups of libraries loaded later.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // Ties the list's length to the slot loop below, which indexes it up to 74.
  EXPECT_EQ(sizeof kMethods / sizeof kMethods[0], 75u);
  for (const char* name : {"LOADFUNCTABLE", "GETFUNCTABLE", "ISSERVERLOADED"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  for (const char* name : kMethods) EXPECT_NE(dlsym(lib, name), nullptr) << name;
  // Internals stay hidden, whatever their linkage.
  for (const char* name : {"ORDERKEYADDDROP", "_Z8FILEOPENPKciPc", "RECCOUNTBODY", "_Z12RECCOUNTBODYP7DBFAREA"})
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;
  auto get = reinterpret_cast<GETFUNCTABLE_FN>(dlsym(lib, "GETFUNCTABLE"));
  ASSERT_NE(get, nullptr);
  // The table is read as a plain array of pointers, which fits only while its slots are
  // pointer-sized and start at its first byte.
  const void* const* table = reinterpret_cast<const void* const*>(get());
  for (int slot = 0; slot < 75; ++slot)
    EXPECT_EQ(table[slot], dlsym(lib, kMethods[slot])) << "slot " << slot << " " << kMethods[slot];
  EXPECT_NE(table[75], nullptr) << "slot 75 has no exported name but is filled";
  // Comes last, since the table and the symbols looked up point into the library.
  dlclose(lib);
}

}  // namespace
