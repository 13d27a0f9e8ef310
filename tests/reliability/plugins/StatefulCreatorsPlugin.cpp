// A plug-in whose every creator holds state (REL_STATEFUL_STATES of them in
// all); each state must be destroyed once, when the factory that holds it goes.
#include "foundation/Export.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "plugins/CreatorState.h"

using namespace Vornet::Grabix;
using namespace Vornet::Grabix::ReliabilityTests;

extern "C" GRABIX_EXPORT void Registrator(ICaptureFactoryRegistrator* registrator) {
    registrator->RegisterCameraMonitorCreator("Keeper", StatefulMonitorCreator("Keeper"));
    // A repeated name: the factory drops this creator, and its state with it.
    registrator->RegisterCameraMonitorCreator("Keeper", StatefulMonitorCreator("Keeper"));
    registrator->RegisterAVCHDMonitorCreator("Keeper", StatefulMonitorCreator("Keeper"));
    registrator->RegisterCameraCaptureSessionCreator("Keeper", StatefulSessionCreator("Keeper"));
    registrator->RegisterDeviceMonitorAggregatorCreator(StatefulMonitorAggregatorCreator("KeeperAggregate"));
    // Replaced by the next one: its state goes at once.
    registrator->RegisterCameraCaptureSessionAggregatorCreator(StatefulSessionAggregatorCreator("Replaced"));
    registrator->RegisterCameraCaptureSessionAggregatorCreator(StatefulSessionAggregatorCreator("KeeperAggregate"));
}
