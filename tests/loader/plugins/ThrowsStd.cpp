// A test plug-in whose entry point throws a std::runtime_error that names the
// call, so that a later failure is told apart from the first.
#include <stdexcept>
#include <string>

#include "EntryProbe.h"
#include "interfaces/ICaptureFactoryRegistrator.h"

extern "C" __attribute__((visibility("default"))) void Registrator(
    Vornet::Grabix::ICaptureFactoryRegistrator* /*registrator*/) {
    LoaderProbe::EntryScope scope(GRABIX_SCENARIO_KEY);
    // Entry points are called one at a time.
    static int calls = 0;
    ++calls;
    throw std::runtime_error(std::string(GRABIX_SCENARIO_PLUGIN_NAME) + " refused registration #" +
                             std::to_string(calls));
}
