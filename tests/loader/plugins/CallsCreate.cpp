// A test plug-in whose entry point calls CaptureFactory::Create, which it must
// not do: it runs inside Create, on the same thread.
#include "CaptureFactory/CaptureFactory.h"
#include "EntryProbe.h"
#include "interfaces/ICaptureFactoryRegistrator.h"

extern "C" __attribute__((visibility("default"))) void Registrator(
    Vornet::Grabix::ICaptureFactoryRegistrator* /*registrator*/) {
    LoaderProbe::EntryScope scope(GRABIX_SCENARIO_KEY);
    Vornet::Grabix::CaptureFactory::Create();
}
