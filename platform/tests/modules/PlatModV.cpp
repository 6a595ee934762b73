// Test module built twice: as the versioned runtime file and as the plain
// development name, each answering which one it is.
extern "C" __attribute__((visibility("default"))) int MODVVALUE() { return PLATMODV_VALUE; }
