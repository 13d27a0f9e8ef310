// A library whose entry point calls a function that no library defines: the
// loader resolves every symbol at open time, so it cannot be opened at all.
#include "interfaces/ICaptureFactoryRegistrator.h"

extern "C" void LoaderSymbolNoLibraryDefines();

extern "C" __attribute__((visibility("default"))) void Registrator(
    Vornet::Grabix::ICaptureFactoryRegistrator* /*registrator*/) {
    LoaderSymbolNoLibraryDefines();
}
