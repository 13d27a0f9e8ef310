// A third-party camera plug-in with the ABI record: its monitor "ThirdKinds"
// reports a camera and a device of a kind Grabix does not know (7).
#include <vector>

#include "interfaces/PluginEntry.h"

namespace {

using Vornet::Grabix::DeviceInfo;
using Vornet::Grabix::DeviceKind;

class KindsMonitor : public Vornet::RefCounted<Vornet::Grabix::IDeviceMonitor> {
public:
    std::vector<DeviceInfo> GetDeviceList(bool /*refresh*/) override {
        std::vector<DeviceInfo> devices(2);
        devices[0].id = "third-camera";
        devices[0].name = "Third-party camera";
        devices[0].path = "/dev/third0";
        devices[0].kind = DeviceKind::Camera;
        devices[1].id = "third-scanner";
        devices[1].name = "Third-party film scanner";
        devices[1].path = "/dev/third1";
        devices[1].kind = static_cast<DeviceKind>(7);
        return devices;
    }
    std::string GetImplementationName() override { return "ThirdKinds"; }

private:
    ~KindsMonitor() override = default;
};

}  // namespace

GRABIX_PLUGIN("ThirdKinds", registrator) {
    registrator->RegisterCameraMonitorCreator(
        "ThirdKinds", [](const boost::intrusive_ptr<Vornet::Grabix::IDeviceListener>& /*listener*/) {
            return boost::intrusive_ptr<Vornet::Grabix::IDeviceMonitor>(new KindsMonitor);
        });
}
