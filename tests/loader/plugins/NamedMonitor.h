// The device monitor of the test plug-ins: knows no devices and reports the
// implementation name it was made under, so a test can tell who made it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "interfaces/ICaptureFactoryRegistrator.h"

namespace LoaderPlugin {

class NamedMonitor : public Vornet::RefCounted<Vornet::Grabix::IDeviceMonitor> {
public:
    explicit NamedMonitor(std::string implementationName) : name(std::move(implementationName)) {}

    std::vector<Vornet::Grabix::DeviceInfo> GetDeviceList(bool /*refresh*/) override { return {}; }
    std::string GetImplementationName() override { return name; }

private:
    ~NamedMonitor() override = default;

    std::string name;
};

inline boost::intrusive_ptr<Vornet::Grabix::IDeviceMonitor> MakeNamedMonitor(const std::string& name) {
    return boost::intrusive_ptr<Vornet::Grabix::IDeviceMonitor>(new NamedMonitor(name));
}

// A creator that makes a NamedMonitor called `name`; the listener is not kept.
inline Vornet::Grabix::MonitorCreator NamedMonitorCreator(const std::string& name) {
    return [name](const boost::intrusive_ptr<Vornet::Grabix::IDeviceListener>& /*listener*/) {
        return MakeNamedMonitor(name);
    };
}

}  // namespace LoaderPlugin
