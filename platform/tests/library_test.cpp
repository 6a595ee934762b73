/*
 * Checks how a DLL name is turned into a library file, from which folder it is loaded and how its
 * entries are found. The test modules return fixed numbers, so a number tells which file was
 * loaded. Several tests ask library_exists beside load_library, and both must agree.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "plat/platform.h"
#include "test_util.h"

using plattest::EnvVar;

namespace {

// Serves only as an address inside the test program; it is not called.
int local_anchor() { return 0; }

using IntFn = int (*)();

int call(void* lib, const char* name) {
  void* f = plat::get_proc(lib, name);
  // Here -1 means that the entry is missing, so PlatModB, expected to give -1 for ModVValue
  // further down, loads but has no such entry.
  return f == nullptr ? -1 : reinterpret_cast<IntFn>(f)();
}

}  // namespace

TEST(Library, LoadsFromDriverDirWithUpperCasedEntryNames) {
  EnvVar dir("ZBE_DRIVER_DIR", PLAT_TESTMOD_DIR);
  void* lib = plat::load_library("PlatModB.DLL", nullptr);
  ASSERT_NE(lib, nullptr) << dlerror();
  EXPECT_EQ(call(lib, "ModBValue"), 42);
  EXPECT_EQ(call(lib, "MODBVALUE"), 42);
  EXPECT_EQ(plat::get_proc(lib, "NoSuchEntry"), nullptr);
  EXPECT_TRUE(plat::library_exists("PlatModB.DLL", nullptr));
  plat::free_library(lib);
}

// The runtime name (lib<NAME>.so.<major>) comes first; the development name
// serves when there is no runtime file.
TEST(Library, RuntimeNameFirstThenThePlainName) {
  EnvVar dir("ZBE_DRIVER_DIR", PLAT_TESTMOD_DIR);
  struct Case {
    const char* dll;
    int value;
  } cases[] = {{"PlatModV.DLL", 2}, {"PlatModR.DLL", 3}, {"PlatModB.DLL", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dll);
    EXPECT_TRUE(plat::library_exists(c.dll, nullptr));
    void* lib = plat::load_library(c.dll, nullptr);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(call(lib, "ModVValue"), c.value);
    plat::free_library(lib);
  }
}

TEST(Library, MissingLibraryOrOtherCaseGivesNull) {
  EnvVar dir("ZBE_DRIVER_DIR", PLAT_TESTMOD_DIR);
  // The file name keeps its case, unlike the entry names, and the last two rows leave no name
  // before the extension.
  struct Case {
    const char* name;
  } cases[] = {{"Missing.DLL"}, {"platmodb.dll"}, {"PLATMODB.DLL"}, {""}, {".DLL"}};
  for (const Case& c : cases) {
    EXPECT_EQ(plat::load_library(c.name, nullptr), nullptr) << c.name;
    EXPECT_FALSE(plat::library_exists(c.name, nullptr)) << c.name;
  }
  EXPECT_EQ(plat::load_library(nullptr, nullptr), nullptr);
  EXPECT_EQ(plat::get_proc(nullptr, "X"), nullptr);
}

TEST(Library, DirectoryPartsOfTheNameAreIgnored) {
  EnvVar dir("ZBE_DRIVER_DIR", PLAT_TESTMOD_DIR);
  // A backslash is an ordinary character in Linux file names, so the folder part has to be cut off
  // before the file is looked for.
  void* lib = plat::load_library("C:\\ZBE\\..\\PlatModB.DLL", nullptr);
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(call(lib, "modbvalue"), 42);
  plat::free_library(lib);
}

TEST(Library, LoadsFromTheAnchorsDirectoryWhenNoDriverDir) {
  EnvVar dir("ZBE_DRIVER_DIR", "");  // empty counts as unset
  void* a = dlopen(PLAT_TESTMOD_DIR "/libPlatModA.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(a, nullptr) << dlerror();
  void* anchor = dlsym(a, "PLATMODA_ANCHOR");
  ASSERT_NE(anchor, nullptr);
  EXPECT_TRUE(plat::library_exists("PlatModB.DLL", anchor));
  void* lib = plat::load_library("PlatModB.DLL", anchor);
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(call(lib, "ModBValue"), 42);
  plat::free_library(lib);
  // Closed last, since the anchor points into this module.
  dlclose(a);
}

TEST(Library, NeverFromTheCurrentDirectoryOrTheSearchPath) {
  EnvVar dir("ZBE_DRIVER_DIR", std::nullopt);
  EnvVar ld("LD_LIBRARY_PATH", PLAT_TESTMOD_DIR);  // not consulted
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(PLAT_TESTMOD_DIR), 0);
  // The test program is not in the modules' folder.
  void* lib = plat::load_library("PlatModB.DLL", reinterpret_cast<const void*>(&local_anchor));
  bool exists = plat::library_exists("PlatModB.DLL", reinterpret_cast<const void*>(&local_anchor));
  void* no_anchor = plat::load_library("PlatModB.DLL", nullptr);
  // The results are gathered first and checked after the way back, so a failed check does not
  // leave later tests in the modules' folder.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(lib, nullptr);
  EXPECT_FALSE(exists);
  EXPECT_EQ(no_anchor, nullptr);
}
