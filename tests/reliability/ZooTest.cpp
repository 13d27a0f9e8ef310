// The bad-plug-in zoo: Create over scenario directories whose plug-ins throw,
// return nothing, register empty creators, hold state, cannot be opened, call
// Create themselves or register thousands of names, and, with the isolated
// scan, plug-ins whose static constructors throw, exit or crash, or whose entry
// point deadlocks. For each the host survives, the log and the loader's
// records say what happened, and the factory still works.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureFactory/CaptureFactory.h"
#include "Core/PluginLoader/PluginLoader.h"
#include "kit/CountedObjects.h"
#include "kit/ScenarioLedger.h"
#include "support/CaptureHelpers.h"
#include "support/LoaderState.h"
#include "support/LogCapture.h"

namespace Vornet {
namespace Grabix {
namespace ReliabilityTests {
namespace {

using Core::PluginLoader;
using Core::PluginStatus;
const std::string& kDefault = Proc::ImplNames::DEFAULT;
const std::int32_t kAvchd = static_cast<std::int32_t>(DeviceKind::AVCHD);

// What the loader must report for one plug-in of a scenario.
enum class Outcome {
    // Opened, entry point called, registration done.
    Registered,
    // Opened, entry point called, and it threw: an ERROR line and a stored error.
    EntryThrew,
    // Not opened: an "ErrorDescription: " line and a " failed " attempt line.
    NotOpened,
    // Failed in the isolated scan: as NotOpened, and the library was never
    // loaded into this process.
    ScanFailed,
};

struct PluginExpectation {
    const char* plugin;
    Outcome outcome;
    // Text the ERROR line (EntryThrew) or the ErrorDescription line
    // (NotOpened) must hold besides the plug-in's path; may be empty.
    const char* logText;
};

struct ZooCase {
    const char* scenario;
    std::vector<PluginExpectation> plugins;
    // What the factory of this scenario must do; runs on a fresh factory.
    std::function<void(const boost::intrusive_ptr<ICaptureFactory>&)> check;
    // Loaded with the isolated scan, from the scan scenarios.
    bool isolatedScan = false;
};

void PrintTo(const ZooCase& c, std::ostream* out) { *out << c.scenario; }

std::string DirectoryOf(const ZooCase& c) {
    return c.isolatedScan ? std::string(REL_SCAN_SCENARIO_DIR) + "/" + c.scenario : ScenarioDirectory(c.scenario);
}

std::string LibraryPath(const ZooCase& c, const std::string& plugin) {
    return DirectoryOf(c) + "/lib" + plugin + ".so";
}

// Calls `call` and returns a text naming what it threw: "runtime_error: <what>",
// "logic_error: <what>", "bad_alloc", "bad_function_call", "int: <value>",
// "string: <value>", "capture: <description>", or "none".
std::string ThrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const CaptureException&) {
        return "capture: " + CaptureDescriptionOf(std::current_exception());
    } catch (const std::runtime_error& error) {
        return std::string("runtime_error: ") + error.what();
    } catch (const std::logic_error& error) {
        return std::string("logic_error: ") + error.what();
    } catch (const std::bad_alloc&) {
        return "bad_alloc";
    } catch (const std::bad_function_call&) {
        return "bad_function_call";
    } catch (int value) {
        return "int: " + std::to_string(value);
    } catch (const std::string& value) {
        return "string: " + value;
    } catch (...) {
        return "something else";
    }
    return "none";
}

void ExpectCameraList(const boost::intrusive_ptr<ICaptureFactory>& factory, const std::vector<std::string>& names) {
    EXPECT_EQ(factory->GetCameraMonitorImplementationList(), names);
}

void CheckThrowingCreators(const boost::intrusive_ptr<ICaptureFactory>& factory) {
    const CaptureSessionInitializer camera = InitializerOf({});
    const struct {
        const char* call;
        std::function<void()> run;
        const char* thrown;
    } calls[] = {
        {"CreateCameraMonitor", [&] { factory->CreateCameraMonitor("Thrower"); },
         "runtime_error: Thrower: camera monitor creator failed"},
        {"CreateCameraMonitor(DEFAULT)", [&] { factory->CreateCameraMonitor(kDefault); },
         "runtime_error: Thrower: camera monitor creator failed"},
        {"CreateAVCHDMonitor", [&] { factory->CreateAVCHDMonitor("Thrower"); }, "int: 7"},
        {"CreateCaptureSession", [&] { factory->CreateCaptureSession(camera, "Thrower"); },
         "string: Thrower: session creator refused"},
        {"CreateDeviceMonitorAggregator", [&] { factory->CreateDeviceMonitorAggregator(factory); },
         "logic_error: Thrower: monitor aggregator creator failed"},
        {"CreateCaptureSessionAggregator", [&] { factory->CreateCaptureSessionAggregator(camera, factory); },
         "bad_alloc"},
    };
    // Twice: a creator that threw is still registered and throws again.
    for (int round = 0; round < 2; ++round) {
        for (const auto& call : calls) {
            SCOPED_TRACE(call.call);
            EXPECT_EQ(ThrownBy(call.run), call.thrown);
        }
    }
    EXPECT_EQ(NameOf(factory->CreateCameraMonitor("Steady")), "Steady");
    EXPECT_EQ(NameOf(factory->CreateCameraMonitor("GrabixCameraMonitor")), "GrabixCameraMonitor");
    ExpectCameraList(factory, {"Thrower", "Steady", "GrabixCameraMonitor"});
}

void CheckNullHandles(const boost::intrusive_ptr<ICaptureFactory>& factory) {
    const CaptureSessionInitializer camera = InitializerOf({});
    const CaptureSessionInitializer avchd = InitializerOf({kAvchd});
    EXPECT_EQ(factory->CreateCameraMonitor("Nothing"), nullptr);
    EXPECT_EQ(factory->CreateCameraMonitor(kDefault), nullptr);
    EXPECT_EQ(factory->CreateAVCHDMonitor("Nothing"), nullptr);
    EXPECT_EQ(factory->CreateCaptureSession(camera, "Nothing"), nullptr);
    EXPECT_EQ(factory->CreateCaptureSession(avchd, "Nothing"), nullptr);
    EXPECT_EQ(factory->CreateDeviceMonitorAggregator(factory), nullptr);
    EXPECT_EQ(factory->CreateCaptureSessionAggregator(camera, factory), nullptr);
    ExpectCameraList(factory, {"Nothing"});
}

void CheckEmptyCreators(const boost::intrusive_ptr<ICaptureFactory>& factory) {
    const CaptureSessionInitializer camera = InitializerOf({});
    const CaptureSessionInitializer avchd = InitializerOf({kAvchd});
    const struct {
        const char* call;
        std::function<void()> run;
        const char* thrown;
    } calls[] = {
        {"CreateCameraMonitor", [&] { factory->CreateCameraMonitor("Hollow"); }, "bad_function_call"},
        {"CreateCameraMonitor(DEFAULT)", [&] { factory->CreateCameraMonitor(kDefault); }, "bad_function_call"},
        {"CreateAVCHDMonitor", [&] { factory->CreateAVCHDMonitor("Hollow"); }, "bad_function_call"},
        {"CreateAVCHDMonitor(DEFAULT)", [&] { factory->CreateAVCHDMonitor(kDefault); }, "bad_function_call"},
        {"CreateCaptureSession camera", [&] { factory->CreateCaptureSession(camera, "Hollow"); }, "bad_function_call"},
        {"CreateCaptureSession AVCHD", [&] { factory->CreateCaptureSession(avchd, "Hollow"); }, "bad_function_call"},
        // The empty aggregator creator left the slot empty, so Create put the
        // default one in; the session aggregator has no default.
        {"CreateCaptureSessionAggregator", [&] { factory->CreateCaptureSessionAggregator(camera, factory); },
         "capture: Capture session aggregator creator not registered"},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.call);
        EXPECT_EQ(ThrownBy(call.run), call.thrown);
    }
    EXPECT_EQ(NameOf(factory->CreateDeviceMonitorAggregator(factory)), "Stub");
    EXPECT_EQ(NameOf(factory->CreateCameraMonitor("Solid")), "Solid");
    ExpectCameraList(factory, {"Hollow", "Solid", "GrabixCameraMonitor"});
}

// The stateful plug-in keeps five states in the factory: the camera monitor
// "Keeper" (one state shared by its DEFAULT and named copies), the AVCHD
// monitor, the camera session and the two aggregators. The repeated "Keeper"
// and the replaced session aggregator took their states with them at once.
constexpr int kStatesPerFactory = 5;

void CheckStatefulCreators(const boost::intrusive_ptr<ICaptureFactory>& factory) {
    ScenarioLedger& ledger = Ledger();
    EXPECT_EQ(ledger.liveStates.load(), kStatesPerFactory);
    boost::intrusive_ptr<ICaptureFactory> second = CaptureFactory::Create();
    EXPECT_EQ(ledger.liveStates.load(), 2 * kStatesPerFactory) << "each factory holds its own states";

    // A copy of the concrete factory shares the states of its source.
    auto* copy = new CaptureFactory(dynamic_cast<const CaptureFactory&>(*second));
    boost::intrusive_ptr<ICaptureFactory> copied(copy);
    const boost::intrusive_ptr<IDeviceMonitor> monitor = second->CreateCameraMonitor("Keeper");
    second.reset();
    EXPECT_EQ(ledger.liveStates.load(), 2 * kStatesPerFactory) << "the copy still holds the states";
    copied.reset();
    EXPECT_EQ(ledger.liveStates.load(), kStatesPerFactory) << "states outlived the last factory holding them";
    // The monitor keeps none of them and still works.
    EXPECT_EQ(NameOf(monitor), "Keeper");
    EXPECT_EQ(NameOf(factory->CreateAVCHDMonitor("Keeper")), "Keeper");
    EXPECT_EQ(NameOf(factory->CreateCaptureSessionAggregator(InitializerOf({}), factory)), "KeeperAggregate");
    EXPECT_EQ(ledger.repeatedStateDestructions.load(), 0);
}

void CheckSaneCameraOnly(const boost::intrusive_ptr<ICaptureFactory>& factory) {
    ExpectCameraList(factory, {"GrabixCameraMonitor"});
    EXPECT_EQ(NameOf(factory->CreateCameraMonitor(kDefault)), "GrabixCameraMonitor");
    EXPECT_EQ(NameOf(factory->CreateAVCHDMonitor(kDefault)), "GrabixCameraTape");
    EXPECT_EQ(NameOf(factory->CreateDeviceMonitorAggregator(factory)), "Stub");
}

void CheckNothingLoaded(const boost::intrusive_ptr<ICaptureFactory>& factory) {
    ExpectCameraList(factory, {"Stub"});
    EXPECT_EQ(NameOf(factory->CreateAVCHDMonitor(kDefault)), "Stub");
}

void CheckPrivateLibraryRefused(const boost::intrusive_ptr<ICaptureFactory>& factory) {
    CheckSaneCameraOnly(factory);
    EXPECT_THROW(factory->CreateCameraMonitor("PrivateMonitor"), CaptureException);
}

void CheckReentrantCreate(const boost::intrusive_ptr<ICaptureFactory>& factory) {
    // The refusing plug-in kept what it registered before the refusal.
    ExpectCameraList(factory, {"BeforeReentry", "GrabixCameraMonitor"});
    EXPECT_EQ(NameOf(factory->CreateCameraMonitor(kDefault)), "BeforeReentry");
    // The plug-in that caught the refusal went on registering.
    EXPECT_EQ(NameOf(factory->CreateAVCHDMonitor("AfterReentry")), "AfterReentry");
    EXPECT_EQ(Ledger().refusedCreates.load(), 1);
}

void CheckManyNames(const boost::intrusive_ptr<ICaptureFactory>& factory) {
    const std::vector<std::string>& names = factory->GetCameraMonitorImplementationList();
    ASSERT_EQ(names.size(), static_cast<std::size_t>(2 * REL_MANY_NAMES));
    for (int i = 0; i < REL_MANY_NAMES; ++i) {
        const std::string name = "Many" + std::to_string(i);
        ASSERT_EQ(names[i], name);
        ASSERT_EQ(names[REL_MANY_NAMES + i], name);
    }
    const CaptureSessionInitializer camera = InitializerOf({});
    for (int i : {0, 1, REL_MANY_NAMES / 2, REL_MANY_NAMES - 1}) {
        const std::string name = "Many" + std::to_string(i);
        SCOPED_TRACE(name);
        // The first registration of each name won.
        EXPECT_EQ(NameOf(factory->CreateCameraMonitor(name)), name);
        EXPECT_EQ(NameOf(factory->CreateAVCHDMonitor(name)), name);
        EXPECT_EQ(NameOf(factory->CreateCaptureSession(camera, name)), name);
    }
    EXPECT_EQ(NameOf(factory->CreateCameraMonitor(kDefault)), "Many0");
    EXPECT_EQ(
        ThrownBy([&] { factory->CreateCameraMonitor("Many" + std::to_string(REL_MANY_NAMES)); }),
        "capture: Cannot find device monitor creator implementation with name: Many" + std::to_string(REL_MANY_NAMES));
}

const ZooCase kZoo[] = {
    {"throwing-creator",
     {{"GrabixCommon", Outcome::Registered, ""},
      {"GrabixCamcorder", Outcome::NotOpened, "No such file"},
      {"GrabixCamera", Outcome::Registered, ""}},
     CheckThrowingCreators},
    {"null-handle",
     {{"GrabixCommon", Outcome::Registered, ""},
      {"GrabixCamcorder", Outcome::NotOpened, "No such file"},
      {"GrabixCamera", Outcome::NotOpened, "No such file"}},
     CheckNullHandles},
    {"empty-creators",
     {{"GrabixCommon", Outcome::Registered, ""},
      {"GrabixCamcorder", Outcome::NotOpened, "No such file"},
      {"GrabixCamera", Outcome::Registered, ""}},
     CheckEmptyCreators},
    {"stateful-creators",
     {{"GrabixCommon", Outcome::Registered, ""},
      {"GrabixCamcorder", Outcome::NotOpened, "No such file"},
      {"GrabixCamera", Outcome::NotOpened, "No such file"}},
     CheckStatefulCreators},
    {"unresolved-symbol",
     {{"GrabixCommon", Outcome::NotOpened, "undefined symbol: GrabixRelNowhereToBeFound"},
      {"GrabixCamcorder", Outcome::NotOpened, "No such file"},
      {"GrabixCamera", Outcome::Registered, ""}},
     CheckSaneCameraOnly},
    {"truncated-elf",
     {{"GrabixCommon", Outcome::NotOpened, "cannot read file data"},
      {"GrabixCamcorder", Outcome::NotOpened, "truncated ELF file: a load segment ends at byte"},
      {"GrabixCamera", Outcome::Registered, ""}},
     CheckSaneCameraOnly},
    {"damaged-elf",
     {{"GrabixCommon", Outcome::NotOpened, "damaged ELF file: the dynamic segment is all zeros"},
      {"GrabixCamcorder", Outcome::NotOpened,
       "the library libGrabixRelPrivate.so that it needs, found through $ORIGIN, cannot be loaded: " REL_SCENARIO_DIR
       "/damaged-elf/libGrabixRelPrivate.so: truncated ELF file: a load segment ends at byte"},
      {"GrabixCamera", Outcome::Registered, ""}},
     CheckPrivateLibraryRefused},
    {"scan-faults",
     // The exception leaves dlopen and the helper reports it ("the plug-in threw while it was being
     // loaded in the isolated scan"); under AddressSanitizer, whose dlopen interceptor does not let
     // it through, it ends in std::terminate, which the reason shows as SIGABRT and the last output.
     {{"GrabixCommon", Outcome::ScanFailed, "static constructor refused to run"},
      {"GrabixCamcorder", Outcome::ScanFailed,
       "the isolated scan exited with status 3 before the plug-in was loaded and registered (did it call exit?)"},
      {"GrabixCamera", Outcome::ScanFailed, "the isolated scan was killed by Illegal instruction (signal 4)"}},
     CheckNothingLoaded,
     true},
    {"scan-deadlock",
     {{"GrabixCommon", Outcome::ScanFailed,
       "the isolated scan did not finish within 10 s (a deadlock or an endless loop while the plug-in was loaded "
       "or registered) and was killed"},
      {"GrabixCamcorder", Outcome::NotOpened, "No such file"},
      {"GrabixCamera", Outcome::Registered, ""}},
     CheckSaneCameraOnly,
     true},
    {"not-a-file",
     {{"GrabixCommon", Outcome::NotOpened, "not a regular file but a directory"},
      {"GrabixCamcorder", Outcome::NotOpened, "No such file"},
      {"GrabixCamera", Outcome::Registered, ""}},
     CheckSaneCameraOnly},
    {"reentrant-create",
     {{"GrabixCommon", Outcome::EntryThrew,
       "CaptureFactory::Create was called from a plug-in entry point while a factory was being created"},
      {"GrabixCamcorder", Outcome::Registered, ""},
      {"GrabixCamera", Outcome::Registered, ""}},
     CheckReentrantCreate},
    {"many-names",
     {{"GrabixCommon", Outcome::Registered, ""},
      {"GrabixCamcorder", Outcome::NotOpened, "No such file"},
      {"GrabixCamera", Outcome::NotOpened, "No such file"}},
     CheckManyNames},
};

class Zoo : public ::testing::TestWithParam<ZooCase> {
protected:
    void TearDown() override {
        ScenarioLedger& ledger = Ledger();
        EXPECT_EQ(ledger.liveMonitors.load(), 0);
        EXPECT_EQ(ledger.liveSessions.load(), 0);
        EXPECT_EQ(ledger.liveListeners.load(), 0);
        EXPECT_EQ(ledger.liveStates.load(), 0) << "creator states outlived their factories";
        EXPECT_EQ(ledger.repeatedStateDestructions.load(), 0);
        ledger.refusedCreates = 0;
    }

