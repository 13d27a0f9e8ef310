// The SDK of capture plug-ins: GRABIX_PLUGIN defines the exported entry point
// together with the ABI record that the loader checks before calling it.
#pragma once

#include "foundation/Export.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "interfaces/PluginAbiRecord.h"
#include "interfaces/Version.h"

// The entry point that the factory calls while CaptureFactory::Create runs, on
// the thread that called Create, with that factory's registration interface
// (valid only during the call). It may throw: the loader catches, logs and
// records every exception, and registrations made before the throw stay.
extern "C" GRABIX_EXPORT void Registrator(::Vornet::Grabix::ICaptureFactoryRegistrator* registrator);

// Defines the ABI record and the entry point of a plug-in; the braces that
// follow are the entry point's body, and `registrator` names its parameter:
//
//     GRABIX_PLUGIN("MyCameras", registrator) {
//         registrator->RegisterCameraMonitorCreator("MyCameras", &CreateMyMonitor);
//     }
//
// `pluginName` must be a string literal; it is shown in the loader's messages.
// Use the macro once per library, at namespace scope.
#define GRABIX_PLUGIN(pluginName, registrator)                                                                       \
    extern "C" GRABIX_EXPORT const ::Vornet::Grabix::PluginAbiRecord GRABIX_PLUGIN_ABI_RECORD_SYMBOL = {             \
        ::Vornet::Grabix::kPluginAbiMagic,         GRABIX_VERSION_MAJOR, GRABIX_VERSION_MINOR, GRABIX_VERSION_PATCH, \
        sizeof(::Vornet::Grabix::PluginAbiRecord), "" pluginName ""};                                                \
    extern "C" GRABIX_EXPORT void Registrator(::Vornet::Grabix::ICaptureFactoryRegistrator* registrator)
