// Order building calls: create a tag or a single-order file from a key
// expression, and rebuild every order of the area, each in the common call
// frame over the driver's creation and rebuild methods.
#include <cstring>
#include <string>

#include "engine.h"
#include "frame.h"
#include "plat/platform.h"
#include "zbe/errors.h"
#include "zbe/export.h"

using namespace zbe;

namespace {

// The driver may change the texts it is handed: each goes as a copy of at
// most 255 characters.
struct Text {
  char buf[256] = {};
  bool set = false;
  explicit Text(const char* s) {
    if (s && s[0]) {
      std::strncpy(buf, s, sizeof buf - 1);
      set = true;
    }
  }
  char* get() { return set ? buf : nullptr; }
};

int16_t index_tag(Frame& f, const char* file, const char* tag, const char* key, int options, int descending,
                  const char* condition) {
  if (!f.readable(key)) return 0;
  Text keyCopy(key), fileCopy(file), tagCopy(tag), forCopy(condition);
  ORDERCONDITION cond{};
  cond.forText = forCopy.get();
  cond.descending = int16_t(descending);
  const int16_t type = f.task->areaTable[f.task->currentArea].type;
  if (!tagCopy.set && type == VQNQX) {
    VQERROR(E_TAG_REQUIRED, nullptr);
    return 0;
  }
  _VALUE_ result{}, keyValue{};
  keyValue.value.text = keyCopy.buf;
  DBORDERCREATEINFO info{&cond, fileCopy.get(), tagCopy.get(), uint16_t(options), &result, &keyValue};
  f.call(&METHODTABLE::DBFORDERCREATE, &info);
  const int16_t n = result.value.i16;
  if (n <= 0) return 0;
  f.call(&METHODTABLE::DBFGOTOP);
  f.notice();
  return n;
}

// The tag a single-order file of another driver gets: its base name before
// the extension, at most 8 characters, without trailing blanks, upper case.
std::string tag_of_file(const char* file) {
  std::string name = file ? file : "";
  const size_t sep = name.find_last_of(":\\/");
  if (sep != std::string::npos) name.erase(0, sep + 1);
  const size_t dot = name.substr(0, 9).find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  if (name.size() > 8) name.resize(8);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  plat::ansi_upper_buff(name.data(), name.size());
  return name;
}

}  // namespace

extern "C" {

ZBE_EXPORT int16_t VQ_INDEXTAG(const char* file, const char* tag, const char* key, int options, int descending,
                               const char* condition) {
  Frame f;
  if (!f) return 0;
  return index_tag(f, file, tag, key, options, descending, condition);
}

ZBE_EXPORT int16_t VQ_INDEX(const char* file, const char* key, int options, int descending, const char* condition) {
  Frame f;
  if (!f) return 0;
  const int16_t type = f.task->areaTable[f.task->currentArea].type;
  if (type == VQFOX || type == YQFOX) return index_tag(f, file, nullptr, key, options, descending, condition);
  const std::string tag = tag_of_file(file);
  return index_tag(f, file, tag.c_str(), key, options, descending, condition);
}

ZBE_EXPORT void VQ_REINDEX(void) {
  Frame f;
  if (!f) return;
  if (f.call(&METHODTABLE::DBFORDERLISTREBUILD)) f.call(&METHODTABLE::DBFGOTOP);
  f.notice();
}

}  // extern "C"
