// The factory interface through which a host makes monitors and sessions.
#pragma once

#include <string>
#include <vector>

#include "foundation/IRefCountable.h"
#include "interfaces/CaptureSessionInitializer.h"
#include "interfaces/ICaptureSession.h"
#include "interfaces/IDeviceMonitor.h"

namespace Vornet {
namespace Grabix {

// Every operation looks an implementation name up (or takes the aggregator
// creator), calls the creator synchronously on the calling thread and returns
// its result unchanged, a null handle included. A name without a creator, or a
// missing aggregator, raises boost::wrapexcept<CaptureException>; exceptions of
// creators pass through unchanged. The operations change nothing and may be
// called from several threads at once. The declaration order of the virtual
// operations is part of the binary contract with plug-ins and hosts.
class GRABIX_INTERFACES_API ICaptureFactory : public virtual IRefCountable {
public:
    virtual boost::intrusive_ptr<IDeviceMonitor> CreateAVCHDMonitor(const std::string& name) const = 0;
    virtual boost::intrusive_ptr<IDeviceMonitor> CreateCameraMonitor(const std::string& name) const = 0;
    // The initializer selects the map: exactly one source of kind 1 selects the
    // AVCHD session creators, anything else the camera ones.
    virtual boost::intrusive_ptr<ICaptureSession> CreateCaptureSession(const CaptureSessionInitializer& initializer,
                                                                       const std::string& name) const = 0;
    // `factory` is handed to the aggregator creator unchanged.
    virtual boost::intrusive_ptr<IDeviceMonitor> CreateDeviceMonitorAggregator(
        const boost::intrusive_ptr<ICaptureFactory>& factory) const = 0;
    virtual boost::intrusive_ptr<ICaptureSession> CreateCaptureSessionAggregator(
        const CaptureSessionInitializer& initializer, const boost::intrusive_ptr<ICaptureFactory>& factory) const = 0;
    // The camera monitor implementation names in registration order, repeats
    // included; a reference to the live list.
    virtual const std::vector<std::string>& GetCameraMonitorImplementationList() const = 0;

protected:
    ~ICaptureFactory() override;
};

}  // namespace Grabix
}  // namespace Vornet