    // Expects the loader's records and log lines for one plug-in.
    void ExpectReported(const PluginExpectation& expected, const LogCapture& log, bool hadStoredError) {
        SCOPED_TRACE(expected.plugin);
        const std::string name = expected.plugin;
        const std::string path = LibraryPath(GetParam(), name);
        PluginLoader& loader = PluginLoader::Instance();
        const auto record = loader.GetPluginRecords().find(name);
        ASSERT_NE(record, loader.GetPluginRecords().end()) << "no record";
        EXPECT_EQ(record->second.path.string(), path);
        const auto stored = loader.GetPluginErrors().find(name);
        switch (expected.outcome) {
            case Outcome::Registered:
                EXPECT_EQ(record->second.status, PluginStatus::Loaded);
                EXPECT_TRUE(
                    log.Contains(google::GLOG_INFO, name + "' loading succeed, resources registration started."));
                EXPECT_TRUE(log.Contains(google::GLOG_INFO, name + ": resources registration done."));
                break;
            case Outcome::EntryThrew:
                EXPECT_EQ(record->second.status, PluginStatus::Loaded);
                EXPECT_TRUE(
                    log.Contains(google::GLOG_INFO, name + "' loading succeed, resources registration started."));
                EXPECT_FALSE(log.Contains(google::GLOG_INFO, name + ": resources registration done."));
                EXPECT_TRUE(log.Contains(google::GLOG_ERROR, expected.logText)) << "no ERROR line with the reason";
                ASSERT_NE(stored, loader.GetPluginErrors().end()) << "no stored error";
                // The loader keeps the first text stored under a name; only a
                // text stored by this test can be compared.
                if (!hadStoredError) {
                    EXPECT_NE(stored->second.find(expected.logText), std::string::npos) << stored->second;
                }
                break;
            case Outcome::NotOpened:
            case Outcome::ScanFailed: {
                EXPECT_EQ(record->second.status, PluginStatus::Failed);
                EXPECT_TRUE(log.Contains(google::GLOG_INFO, name + "' loading failed "));
                EXPECT_TRUE(log.Contains(google::GLOG_INFO, "ErrorDescription: " + path)) << "no line names the path";
                EXPECT_TRUE(log.Contains(google::GLOG_INFO, expected.logText)) << "no line gives the reason";
                const auto failure = loader.GetPluginFailures().find(name);
                ASSERT_NE(failure, loader.GetPluginFailures().end()) << "no failure reason";
                EXPECT_NE(failure->second.find(expected.logText), std::string::npos) << failure->second;
                if (expected.outcome == Outcome::ScanFailed) {
                    EXPECT_FALSE(IsLoaded(path)) << "a plug-in that failed the scan was loaded";
                }
                break;
            }
        }
    }
};

TEST_P(Zoo, HostSurvivesAndFactoryWorks) {
    const ZooCase& c = GetParam();
    const ScopedLoaderState loaderState(DirectoryOf(c));
    PluginLoader::Instance().SetIsolatedScan(c.isolatedScan);
    PluginLoader& loader = PluginLoader::Instance();
    std::vector<bool> hadStoredError;
    for (const PluginExpectation& plugin : c.plugins) {
        hadStoredError.push_back(loader.GetPluginErrors().count(plugin.plugin) != 0);
    }
    boost::intrusive_ptr<ICaptureFactory> factory;
    {
        const LogCapture log;
        ASSERT_NO_THROW(factory = CaptureFactory::Create());
        ASSERT_NE(factory, nullptr);
        for (std::size_t i = 0; i < c.plugins.size(); ++i) ExpectReported(c.plugins[i], log, hadStoredError[i]);
        if (HasFailure()) std::cerr << "log of Create:\n" << log.Dump();
    }
    c.check(factory);
    factory.reset();
    Ledger().refusedCreates = 0;

    // The creation lock is free and a second factory from the same plug-ins
    // works as the first did; files scanned once are not scanned again.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_THROW(factory = CaptureFactory::Create());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    c.check(factory);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Zoo, ::testing::ValuesIn(kZoo), [](const auto& info) {
    std::string name = info.param.scenario;
    for (char& ch : name) {
        if (ch == '-') ch = '_';
    }
    return name;
});

}  // namespace
}  // namespace ReliabilityTests
}  // namespace Grabix
}  // namespace Vornet
