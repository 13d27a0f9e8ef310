// Scenario plug-ins "handshake-*" (GrabixCamera): one source, built with the
// SDK macro, with a hand-made ABI record, or with a hand-written entry point
// only. The entry point counts its calls, so that a test can tell whether the
// loader ran it.
#include <atomic>

#include "foundation/Export.h"

#if defined(PROBE_HANDSHAKE_MACRO)
#include "interfaces/PluginEntry.h"
#else
#include "interfaces/ICaptureFactoryRegistrator.h"
#if defined(PROBE_HANDSHAKE_RECORD_MAGIC)
#include "interfaces/PluginAbiRecord.h"
#include "interfaces/Version.h"
#endif
#endif

namespace {

std::atomic<int> entryCalls{0};

void Register(Vornet::Grabix::ICaptureFactoryRegistrator* /*registrator*/) { entryCalls.fetch_add(1); }

}  // namespace

// GRABIX_EXPORT gives default visibility on Linux and dllexport on Windows,
// where a DLL that marks anything exports only what is marked.
extern "C" GRABIX_EXPORT int ProbeHandshakeEntryCalls() { return entryCalls.load(); }

#if defined(PROBE_HANDSHAKE_MACRO)

GRABIX_PLUGIN("ProbeHandshake", registrator) { Register(registrator); }

#else

#if defined(PROBE_HANDSHAKE_RECORD_MAGIC)
// What a plug-in built against another interface version, or a library that
// happens to export the record's name, would carry.
extern "C" GRABIX_EXPORT const Vornet::Grabix::PluginAbiRecord GrabixPluginAbi = {
    PROBE_HANDSHAKE_RECORD_MAGIC,
    GRABIX_VERSION_MAJOR + PROBE_HANDSHAKE_MAJOR_OFFSET,
    0,
    0,
    sizeof(Vornet::Grabix::PluginAbiRecord),
    "ProbeHandshake"};
#endif

// Spelled out by hand, as plug-ins written before the SDK macro do.
extern "C" GRABIX_EXPORT void Registrator(Vornet::Grabix::ICaptureFactoryRegistrator* registrator) {
    Register(registrator);
}

#endif
