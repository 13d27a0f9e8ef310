// CaptureFactory::Create called from many threads at once: the calls run one
// after another, entry points never overlap, and every factory is complete.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/exception/diagnostic_information.hpp>
#include <gtest/gtest.h>

#include "CaptureFactory/CaptureFactory.h"
#include "Core/PluginLoader/PluginLoader.h"
#include "EntryProbe.h"
#include "support/LoaderState.h"
#include "support/LogExpect.h"

namespace LoaderTest {
namespace {

using namespace Vornet::Grabix::Testing;

using Vornet::Core::PluginLoader;
using Vornet::Grabix::CaptureFactory;
using Vornet::Grabix::ICaptureFactory;

// The order counts: callsBefore is filled and read back by index over this list, and the expected
// log block names the plug-ins in the same sequence.
const std::vector<std::string> kCapturePlugins{"GrabixCommon", "GrabixCamcorder", "GrabixCamera"};

TEST(ConcurrentCreateTest, CallsRunOneAfterAnotherAndEachFactoryIsComplete) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 3;
    // 8 threads with 3 rounds each make 24 calls, one result slot per call.
    constexpr int kCalls = kThreads * kRounds;
    PluginLoader::Instance().SetPluginDirectory(std::string(LOADER_SCENARIO_ROOT) + "/concurrent");
    std::vector<int> callsBefore;
    // The counts are read before any thread starts, so the check at the end compares a difference
    // and holds whatever the counters stood at.
    for (const std::string& name : kCapturePlugins) callsBefore.push_back(LoaderProbe::Calls("concurrent/" + name));
    LogCapture capture;

    // Both vectors get their full size here. Each thread then assigns only to its own existing
    // elements, so nothing reallocates and the results need no lock.
    std::vector<boost::intrusive_ptr<ICaptureFactory>> factories(kCalls);
    std::vector<std::string> failures(kCalls);
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. Everything
        // else is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Start together, so that the calls really meet at the lock.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                // Slots never collide: thread 2 in round 1 writes slot 2 * 3 + 1 = 7, and the last
                // thread ends at 23.
                const int slot = t * kRounds + round;
                try {
                    factories[slot] = CaptureFactory::Create();
                } catch (...) {
                    // An exception that left the thread function would end the process in
                    // std::terminate, so its text is kept for the main thread to report.
                    failures[slot] = boost::current_exception_diagnostic_information();
                }
            }
        });
    }
    // The joins also make the threads' plain writes to factories and failures visible to the
    // checks below.
    for (std::thread& thread : threads) thread.join();
    PluginLoader::Instance().SetPluginDirectory("");

    std::set<const ICaptureFactory*> distinct;
    for (int slot = 0; slot < kCalls; ++slot) {
        SCOPED_TRACE("call " + std::to_string(slot));
        // Checked before the factory pointer, so that the exception text is reported even though a
        // null factory then ends the test.
        EXPECT_EQ(failures[slot], "");
        const boost::intrusive_ptr<ICaptureFactory>& factory = factories[slot];
        ASSERT_TRUE(factory);
        // Raw addresses can stand for identity only because the factories vector keeps every
        // factory alive; a freed address could be used again.
        distinct.insert(factory.get());
        EXPECT_EQ(factory->GetCameraMonitorImplementationList(), std::vector<std::string>{"FakeCam"});
        EXPECT_EQ(factory->CreateAVCHDMonitor("FakeAvchd")->GetImplementationName(), "FakeAvchd");
        EXPECT_EQ(factory->CreateDeviceMonitorAggregator(factory)->GetImplementationName(), "FakeAggregator");
    }
    // The set drops duplicates, so a size of 24 means that no two calls returned the same factory.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kCalls));

    EXPECT_EQ(LoaderProbe::MostAtOnce(), 1);
    // Each Create runs each entry point once, also when the library was loaded by an earlier call:
    // a counter that stood at 5 must end at 29.
    for (std::size_t i = 0; i < kCapturePlugins.size(); ++i) {
        EXPECT_EQ(LoaderProbe::Calls("concurrent/" + kCapturePlugins[i]), callsBefore[i] + kCalls)
            << kCapturePlugins[i];
    }

    // Each Create writes its lines while it holds the lock: the log is the
    // block of one call, repeated, never interleaved.
    const std::vector<ExpectedLine> block{
        Info("Plugins list to load: GrabixCommon, GrabixCamcorder, GrabixCamera"),
        Info("GrabixCommon' loading succeed, resources registration started."),
        Info("GrabixCommon: resources registration done."),
        Info("GrabixCamcorder' loading succeed, resources registration started."),
        Info("GrabixCamcorder: resources registration done."),
        Info("GrabixCamera' loading succeed, resources registration started."),
        Info("registering camera monitors FakeCam"),
        Info("GrabixCamera: resources registration done."),
    };
    // The block has 8 lines, so 24 calls must give exactly 192.
    std::vector<ExpectedLine> expected;
    for (int call = 0; call < kCalls; ++call) expected.insert(expected.end(), block.begin(), block.end());
    ExpectLines(capture.Lines(), expected);
}

}  // namespace
}  // namespace LoaderTest
