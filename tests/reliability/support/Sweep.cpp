// The sweep harness's process-wide state and first-use environment.
#include "support/Sweep.h"

namespace Vornet {
namespace Grabix {
namespace Testing {

long lastGrowth = 0;

namespace {

// Process-wide first-use work, done before any sweep measures allocations:
// the first CaptureException a process raises renders its first call stack,
// which builds caches that stay for the life of the process.
class FirstUse : public ::testing::Environment {
public:
    void SetUp() override {
        const boost::intrusive_ptr<CaptureFactory> empty = CaptureFactoryTestPeer::MakeEmpty();
        try {
            empty->CreateDeviceMonitorAggregator(empty);
        } catch (const CaptureException&) {
        }
    }
};
const auto* const kFirstUse = ::testing::AddGlobalTestEnvironment(new FirstUse());

}  // namespace
}  // namespace Testing
}  // namespace Grabix
}  // namespace Vornet
