// Ends without closing its tables: the main thread's table (argv[1]) and
// that of a worker still running (argv[2]) were opened exclusively and
// edited; the engine must write both edits at exit.
#include <unistd.h>

#include <atomic>
#include <thread>

#include "zbe2016.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  VQ_SETSTRINGTYPE(1);
  if (VQ_USE(argv[1], "MAIN", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX) == 0) return 3;
  VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "main");

  // 0 while the worker edits, 1 when its edits are made, 2 when it failed.
  static std::atomic<int> state{0};
  std::thread([path = argv[2]] {
    VQ_SETSTRINGTYPE(1);
    if (VQ_USE(path, "WORKER", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX) == 0) {
      state = 2;
      return;
    }
    VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "worker");
    VQ_APPENDBLANK();
    VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "w-added");
    state = 1;
    for (;;) pause();  // still running when the program ends
  }).detach();
  while (state == 0) std::this_thread::yield();
  return state == 1 ? 0 : 4;
}
