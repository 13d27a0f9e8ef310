// The GrabixCommon plug-in's "Aggregate" monitor: which monitors it creates
// through the factory, how it merges them, how it forwards their changes, and
// that it outlives the caller's factory handle; over a scripted factory and
// over the real factory with the built plug-ins on fake trees.
#include <future>

#include <gtest/gtest.h>

#include "CaptureFactory/CaptureFactory.h"
#include "Core/PluginLoader/PluginLoader.h"
#include "PluginTestSupport.h"
#include "ScriptedSource.h"
#include "support/DeviceMonitor.h"

namespace PluginTests {
namespace {

using Vornet::Grabix::CaptureException;
using Vornet::Grabix::CaptureSessionInitializer;
using Vornet::Grabix::ICaptureFactory;
using Vornet::Grabix::ICaptureSession;
using Vornet::Grabix::Plugins::DeviceMonitor;
using MonitorPtr = boost::intrusive_ptr<IDeviceMonitor>;
using FactoryPtr = boost::intrusive_ptr<ICaptureFactory>;

// A factory whose monitors run over scripts that the test holds.
class ScriptedFactory final : public Vornet::RefCounted<ICaptureFactory> {
public:
    explicit ScriptedFactory(std::vector<std::string> cameraNames) : cameraNames(std::move(cameraNames)) {}

    // The prefix keeps AVCHD names apart from camera names, as both kinds share the maps of
    // scripts and creations.
    MonitorPtr CreateAVCHDMonitor(const std::string& name) const override { return Make("avchd:" + name); }
    MonitorPtr CreateCameraMonitor(const std::string& name) const override { return Make(name); }
    boost::intrusive_ptr<ICaptureSession> CreateCaptureSession(const CaptureSessionInitializer&,
                                                               const std::string&) const override {
        return nullptr;
    }
    // The tests take the aggregate from the plug-in's creator, so this factory has none to offer.
    MonitorPtr CreateDeviceMonitorAggregator(const FactoryPtr&) const override { return nullptr; }
    boost::intrusive_ptr<ICaptureSession> CreateCaptureSessionAggregator(const CaptureSessionInitializer&,
                                                                         const FactoryPtr&) const override {
        return nullptr;
    }
    // Hands the names out as given, with duplicates and names that have no script; coping with
    // those is left to the aggregate.
    const std::vector<std::string>& GetCameraMonitorImplementationList() const override { return cameraNames; }

    // The script of each monitor that can be created, by creation name;
    // names without one raise CaptureException.
    std::map<std::string, std::shared_ptr<Script>> scripts;
    // Mutable because the Create methods that count here are const.
    mutable std::map<std::string, int> creations;

private:
    ~ScriptedFactory() override = default;

    // Makes a real DeviceMonitor whose source shares the script with the test, so a later Change
    // on the script reaches a monitor that already exists.
    MonitorPtr Make(const std::string& name) const {
        // Counted before the lookup, so an attempt that throws is counted as well; this is how
        // "Broken" gets its 1.
        ++creations[name];
        const auto found = scripts.find(name);
        if (found == scripts.end()) throw std::runtime_error("no monitor " + name);
        return DeviceMonitor::Create(name, std::make_unique<ScriptedSource>(found->second), nullptr);
    }

    std::vector<std::string> cameraNames;
};

std::shared_ptr<Script> ScriptWith(std::vector<DeviceInfo> devices) {
    auto script = std::make_shared<Script>();
    script->devices = std::move(devices);
    return script;
}

class AggregateMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.loaded);
        ASSERT_TRUE(plugin.aggregatorCreator);
        // The list holds "A" twice and "Broken", which gets no script below. The factory is held
        // by a bare pointer until CreateAndDropFactory puts it into a handle, so each test of this
        // fixture calls that once.
        factory = new ScriptedFactory({"A", "B", "A", "Broken"});
        factory->scripts["A"] = a;
        factory->scripts["B"] = b;
        factory->scripts["avchd:" + Vornet::Proc::ImplNames::DEFAULT] = avchd;
    }

    // Creates the aggregate and drops the caller's factory handle at once.
    MonitorPtr CreateAndDropFactory() {
        FactoryPtr handle(factory);
        MonitorPtr aggregate = plugin.aggregatorCreator(handle);
        // Copied while the handle still keeps the factory alive; after the reset the factory may
        // be gone, and its counts with it.
        creations = factory->creations;
        handle.reset();
        // The pointer no longer owns or guards anything, so it is cleared rather than left
        // pointing at an object that may be destroyed.
        factory = nullptr;
        return aggregate;
    }

    LoadedPlugin plugin{"GrabixCommon"};
    std::shared_ptr<Script> a = ScriptWith({Device("x"), Device("y")});
    // Shares the id "y" with A's device but has another path, so the path in a merged list shows
    // whose entry was taken.
    std::shared_ptr<Script> b = ScriptWith({Device("y", "/dev/other-y"), Device("z")});
    std::shared_ptr<Script> avchd = ScriptWith({Device("card", "/media/card")});
    ScriptedFactory* factory = nullptr;
    std::map<std::string, int> creations;
};

