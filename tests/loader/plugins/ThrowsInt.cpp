// A test plug-in whose entry point throws an int: neither a std::exception nor
// a Boost exception.
#include "EntryProbe.h"
#include "interfaces/ICaptureFactoryRegistrator.h"

extern "C" __attribute__((visibility("default"))) void Registrator(
    Vornet::Grabix::ICaptureFactoryRegistrator* /*registrator*/) {
    LoaderProbe::EntryScope scope(GRABIX_SCENARIO_KEY);
    throw 42;
}
