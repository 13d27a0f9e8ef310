// Libraries that export the ABI record's name as something else: a function
// (LOADER_ABI_AS_FUNCTION), or an object smaller than the record's version
// fields that begins with the record's magic (otherwise). Both have an entry
// point that the loader must not call.
#include <cstdint>

#include "EntryProbe.h"
#include "foundation/Export.h"
#include "interfaces/ICaptureFactoryRegistrator.h"

#if defined(LOADER_ABI_AS_FUNCTION)
extern "C" GRABIX_EXPORT int GrabixPluginAbi() { return 0x58425247; }
#else
// The magic "GRBX" alone, 4 bytes.
extern "C" GRABIX_EXPORT const std::uint32_t GrabixPluginAbi = 0x58425247u;
#endif

extern "C" GRABIX_EXPORT void Registrator(Vornet::Grabix::ICaptureFactoryRegistrator* /*registrator*/) {
    LoaderProbe::EntryScope scope(GRABIX_SCENARIO_KEY);
}
