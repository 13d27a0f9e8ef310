// The four creator types that plug-ins register with the factory.
#pragma once

#include <functional>

#include <boost/intrusive_ptr.hpp>

#include "interfaces/CaptureSessionInitializer.h"
#include "interfaces/ICaptureSession.h"
#include "interfaces/IDeviceListener.h"
#include "interfaces/IDeviceMonitor.h"

namespace Vornet {
namespace Grabix {

class ICaptureFactory;

// Makes one AVCHD or camera device monitor; receives the factory's listener
// (a null handle when none is registered).
using MonitorCreator =
    std::function<boost::intrusive_ptr<IDeviceMonitor>(const boost::intrusive_ptr<IDeviceListener>&)>;
// Makes one AVCHD or camera capture session.
using SessionCreator = std::function<boost::intrusive_ptr<ICaptureSession>(const CaptureSessionInitializer&)>;
// Makes the device monitor that aggregates the others, through `factory`.
using MonitorAggregatorCreator =
    std::function<boost::intrusive_ptr<IDeviceMonitor>(const boost::intrusive_ptr<ICaptureFactory>&)>;
// Makes the capture session that aggregates the others.
using SessionAggregatorCreator = std::function<boost::intrusive_ptr<ICaptureSession>(
    const CaptureSessionInitializer&, const boost::intrusive_ptr<ICaptureFactory>&)>;

}  // namespace Grabix
}  // namespace Vornet
