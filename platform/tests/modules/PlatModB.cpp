// Test module loaded by DLL name; its entry has an upper-case name.
extern "C" __attribute__((visibility("default"))) int MODBVALUE() { return 42; }