TEST_F(AggregateMonitorTest, RegistersOnlyTheAggregator) {
    EXPECT_TRUE(plugin.cameraCreators.empty());
    EXPECT_TRUE(plugin.avchdCreators.empty());
    EXPECT_EQ("Aggregate", CreateAndDropFactory()->GetImplementationName());
}

// A lists x and y, B lists y and z, and the card comes from AVCHD. The merged list has four
// entries, not five: the first monitor to list "y" wins, so "/dev/y" appears and "/dev/other-y"
// does not.
TEST_F(AggregateMonitorTest, MergesEachDistinctCameraMonitorAndTheDefaultAvchdMonitorByDeviceId) {
    MonitorPtr aggregate = CreateAndDropFactory();
    // "A" is created once although it is named twice, and the failure of "Broken" does not keep
    // the other monitors out.
    const std::map<std::string, int> expectedCreations{
        {"A", 1}, {"B", 1}, {"Broken", 1}, {"avchd:" + Vornet::Proc::ImplNames::DEFAULT, 1}};
    EXPECT_EQ(expectedCreations, creations);
    // The factory handle is gone; the aggregate works on with its monitors.
    EXPECT_EQ((std::vector<std::string>{"/dev/x", "/dev/y", "/dev/z", "/media/card"}),
              PathsOf(aggregate->GetDeviceList(true)));
    // A refreshed and an unrefreshed list must agree in content and order while the scripts stand
    // still.
    EXPECT_EQ(aggregate->GetDeviceList(true), aggregate->GetDeviceList(false));
}

TEST_F(AggregateMonitorTest, ForwardsChangesOfItsMonitorsOnItsOwnThread) {
    MonitorPtr aggregate = CreateAndDropFactory();
    EventRecorder recorder;
    // Declared after the recorder and so destroyed before it.
    ScopedSubscription subscription(*aggregate, recorder);

    a->Change({Device("x"), Device("y"), Device("w")});
    ASSERT_TRUE(recorder.WaitForArrival("/dev/w"));
    // The event must come from a thread other than the one that called Change, and under the
    // aggregate's name, not that of "A".
    EXPECT_NE(std::this_thread::get_id(), recorder.Events().back().thread);
    EXPECT_EQ("Aggregate", recorder.Events().back().monitorName);

    // "y" is still listed by B: no removal until both let it go, and then B's
    // entry takes its place.
    a->Change({Device("x"), Device("w")});
    // Gives the test something to wait for after A's change, which by itself must not make the
    // device "y" vanish.
    avchd->Change({});
    ASSERT_TRUE(recorder.WaitForRemoval("/media/card"));
    // The id "y" stays but its path changes, which listeners see as the arrival of B's path and
    // the removal of A's.
    ASSERT_TRUE(recorder.WaitForArrival("/dev/other-y"));
    ASSERT_TRUE(recorder.WaitForRemoval("/dev/y"));
    b->Change({Device("z")});
    ASSERT_TRUE(recorder.WaitForRemoval("/dev/other-y"));
    // Order follows the monitors: x and w from A, then z from B. The card went with the AVCHD
    // change.
    EXPECT_EQ((std::vector<std::string>{"/dev/x", "/dev/w", "/dev/z"}), PathsOf(aggregate->GetDeviceList(false)));
}

// The callback resets the only handle, so the aggregate has to survive its own notification and be
// torn down from its own thread.
TEST_F(AggregateMonitorTest, LastHandleDroppedInsideItsNotificationReleasesItsMonitors) {
    MonitorPtr aggregate = CreateAndDropFactory();
    EventRecorder recorder;
    recorder.onEvent = [&](IDeviceMonitor&, const Event&) { aggregate.reset(); };
    // Subscribed directly, without ScopedSubscription, which would still refer to the aggregate
    // after the callback has released it.
    aggregate->Subscribe(&recorder);
    a->Change({Device("x"), Device("y"), Device("w")});
    EXPECT_TRUE(WaitUntil([&] { return a->destroyed && b->destroyed && avchd->destroyed; }));
    // The callback ran once: nothing is reported after the last handle is gone.
    EXPECT_EQ(1u, recorder.Events().size());
    // Waits for the monitor threads to end before the recorder, which they could call, goes out of
    // scope.
    EXPECT_TRUE(WaitUntil([] { return DeviceMonitor::RunningThreadCount() == 0; }));
}

