// A private library of a plug-in, installed beside it and found through the
// plug-in's $ORIGIN run path.
extern "C" __attribute__((visibility("default"))) int GrabixRelPrivateAnswer() { return 42; }
