// A well-behaved scenario plug-in whose creators hold counted state and make
// counted objects; REL_SLOT picks which slot's table it registers.
#include "foundation/Export.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "kit/CountedObjects.h"
#include "kit/ScenarioLedger.h"
#include "plugins/CountedRegistrations.h"
#include "plugins/CreatorState.h"

#include <stdexcept>

using namespace Vornet::Grabix;
using namespace Vornet::Grabix::ReliabilityTests;

// Registers the table of the slot chosen at build time, walking it in order and turning each entry
// into one registrator call. The ledger records the start before anything can fail and the finish
// after the last registration, so an entry point that throws leaves entriesStarted one ahead of
// entriesFinished.
extern "C" GRABIX_EXPORT void Registrator(ICaptureFactoryRegistrator* registrator) {
    ScenarioLedger& ledger = Ledger();
    ledger.entriesStarted[REL_SLOT].fetch_add(1);
    // Tested before the first registration, so a requested failure leaves nothing registered by
    // this call.
    if (ledger.failEntries.load()) {
        throw std::runtime_error("counted plug-in asked to fail its entry point");
    }
    const CountedSlotTable& table = kCountedSlots[REL_SLOT];
    for (std::size_t i = 0; i < table.size; ++i) {
        // Each creator entry builds its own state, even for a repeated name. Slot 0 has four
        // entries: three make a state and the fourth makes a listener.
        const CountedRegistration& entry = table.entries[i];
        switch (entry.what) {
            case Registration::CameraMonitor:
                registrator->RegisterCameraMonitorCreator(entry.name, StatefulMonitorCreator(entry.name));
                break;
            case Registration::AvchdMonitor:
                registrator->RegisterAVCHDMonitorCreator(entry.name, StatefulMonitorCreator(entry.name));
                break;
            case Registration::CameraSession:
                registrator->RegisterCameraCaptureSessionCreator(entry.name, StatefulSessionCreator(entry.name));
                break;
            case Registration::AvchdSession:
                registrator->RegisterAVCHDCaptureSessionCreator(entry.name, StatefulSessionCreator(entry.name));
                break;
            case Registration::MonitorAggregator:
                // Aggregators are registered without a name; entry.name only labels the objects
                // they make.
                registrator->RegisterDeviceMonitorAggregatorCreator(StatefulMonitorAggregatorCreator(entry.name));
                break;
            case Registration::SessionAggregator:
                registrator->RegisterCameraCaptureSessionAggregatorCreator(
                    StatefulSessionAggregatorCreator(entry.name));
                break;
            case Registration::Listener:
                registrator->RegisterDeviceListener(boost::intrusive_ptr<IDeviceListener>(new CountedListener()));
                break;
        }
    }
    ledger.entriesFinished[REL_SLOT].fetch_add(1);
}
