// Encryption calls: the password of the current table, the whole-table
// passes, the enciphered tests, and the record cipher on a caller's buffer.
// The cipher is an obfuscation, not protection (see docs/engine.md).
#include <cstring>

#include "engine.h"
#include "frame.h"
#include "plat/platform.h"
#include "zbe/cipher.h"
#include "zbe/errors.h"
#include "zbe/export.h"

using namespace zbe;

namespace {

// The whole-table pass in a slot; the area stays on the record it was on.
int16_t table_pass(MRESULT (*METHODTABLE::*slot)(WA*)) {
  const int32_t record = VQ_RECNO();
  int16_t result;
  {
    Frame f;
    if (!f) return 0;
    result = f.call(slot) != 0 ? -1 : 0;
  }
  VQ_GO(static_cast<uint32_t>(record));
  return result;
}

// The key of a buffer call: the password's first 8 characters, or the
// current area's table key; false (962) with neither.
bool buffer_key(const char* password, uint8_t key[CRYPT_KEY_SIZE]) {
  if (password != nullptr) {
    CRYPTPASSWORDBLOCK(password, key);
    return true;
  }
  _TASKINFO_* t = TASKPTR();
  _WORKAREA_* wa = t != nullptr ? area_of(t, t->currentArea) : nullptr;
  if (wa == nullptr) {
    VQERROR(E_PASSWORD, nullptr);
    return false;
  }
  std::memcpy(key, wa->tableKey, CRYPT_KEY_SIZE);
  return true;
}

void* buffer_call(void* buffer, const char* password, int length, bool encipher) {
  plat::EngineLock lock;
  uint8_t key[CRYPT_KEY_SIZE];
  if (!buffer_key(password, key)) return nullptr;
  if (buffer != nullptr && length > 0) {
    if (encipher)
      CRYPTENCODE(buffer, buffer, key, static_cast<size_t>(length));
    else
      CRYPTDECODE(buffer, buffer, key, static_cast<size_t>(length));
  }
  CRYPTWIPE(key, sizeof key);
  return buffer;
}

}  // namespace

extern "C" {

ZBE_EXPORT void VQ_SETPASSWORD(const char* password) {
  Frame f;
  if (!f) return;
  // An empty text clears the password, as none does.
  f.call(&METHODTABLE::DBFSETPASSWORD, password != nullptr && password[0] != '\0' ? password : nullptr);
}

ZBE_EXPORT int16_t VQ_DBFENCRYPT(void) { return table_pass(&METHODTABLE::DBFENCRYPTDBF); }

ZBE_EXPORT int16_t VQ_DBFDECRYPT(void) { return table_pass(&METHODTABLE::DBFDECRYPTDBF); }

ZBE_EXPORT int16_t VQ_ISENCRYPTED(int which) {
  Frame f(FRAME_ERRORMSG);
  // Without a current area (3200) nothing is enciphered.
  if (!f) return 0;
  _VALUE_ v{};
  v.value.i32 = which;
  if (f.call(&METHODTABLE::DBFINFO, static_cast<uint16_t>(5), &v) == 0) return 0;
  return v.value.i16 != 0 ? -1 : 0;
}

ZBE_EXPORT void* VQ_ENCRYPT(void* buffer, const char* password, int length) {
  return buffer_call(buffer, password, length, true);
}

ZBE_EXPORT void* VQ_DECRYPT(void* buffer, const char* password, int length) {
  return buffer_call(buffer, password, length, false);
}

}  // extern "C"
