// A well-behaved test plug-in: registers the monitors its build names (camera
// monitors, an AVCHD monitor, a monitor aggregator), possibly none at all, with
// an ABI record when LOADER_ABI_RECORD is defined.
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <glog/logging.h>

#include "EntryProbe.h"
#include "NamedMonitor.h"
#include "foundation/Export.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#if defined(LOADER_ABI_RECORD)
#include "interfaces/PluginAbiRecord.h"
#include "interfaces/Version.h"
#endif

#ifndef LOADER_CAMERAS
#define LOADER_CAMERAS ""
#endif
#ifndef LOADER_AVCHD
#define LOADER_AVCHD ""
#endif
#ifndef LOADER_AGGREGATOR
#define LOADER_AGGREGATOR ""
#endif
#ifndef LOADER_DWELL_MS
#define LOADER_DWELL_MS 0
#endif

using Vornet::Grabix::ICaptureFactory;
using Vornet::Grabix::ICaptureFactoryRegistrator;

#if defined(LOADER_ABI_RECORD)
// What GRABIX_PLUGIN defines, beside the hand-written entry point below.
extern "C" GRABIX_EXPORT const Vornet::Grabix::PluginAbiRecord GrabixPluginAbi = {
    Vornet::Grabix::kPluginAbiMagic,         GRABIX_VERSION_MAJOR,       GRABIX_VERSION_MINOR, GRABIX_VERSION_PATCH,
    sizeof(Vornet::Grabix::PluginAbiRecord), GRABIX_SCENARIO_PLUGIN_NAME};
#endif

extern "C" GRABIX_EXPORT void Registrator(ICaptureFactoryRegistrator* registrator) {
    LoaderProbe::EntryScope scope(GRABIX_SCENARIO_KEY);
    // Stay a while, so that a second entry point running at the same time
    // would be seen by the probe.
    std::this_thread::sleep_for(std::chrono::milliseconds(LOADER_DWELL_MS));

    const std::string cameras = LOADER_CAMERAS;
    if (!cameras.empty()) {
        LOG(INFO) << "registering camera monitors " << cameras;
        std::istringstream names(cameras);
        for (std::string name; std::getline(names, name, ',');) {
            registrator->RegisterCameraMonitorCreator(name, LoaderPlugin::NamedMonitorCreator(name));
        }
    }
    const std::string avchd = LOADER_AVCHD;
    if (!avchd.empty()) {
        registrator->RegisterAVCHDMonitorCreator(avchd, LoaderPlugin::NamedMonitorCreator(avchd));
    }
    const std::string aggregator = LOADER_AGGREGATOR;
    if (!aggregator.empty()) {
        registrator->RegisterDeviceMonitorAggregatorCreator(
            [aggregator](const boost::intrusive_ptr<ICaptureFactory>& /*factory*/) {
                return LoaderPlugin::MakeNamedMonitor(aggregator);
            });
    }
}
