// The camera monitor and session on Windows: "MediaFoundation". The monitor
// lists Media Foundation's video capture devices and follows them through
// device interface notifications for camera and capture devices on a
// message-only window of its thread, and a slow poll.
#include "camera/CameraPlatform.h"

// ks.h needs windows.h before it.
#include <windows.h>

#include <ks.h>

#include <algorithm>
#include <chrono>

#include <glog/logging.h>

#include "camera/DeviceLink.h"
#include "camera/MediaFoundation.h"
#include "camera/MfCameraSession.h"
#include "support/DeviceChangeWatch.h"
#include "support/DeviceMonitor.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

const char* const kCameraImplementationName = "MediaFoundation";

namespace {

// How often the devices are listed when no notification says they changed:
// GRABIX_CAMERA_POLL_MS (milliseconds, at least 50) overrides it.
constexpr std::chrono::milliseconds kDefaultPollInterval{5000};

class MediaFoundationCameraSource final : public DeviceSource {
public:
    explicit MediaFoundationCameraSource(std::chrono::milliseconds pollInterval)
        : changes(kCameraImplementationName, {KSCATEGORY_VIDEO_CAMERA, KSCATEGORY_CAPTURE}, pollInterval) {}

    void OnThreadStart() override { changes.OnThreadStart(); }
    void OnThreadEnd() override { changes.OnThreadEnd(); }
    Watch GetWatch() const override { return changes.GetWatch(); }
    bool ConsumeChanges(short revents) override { return changes.ConsumeChanges(revents); }

    // COM and Media Foundation are started for each enumeration on the
    // enumerating thread and ended again. When they or the enumeration fail
    // the list is empty; the failure is logged once, until one succeeds.
    std::vector<DeviceInfo> Enumerate(bool /*refresh*/) override {
        std::vector<MediaFoundationCamera> cameras;
        std::string error;
        {
            MediaFoundationScope scope;
            error = scope.Error();
            if (error.empty()) ListCameras(cameras, error);
        }
        if (!error.empty()) {
            if (error != reportedError) {
                LOG(ERROR) << kCameraImplementationName << " camera monitor: cannot list the cameras, reporting none ("
                           << error << ")";
                reportedError = error;
            }
            return {};
        }
        if (!reportedError.empty()) {
            LOG(INFO) << kCameraImplementationName << " camera monitor: the cameras can be listed again";
            reportedError.clear();
        }
        std::vector<DeviceInfo> devices;
        for (const MediaFoundationCamera& camera : cameras) {
            // One entry per device, whatever the case of its link.
            const bool listed = std::any_of(devices.begin(), devices.end(),
                                            [&](const DeviceInfo& device) { return SameLink(device.id, camera.link); });
            if (!listed) devices.push_back(DescribeLinkedCamera(camera.name, camera.link));
        }
        return devices;
    }

private:
    DeviceChangeWatch changes;
    // The enumeration failure logged last. Guarded by the monitor's enumeration lock.
    std::string reportedError;
};

}  // namespace

boost::intrusive_ptr<IDeviceMonitor> CreateCameraMonitor(const boost::intrusive_ptr<IDeviceListener>& listener) {
    return DeviceMonitor::Create(kCameraImplementationName,
                                 std::make_unique<MediaFoundationCameraSource>(PollIntervalFromEnvironment(
                                     "GRABIX_CAMERA_POLL_MS", kDefaultPollInterval, kCameraImplementationName)),
                                 listener);
}

boost::intrusive_ptr<ICaptureSession> CreateCameraSession(const CaptureSessionInitializer& initializer) {
    return MfCameraSession::Create(initializer);
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
