// On Windows, the library that the unresolved-symbol plug-in imports its
// symbol from; the loader never finds it at run time.
extern "C" __declspec(dllexport) void LoaderSymbolNoLibraryDefines() {}
