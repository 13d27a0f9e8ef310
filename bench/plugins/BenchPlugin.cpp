// The capture plug-in of the benchmarks. One source, built several ways:
//   BENCH_ROLE_CAMERA     N camera monitor and N camera session creators
//   BENCH_ROLE_CAMCORDER  N AVCHD monitor and N AVCHD session creators
//   BENCH_ROLE_COMMON     the two aggregator creators
//   BENCH_ROLE_GENERATED  one camera monitor and one session creator named
//                         after the library's own file, so that every copy of
//                         the library registers names of its own
// N is BENCH_NAME_COUNT.
#include <dlfcn.h>

#include <string>

#include "BenchObjects.h"
#include "interfaces/PluginEntry.h"

namespace {

using namespace GrabixBench;
using Vornet::Grabix::ICaptureFactory;

[[maybe_unused]] boost::intrusive_ptr<IDeviceMonitor> CreateMonitor(
    const boost::intrusive_ptr<IDeviceListener>& /*listener*/) {
    return MakeBenchMonitor();
}

[[maybe_unused]] boost::intrusive_ptr<ICaptureSession> CreateSession(const CaptureSessionInitializer& /*initializer*/) {
    return MakeBenchSession();
}

#if defined(BENCH_ROLE_GENERATED)
// "libBenchPlugin0042.so" gives "BenchPlugin0042".
std::string OwnName() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&CreateMonitor), &info) || !info.dli_fname) return "BenchPlugin";
    std::string file = info.dli_fname;
    file = file.substr(file.find_last_of('/') + 1);
    if (file.rfind("lib", 0) == 0) file.erase(0, 3);
    return file.substr(0, file.find('.'));
}
#endif

}  // namespace

GRABIX_PLUGIN("GrabixBench", registrator) {
#if defined(BENCH_ROLE_CAMERA)
    for (int i = 0; i < BENCH_NAME_COUNT; ++i) {
        registrator->RegisterCameraMonitorCreator(BenchName(i), &CreateMonitor);
        registrator->RegisterCameraCaptureSessionCreator(BenchName(i), &CreateSession);
    }
#elif defined(BENCH_ROLE_CAMCORDER)
    for (int i = 0; i < BENCH_NAME_COUNT; ++i) {
        registrator->RegisterAVCHDMonitorCreator(BenchName(i), &CreateMonitor);
        registrator->RegisterAVCHDCaptureSessionCreator(BenchName(i), &CreateSession);
    }
#elif defined(BENCH_ROLE_COMMON)
    registrator->RegisterDeviceMonitorAggregatorCreator(
        [](const boost::intrusive_ptr<ICaptureFactory>& /*factory*/) { return MakeBenchMonitor(); });
    registrator->RegisterCameraCaptureSessionAggregatorCreator(
        [](const CaptureSessionInitializer& /*initializer*/, const boost::intrusive_ptr<ICaptureFactory>& /*factory*/) {
            return MakeBenchSession();
        });
#elif defined(BENCH_ROLE_GENERATED)
    const std::string name = OwnName();
    registrator->RegisterCameraMonitorCreator(name, &CreateMonitor);
    registrator->RegisterCameraCaptureSessionCreator(name, &CreateSession);
#else
#error "BenchPlugin.cpp needs a BENCH_ROLE_* definition"
#endif
}
