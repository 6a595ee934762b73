// Test module: only its address matters (the anchor of a library load).
extern "C" __attribute__((visibility("default"))) int PLATMODA_ANCHOR() { return 1; }