// Two promises fix the order: the callback reports that it has begun, then blocks until the test
// lets it go. In between, the last handle is dropped from a third thread, and that drop must
// return although the callback is still running.
TEST_F(AggregateMonitorTest, LastHandleDroppedWhileItNotifiesDoesNotWait) {
    MonitorPtr aggregate = CreateAndDropFactory();
    EventRecorder recorder;
    std::promise<void> entered;
    std::promise<void> leave;
    std::shared_future<void> mayLeave = leave.get_future().share();
    recorder.onEvent = [&](IDeviceMonitor&, const Event&) {
        // A promise can be set only once, so this callback relies on being called for a single
        // event.
        entered.set_value();
        mayLeave.wait();
    };
    aggregate->Subscribe(&recorder);
    a->Change({Device("x"), Device("y"), Device("w")});
    ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(kTimeout));
    // Run on its own thread so that a drop that blocks shows up as a timeout below instead of
    // stopping the test here.
    auto dropped = std::async(std::launch::async, [&] { aggregate.reset(); });
    ASSERT_EQ(std::future_status::ready, dropped.wait_for(kTimeout));
    // The callback is still running, so the monitors must not have been released yet.
    EXPECT_FALSE(a->destroyed);
    leave.set_value();
    EXPECT_TRUE(WaitUntil([&] { return a->destroyed && b->destroyed && avchd->destroyed; }));
    EXPECT_TRUE(WaitUntil([] { return DeviceMonitor::RunningThreadCount() == 0; }));
}

TEST_F(AggregateMonitorTest, NullFactoryIsAClearError) {
    try {
        plugin.aggregatorCreator(nullptr);
        // Reached only when the creator returns normally; without it a missing exception would
        // pass unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const CaptureException& error) {
        EXPECT_NE(std::string::npos, DescriptionOf(error).find("no factory")) << DescriptionOf(error);
    }
    CreateAndDropFactory();  // releases the fixture's factory
}

// The real factory, loading the built plug-ins, with the camera and AVCHD
// monitors pointed at fake trees.
TEST(AggregateWithRealFactory, ShowsCamerasAndCardsFromAllPlugins) {
    // Declared first and so destroyed last, after the aggregate that watches the trees in it.
    TempDir dir;
    MakeDirectories(dir / "sys/class/video4linux");
    MakeDirectories(dir / "dev");
    const std::string card = dir / "media/card";
    // The card's directories exist from the start, yet the card must stay unlisted until the mount
    // table names it.
    MakeDirectories(card + "/PRIVATE/AVCHD/BDMV");
    WriteFile(dir / "mountinfo", "");
    Vornet::Core::PluginLoader::Instance().SetPluginDirectory(PluginDirectory());

    MonitorPtr aggregate;
    {
        // The variables are set only within this block, so the factory and its monitors are
        // created inside it. The changes made further down must be noticed after the variables and
        // the factory handle are gone.
        ScopedEnv sys("GRABIX_V4L2_SYSFS_ROOT", dir / "sys");
        ScopedEnv dev("GRABIX_V4L2_DEV_ROOT", dir / "dev");
        ScopedEnv table("GRABIX_MOUNTINFO", dir / "mountinfo");
        FactoryPtr factory = Vornet::Grabix::CaptureFactory::Create();
        // The loader is one instance for the whole process, so the directory set for this test is
        // replaced as soon as the factory exists.
        Vornet::Core::PluginLoader::Instance().SetPluginDirectory("");
        EXPECT_EQ(std::vector<std::string>{"V4L2"}, factory->GetCameraMonitorImplementationList());
        aggregate = factory->CreateDeviceMonitorAggregator(factory);
    }
    ASSERT_TRUE(aggregate);
    EXPECT_EQ("Aggregate", aggregate->GetImplementationName());
    EventRecorder recorder;
    ScopedSubscription subscription(*aggregate, recorder);
    // The baseline: no video device and an empty mount table, so each arrival below comes from a
    // change the test makes.
    EXPECT_TRUE(aggregate->GetDeviceList(false).empty());

    // Built from the inside out: the attribute files first, then the class link that makes the
    // entry visible, then the device node. A scan in between never finds a linked entry without
    // its name or index.
    const std::string entry = dir / "sys/devices/virtual/video4linux/video0";
    WriteFile(entry + "/name", "Loopback\n");
    WriteFile(entry + "/index", "0\n");
    MakeSymlink(entry, dir / "sys/class/video4linux/video0");
    WriteFile(dir / "dev/video0", "");
    ASSERT_TRUE(recorder.WaitForArrival(dir / "dev/video0"));

    // The fifth field is the mount point, and it is the card's directory, which ties this line to
    // the folders made earlier.
    ReplaceFile(dir / "mountinfo", "30 1 8:17 / " + card + " rw - vfat /dev/sdb1 rw\n");
    ASSERT_TRUE(recorder.WaitForArrival(card));
    // The camera comes before the card, the same order as in the scripted tests: camera monitors
    // first, AVCHD after them.
    EXPECT_EQ((std::vector<std::string>{dir / "dev/video0", card}), PathsOf(aggregate->GetDeviceList(true)));

    ::unlink((dir / "dev/video0").c_str());
    // Only the device node was removed; the sysfs entry is still there, and the camera must be
    // reported gone all the same.
    ASSERT_TRUE(recorder.WaitForRemoval(dir / "dev/video0"));
    // The card's folders stay on disk, so its removal has to follow from the mount table alone.
    ReplaceFile(dir / "mountinfo", "");
    ASSERT_TRUE(recorder.WaitForRemoval(card));
}

}  // namespace
}  // namespace PluginTests
