// Out-of-line bodies of the capture interfaces, so that their virtual tables and
// type information live once, in the interface library.
#include <utility>

#include "interfaces/CaptureException.h"
#include "interfaces/CaptureSource.h"
#include "interfaces/ICameraSession.h"
#include "interfaces/ICaptureFactory.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "interfaces/ICaptureSession.h"
#include "interfaces/ICaptureSessionObserver.h"
#include "interfaces/ICaptureSource.h"
#include "interfaces/IDeviceListener.h"
#include "interfaces/IDeviceMonitor.h"
#include "interfaces/IDeviceMonitorObserver.h"
#include "interfaces/IImportSession.h"
#include "interfaces/SessionState.h"
#include "interfaces/VideoFormat.h"

namespace Vornet {
namespace Grabix {

// Gives the capture interfaces their out-of-line members and supplies small value conversions.
// Session states become fixed names, and pixel format codes convert to and from four characters,
// lowest byte first. A device report becomes a capture source that owns its copy, which a session
// initializer can then carry. Apart from those sources, nothing here keeps state between calls.
CaptureException::CaptureException() = default;
CaptureException::CaptureException(const CaptureException& other) = default;
CaptureException::~CaptureException() = default;

ICaptureFactory::~ICaptureFactory() = default;
ICaptureFactoryRegistrator::~ICaptureFactoryRegistrator() = default;
ICaptureSession::~ICaptureSession() = default;
IImportSession::~IImportSession() = default;
ICameraSession::~ICameraSession() = default;
ICaptureSource::~ICaptureSource() = default;
IDeviceListener::~IDeviceListener() = default;
IDeviceMonitor::~IDeviceMonitor() = default;
IDeviceMonitorObserver::~IDeviceMonitorObserver() = default;

void ICaptureSessionObserver::OnSessionProgress(ICaptureSession&, const SessionProgress&) {}
void ICaptureSessionObserver::OnSessionEnded(ICaptureSession&, SessionState, const std::string&) {}
void ICaptureSessionObserver::OnFrame(ICaptureSession&, const VideoFrame&) {}
ICaptureSessionObserver::~ICaptureSessionObserver() = default;

// The returned pointers are string literals: they stay valid for the life of the process and must
// not be freed.
const char* ToText(SessionState state) {
    switch (state) {
        case SessionState::Idle:
            return "Idle";
        case SessionState::Running:
            return "Running";
        case SessionState::Completed:
            return "Completed";
        case SessionState::Stopped:
            return "Stopped";
        case SessionState::Failed:
            return "Failed";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

std::string FourccToText(std::uint32_t fourcc) {
    std::string text(4, '?');
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>((fourcc >> (8 * i)) & 0xFF);
        if (c >= 0x20 && c < 0x7F) text[i] = static_cast<char>(c);
    }
    return text;
}

// The inverse for printable codes: "YUYV" gives 0x56595559. Zero means rejected and cannot clash
// with a valid result, whose bytes are all at least 0x20. Shorter codes need their padding: "Y16 "
// is accepted, "Y16" is not.
std::uint32_t FourccFromText(const std::string& text) {
    if (text.size() != 4) return 0;
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F) return 0;
        code |= static_cast<std::uint32_t>(c) << (8 * i);
    }
    return code;
}

namespace {

// The source MakeCaptureSource hands out: a copy of the device's identity.
class DeviceCaptureSource final : public ICaptureSource {
public:
    explicit DeviceCaptureSource(const DeviceInfo& device) : device(device) {}

    std::string GetId() const override { return device.id; }
    std::string GetName() const override { return device.name; }
    // Passes the enumerator's number on, 0 for Camera and 1 for AVCHD, so those values must stay
    // in step with the kind that selects session creators.
    std::int32_t GetKind() const override { return static_cast<std::int32_t>(device.kind); }
    std::string GetPath() const override { return device.path; }

private:
    // A const copy, not a reference: the source outlives the caller's DeviceInfo, does not follow
    // later device changes, and can be read from several threads without a lock.
    const DeviceInfo device;
};

}  // namespace

std::shared_ptr<const ICaptureSource> MakeCaptureSource(const DeviceInfo& device) {
    return std::make_shared<const DeviceCaptureSource>(device);
}

}  // namespace Grabix
}  // namespace Vornet
