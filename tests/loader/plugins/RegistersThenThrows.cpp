// A test plug-in that registers a camera monitor and then throws a Boost
// exception carrying error information; what it registered stays.
#include <exception>
#include <string>

#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

#include "EntryProbe.h"
#include "NamedMonitor.h"
#include "interfaces/ICaptureFactoryRegistrator.h"

namespace LoaderPlugin {

struct TagRefusalReason {};
using RefusalReason = boost::error_info<TagRefusalReason, std::string>;

struct Refusal : virtual std::exception, virtual boost::exception {
    const char* what() const noexcept override { return "camera plug-in refused"; }
};

}  // namespace LoaderPlugin

extern "C" __attribute__((visibility("default"))) void Registrator(
    Vornet::Grabix::ICaptureFactoryRegistrator* registrator) {
    LoaderProbe::EntryScope scope(GRABIX_SCENARIO_KEY);
    registrator->RegisterCameraMonitorCreator("PartialCam", LoaderPlugin::NamedMonitorCreator("PartialCam"));
    BOOST_THROW_EXCEPTION(LoaderPlugin::Refusal() << LoaderPlugin::RefusalReason("half registered"));
}
