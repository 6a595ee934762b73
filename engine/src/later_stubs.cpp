// Exports whose subsystems are not built yet. Each answers failure (0, null
// or nothing) with its final signature, so that the SERVICETABLE and the
// VBXTABLE are complete; each moves to its own file when its subsystem lands.
#include "engine.h"
#include "plat/platform.h"
#include "zbe/export.h"

namespace zbe {

// Notices: frees the nodes of an area's bound-window list.
void free_bound_windows(_WORKAREA_* wa) {
  struct Links {
    void* previous;
    void* next;
  };
  void* node = wa->boundWindows;
  while (node != nullptr) {
    void* next = static_cast<Links*>(node)->next;
    VQ_MEMDEALLOC(node);
    node = next;
  }
  wa->boundWindows = nullptr;
}

}  // namespace zbe

extern "C" {

ZBE_EXPORT int16_t VQ_DTAREQUEST(void) {
  plat::EngineLock lock;
  return 0;
}

ZBE_EXPORT int32_t VQ_QUERY(const char*) {
  plat::EngineLock lock;
  return 0;
}

ZBE_EXPORT int32_t VQ_QUERYRECCOUNT(void) {
  plat::EngineLock lock;
  return 0;
}

ZBE_EXPORT int16_t VQ_QUERYTEST(const char*) {
  plat::EngineLock lock;
  return 0;
}

ZBE_EXPORT int16_t RDECHILDEND(_DBRELINFO_*) {
  plat::EngineLock lock;
  return 0;
}

ZBE_EXPORT int16_t RDECHILDSTART(_DBRELINFO_*) {
  plat::EngineLock lock;
  return 0;
}

ZBE_EXPORT int16_t RDECHILDSYNC(_DBRELINFO_*) {
  plat::EngineLock lock;
  return 0;
}

ZBE_EXPORT int16_t RDERELEVAL(_DBRELINFO_*) {
  plat::EngineLock lock;
  return 0;
}

ZBE_EXPORT void VQ_DTADATAMESSAGE(int) { plat::EngineLock lock; }


}  // extern "C"
