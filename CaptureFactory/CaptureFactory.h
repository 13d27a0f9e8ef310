// The capture factory: the registry of the plug-ins' creators and the factory
// that hosts ask for device monitors and capture sessions.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "foundation/Exception.h"
#include "foundation/Export.h"
#include "foundation/IRefCountable.h"
#include "foundation/ImplNames.h"
#include "foundation/RefCountImpl.h"
#include "foundation/RefCounted.h"
#include "interfaces/CaptureCreators.h"
#include "interfaces/CaptureException.h"
#include "interfaces/CaptureSessionInitializer.h"
#include "interfaces/CaptureSource.h"
#include "interfaces/ICameraSession.h"
#include "interfaces/ICaptureFactory.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "interfaces/ICaptureSession.h"
#include "interfaces/ICaptureSource.h"
#include "interfaces/IDeviceListener.h"
#include "interfaces/IDeviceMonitor.h"
#include "interfaces/IDeviceMonitorObserver.h"
#include "interfaces/IImportSession.h"
#include "interfaces/Recording.h"

namespace Vornet {
namespace Grabix {

// The one concrete factory. Hosts get one from Create and use it through
// ICaptureFactory; plug-ins see only its ICaptureFactoryRegistrator, while
// Create runs. It deletes itself when the last handle to it is dropped.
class GRABIX_CAPTURE_FACTORY_API CaptureFactory : public virtual ICaptureFactory,
                                                  private virtual ICaptureFactoryRegistrator {
public:
    // Builds a new factory: loads every enabled capture plug-in (GrabixCommon,
    // GrabixCamcorder, GrabixCamera, in this order) through the process-wide
    // PluginLoader, lets each register its creators, and installs the "Stub"
    // monitors and the default monitor aggregator for what no plug-in supplied.
    // A plug-in that is missing, disabled or fails is logged and recorded, never
    // reported here. Throws std::bad_alloc or std::system_error (nothing is
    // returned or leaked), and CaptureException when called from a plug-in's
    // entry point. Any thread; calls are serialised process-wide.
    static boost::intrusive_ptr<ICaptureFactory> Create();

    // The names of the capture plug-ins that Create loads, in loading order;
    // the list never changes. Throws std::bad_alloc only when memory runs out
    // on the first use of the factory module's state. Any thread.
    static const std::vector<std::string>& GetCapturePluginList();

    // Memberwise copies: own copies of every creator and name, one more
    // reference to the same listener. The copy's count starts at zero.
    CaptureFactory(const CaptureFactory& other);
    CaptureFactory& operator=(const CaptureFactory& other);

    unsigned int AddRef() const override;
    unsigned int GetRefCount() const override;
    unsigned int Release() const override;

    boost::intrusive_ptr<IDeviceMonitor> CreateAVCHDMonitor(const std::string& name) const override;
    boost::intrusive_ptr<IDeviceMonitor> CreateCameraMonitor(const std::string& name) const override;
    boost::intrusive_ptr<ICaptureSession> CreateCaptureSession(const CaptureSessionInitializer& initializer,
                                                               const std::string& name) const override;
    boost::intrusive_ptr<IDeviceMonitor> CreateDeviceMonitorAggregator(
        const boost::intrusive_ptr<ICaptureFactory>& factory) const override;
    boost::intrusive_ptr<ICaptureSession> CreateCaptureSessionAggregator(
        const CaptureSessionInitializer& initializer,
        const boost::intrusive_ptr<ICaptureFactory>& factory) const override;
    const std::vector<std::string>& GetCameraMonitorImplementationList() const override;

private:
    // GRABIX-TEST-ONLY-BEGIN
    friend struct CaptureFactoryTestPeer;
    // GRABIX-TEST-ONLY-END

    using MonitorCreatorMap = std::map<std::string, MonitorCreator>;
    using SessionCreatorMap = std::map<std::string, SessionCreator>;

    CaptureFactory();
    ~CaptureFactory() override;

    void RegisterAVCHDMonitorCreator(const std::string& name, MonitorCreator creator) override;
    void RegisterAVCHDCaptureSessionCreator(const std::string& name, SessionCreator creator) override;
    void RegisterCameraMonitorCreator(const std::string& name, MonitorCreator creator) override;
    void RegisterCameraCaptureSessionCreator(const std::string& name, SessionCreator creator) override;
    void RegisterDeviceMonitorAggregatorCreator(MonitorAggregatorCreator creator) override;
    void RegisterCameraCaptureSessionAggregatorCreator(SessionAggregatorCreator creator) override;
    void RegisterDeviceListener(const boost::intrusive_ptr<IDeviceListener>& listener) override;

    static void RegisterMonitorCreatorImpl(const std::string& name, MonitorCreator creator,
                                           MonitorCreatorMap& creators);
    static void RegisterCaptureSessionCreatorImpl(const std::string& name, SessionCreator creator,
                                                  SessionCreatorMap& creators);
    static boost::intrusive_ptr<IDeviceMonitor> CreateMonitorImpl(
        const std::string& name, const MonitorCreatorMap& creators,
        const boost::intrusive_ptr<IDeviceListener>& listener);

    RefCountImpl refCount;
    MonitorCreatorMap avchdMonitorCreators;
    MonitorCreatorMap cameraMonitorCreators;
    SessionCreatorMap avchdSessionCreators;
    SessionCreatorMap cameraSessionCreators;
    MonitorAggregatorCreator monitorAggregatorCreator;
    SessionAggregatorCreator sessionAggregatorCreator;
    boost::intrusive_ptr<IDeviceListener> deviceListener;
    std::vector<std::string> cameraMonitorImplementations;
};

}  // namespace Grabix
}  // namespace Vornet
