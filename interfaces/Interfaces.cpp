// Out-of-line bodies of the capture interfaces, so that their virtual tables and
// type information live once, in the interface library.
#include "interfaces/CaptureException.h"
#include "interfaces/ICaptureFactory.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "interfaces/ICaptureSession.h"
#include "interfaces/ICaptureSource.h"
#include "interfaces/IDeviceListener.h"
#include "interfaces/IDeviceMonitor.h"
#include "interfaces/IDeviceMonitorObserver.h"

namespace Vornet {
namespace Grabix {

CaptureException::CaptureException() = default;
CaptureException::CaptureException(const CaptureException& other) = default;
CaptureException::~CaptureException() = default;

ICaptureFactory::~ICaptureFactory() = default;
ICaptureFactoryRegistrator::~ICaptureFactoryRegistrator() = default;
ICaptureSession::~ICaptureSession() = default;
ICaptureSource::~ICaptureSource() = default;
IDeviceListener::~IDeviceListener() = default;
IDeviceMonitor::~IDeviceMonitor() = default;
IDeviceMonitorObserver::~IDeviceMonitorObserver() = default;

}  // namespace Grabix
}  // namespace Vornet
