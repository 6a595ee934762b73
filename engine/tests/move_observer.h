// The test build of the engine (libZBE2016test.so) exports one more entry.
#pragma once

extern "C" void ZBE_SETMOVEOBSERVER(void (*observer)(int what));
