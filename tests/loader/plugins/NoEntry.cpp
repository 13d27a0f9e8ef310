// A library that loads fine but exports no entry point, only a function under
// another name.
extern "C" __attribute__((visibility("default"))) int NotTheEntryPoint() { return 7; }
