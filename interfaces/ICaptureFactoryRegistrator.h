// The registration interface handed to capture plug-ins, and everything a
// plug-in needs to implement monitors and sessions.
#pragma once

#include <string>

#include "foundation/Export.h"
#include "foundation/ImplNames.h"
#include "foundation/RefCountImpl.h"
#include "foundation/RefCounted.h"
#include "interfaces/CaptureCreators.h"
#include "interfaces/CaptureException.h"
#include "interfaces/CaptureSource.h"
#include "interfaces/ICameraSession.h"
#include "interfaces/ICaptureFactory.h"
#include "interfaces/IImportSession.h"
#include "interfaces/Recording.h"

namespace Vornet {
namespace Grabix {

// Handed, as a plain pointer, to the entry point "Registrator" of each plug-in
// while CaptureFactory::Create runs; valid only during that call, on that
// thread. Registration never replaces: the first creator registered into a map
// is also stored under Proc::ImplNames::DEFAULT, and a name registered twice
// keeps its first creator. The operations report nothing; std::bad_alloc
// propagates. The declaration order of the virtual operations is part of the
// binary contract with separately built plug-ins.
//
// Lifetime: plug-ins are never unloaded, so the creators a plug-in registers,
// and the objects they make, may run plug-in code for the life of the process.
class GRABIX_INTERFACES_API ICaptureFactoryRegistrator {
public:
    virtual void RegisterAVCHDMonitorCreator(const std::string& name, MonitorCreator creator) = 0;
    virtual void RegisterAVCHDCaptureSessionCreator(const std::string& name, SessionCreator creator) = 0;
    // Also appends `name` to the camera monitor implementation list, every time.
    virtual void RegisterCameraMonitorCreator(const std::string& name, MonitorCreator creator) = 0;
    virtual void RegisterCameraCaptureSessionCreator(const std::string& name, SessionCreator creator) = 0;
    // The last registration wins; an empty creator empties the slot.
    virtual void RegisterDeviceMonitorAggregatorCreator(MonitorAggregatorCreator creator) = 0;
    virtual void RegisterCameraCaptureSessionAggregatorCreator(SessionAggregatorCreator creator) = 0;
    // Holds one reference to `listener` (a null handle empties the slot); the
    // listener is handed to every monitor creator.
    virtual void RegisterDeviceListener(const boost::intrusive_ptr<IDeviceListener>& listener) = 0;

protected:
    virtual ~ICaptureFactoryRegistrator();
};

}  // namespace Grabix
}  // namespace Vornet
