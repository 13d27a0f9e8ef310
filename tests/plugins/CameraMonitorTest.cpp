// The GrabixCamera plug-in's "V4L2" monitor over fake sysfs and device trees:
// which entries are cameras, their ids, and hot-plug through the device
// directory.
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "FakeV4l2Tree.h"
#include "PluginTestSupport.h"

namespace PluginTests {
namespace {

using Vornet::Grabix::CaptureException;
using Vornet::Grabix::DeviceKind;
using MonitorPtr = boost::intrusive_ptr<IDeviceMonitor>;

// Runs the monitor from the loaded plug-in against directory trees that the tests build and change
// themselves. A test fills a FakeV4l2Tree, has the plug-in's "V4L2" creator make a monitor over
// it, and compares the DeviceInfo list with what the tree should yield. For hot-plug, it
// subscribes a recorder first, then changes the tree and waits for the events, which come on
// another thread. The roots reach the plug-in through two environment variables, so these have to
// be set while the creator runs.
class CameraMonitorTest : public ::testing::Test {
protected:
    MonitorPtr Create(const boost::intrusive_ptr<Vornet::Grabix::IDeviceListener>& listener = nullptr) {
        return CreateOver(tree, listener);
    }
    // The two ScopedEnv objects live until this call returns, so the creator has to take in both
    // roots itself; the later GetDeviceList calls run after these objects are gone.
    MonitorPtr CreateOver(const FakeV4l2Tree& over,
                          const boost::intrusive_ptr<Vornet::Grabix::IDeviceListener>& listener = nullptr) {
        ScopedEnv sys("GRABIX_V4L2_SYSFS_ROOT", over.Sys());
        ScopedEnv dev("GRABIX_V4L2_DEV_ROOT", over.Dev());
        return plugin.cameraCreators.at("V4L2")(listener);
    }

    // Monitors are locals of the test bodies, so they are released before this member, whose
    // creators made them.
    LoadedPlugin plugin{"GrabixCamera"};
    FakeV4l2Tree tree;
};

TEST_F(CameraMonitorTest, RegistersOnlyTheV4l2CameraMonitor) {
    ASSERT_TRUE(plugin.loaded);
    ASSERT_EQ(1u, plugin.cameraCreators.size());
    EXPECT_EQ("V4L2", plugin.cameraCreators.begin()->first);
    EXPECT_TRUE(plugin.avchdCreators.empty());
    EXPECT_FALSE(plugin.aggregatorCreator);
    EXPECT_EQ("V4L2", Create()->GetImplementationName());
}

TEST_F(CameraMonitorTest, EnumeratesCaptureNodesOncePerPhysicalDevice) {
    struct Expected {
        std::string id;
        std::string name;
        std::string node;
        // Checked when not empty.
        std::map<std::string, std::string> properties{};
    };
    // Each row describes one tree: the USB devices by port and serial, the video4linux entries
    // below them, and the cameras that should come out, in list order.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> usbDevices;  // port, serial
        std::vector<Entry> entries;
        std::vector<Expected> expected;
    };
    const std::string port2 = kUsbPort2;
    const std::string port3 = kUsbPort3;
    // A serial number that no other camera shares gives a usb: id; with an empty or shared one the
    // id is the bus path, for both twins. Of two capture nodes of one device the lower number is
    // listed, so video1 wins although video3 was added first. Sorting is by number: video2 comes
    // before video10, which plain text order would reverse.
    const Case cases[] = {
        {"camera with a metadata node",
         {{port2, "A1B2"}},
         {{"video0", port2 + "/1-2:1.0", "HD Webcam", "0"}, {"video1", port2 + "/1-2:1.0", "HD Webcam", "1"}},
         {{"usb:046d:0825:A1B2:00",
           "HD Webcam",
           "video0",
           {{"accessible", "true"}, {"product-id", "0825"}, {"serial", "A1B2"}, {"vendor-id", "046d"}}}}},
        {"two capture nodes of one device",
         {{port2, "A1B2"}},
         {{"video3", port2 + "/1-2:1.0", "Grabber", "0"}, {"video1", port2 + "/1-2:1.0", "Grabber", "0"}},
         {{"usb:046d:0825:A1B2:00", "Grabber", "video1"}}},
        {"two cameras in node number order",
         {{port2, "A1"}, {port3, "B2"}},
         {{"video10", port3 + "/1-3:1.0", "Second", "0"}, {"video2", port2 + "/1-2:1.0", "First", "0"}},
         {{"usb:046d:0825:A1:00", "First", "video2"}, {"usb:046d:0825:B2:00", "Second", "video10"}}},
        {"no serial number: the bus path",
         {{port3, ""}},
         {{"video0", port3 + "/1-3:1.0", "Cheap Cam", "0"}},
         {{"bus:" + port3 + "/1-3:1.0",
           "Cheap Cam",
           "video0",
           {{"accessible", "true"}, {"product-id", "0825"}, {"vendor-id", "046d"}}}}},
        {"two cameras sharing a serial number: both by bus path",
         {{port2, "0001"}, {port3, "0001"}},
         {{"video0", port2 + "/1-2:1.0", "Twin", "0"}, {"video2", port3 + "/1-3:1.0", "Twin", "0"}},
         {{"bus:" + port2 + "/1-2:1.0", "Twin", "video0"}, {"bus:" + port3 + "/1-3:1.0", "Twin", "video2"}}},
        {"virtual device without a parent",
         {},
         {{"video7", "", "Loopback", "0"}},
         {{"bus:virtual/video4linux/video7", "Loopback", "video7"}}},
        {"no device node", {{port2, "A1"}}, {{"video0", port2 + "/1-2:1.0", "Unplugging", "0", ""}}, {}},
        {"a character device that is no V4L2 device",
         {{port2, "A1"}},
         {{"video0", port2 + "/1-2:1.0", "Impostor", "0", "null"}},
         {}},
        {"no index and no capabilities", {{port2, "A1"}}, {{"video0", port2 + "/1-2:1.0", "Unknown", ""}}, {}},
        {"other video4linux kinds",
         {{port2, "A1"}},
         {{"vbi0", port2 + "/1-2:1.0", "VBI", "0"},
          {"v4l-subdev0", port2 + "/1-2:1.0", "Sensor", "0"},
          {"radio0", port2 + "/1-2:1.0", "Radio", "0"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree for each row, apart from the fixture's own, keeps the entries of one case
        // out of the next.
        FakeV4l2Tree fake;
        for (const auto& usb : c.usbDevices) fake.AddUsbDevice(usb.first, usb.second);
        for (const Entry& entry : c.entries) fake.Add(entry);
        MonitorPtr monitor = CreateOver(fake);
        const std::vector<DeviceInfo> devices = monitor->GetDeviceList(true);
        // This has to be an ASSERT: the loop below indexes the expected list by the number of
        // devices found.
        ASSERT_EQ(c.expected.size(), devices.size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(c.expected[i].id, devices[i].id);
            EXPECT_EQ(c.expected[i].name, devices[i].name);
            EXPECT_EQ(fake.Dev() + "/" + c.expected[i].node, devices[i].path);
            EXPECT_EQ(DeviceKind::Camera, devices[i].kind);
            if (!c.expected[i].properties.empty()) {
                EXPECT_EQ(c.expected[i].properties, devices[i].properties);
            }
        }
        // Nothing changed in the tree since the call with true, so the call with false has to give
        // an equal list, properties and order included.
        EXPECT_EQ(devices, monitor->GetDeviceList(false));
    }
}

TEST_F(CameraMonitorTest, AnnouncesCamerasPluggedAndUnpluggedWithAStableId) {
    boost::intrusive_ptr<CountingListener> listener(new CountingListener());
    EventRecorder recorder;
    MonitorPtr monitor = Create(listener);
    // The subscription comes before the first change to the tree, so the arrival of video0 cannot
    // slip by unrecorded.
    ScopedSubscription subscription(*monitor, recorder);
    EXPECT_TRUE(monitor->GetDeviceList(false).empty());

    // The USB parent is added before its node, because the node's appearance triggers the arrival
    // and the id is built from the parent's serial number, here CAFE.
    tree.AddUsbDevice(kUsbPort2, "CAFE");
    tree.Add({"video0", std::string(kUsbPort2) + "/1-2:1.0", "Travel Cam", "0"});
    ASSERT_TRUE(recorder.WaitForArrival(tree.Dev() + "/video0"));
    const DeviceInfo plugged = recorder.Events().back().device;
    EXPECT_EQ("usb:046d:0825:CAFE:00", plugged.id);
    EXPECT_EQ("Travel Cam", plugged.name);
    // The events are delivered on a thread other than the one that subscribed, so an observer must
    // be ready for concurrent calls.
    EXPECT_NE(std::this_thread::get_id(), recorder.Events().back().thread);
    // By the time the arrival is seen, the list already holds the same DeviceInfo as the event;
    // after the removal below it is empty again.
    EXPECT_EQ(std::vector<DeviceInfo>{plugged}, monitor->GetDeviceList(false));

    tree.Remove("video0");
    ASSERT_TRUE(recorder.WaitForRemoval(tree.Dev() + "/video0"));
    EXPECT_TRUE(monitor->GetDeviceList(false).empty());

    // Plugged again into another port, it gets another node but keeps its id.
    tree.AddUsbDevice(kUsbPort3, "CAFE");
    tree.Add({"video4", std::string(kUsbPort3) + "/1-3:1.0", "Travel Cam", "0"});
    ASSERT_TRUE(recorder.WaitForArrival(tree.Dev() + "/video4"));
    EXPECT_EQ(plugged.id, recorder.Events().back().device.id);

    // Arrival, removal and second arrival make three calls. The listener is waited for, as seeing
    // the recorder's last event does not prove that the listener was called too.
    EXPECT_TRUE(listener->WaitForCalls("V4L2", 3));
    const std::vector<Event> events = recorder.Events();
    ASSERT_EQ(3u, events.size());
    EXPECT_TRUE(events[0].arrived);
    EXPECT_FALSE(events[1].arrived);
    EXPECT_TRUE(events[2].arrived);
}

TEST_F(CameraMonitorTest, AChangeOfAccessAnnouncesTheCameraAgain) {
    tree.AddUsbDevice(kUsbPort2, "CAFE");
    tree.Add({"video0", std::string(kUsbPort2) + "/1-2:1.0", "Seat Cam", "0"});
    // Root passes permission checks whatever the mode bits say, so for such a process the chmod
    // below could not turn "accessible" to false without this object. It is in place before the
    // monitor is made.
    ScopedNoFileOverride asAnyUser;
    EventRecorder recorder;
    MonitorPtr monitor = Create();
    ScopedSubscription subscription(*monitor, recorder);
    ASSERT_EQ(1u, monitor->GetDeviceList(false).size());
    EXPECT_EQ("true", monitor->GetDeviceList(false)[0].properties.at("accessible"));

    const std::string node = tree.Dev() + "/video0";
    ASSERT_EQ(0, ::chmod(node.c_str(), 0000));
    // One change of access gives two events: a removal that carries the old properties and an
    // arrival that carries the new ones. Waiting for a single event could read the list between
    // the two.
    ASSERT_TRUE(recorder.WaitFor([](const std::vector<Event>& events) { return events.size() >= 2; }));
    const std::vector<Event> events = recorder.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_FALSE(events[0].arrived);
    EXPECT_EQ("true", events[0].device.properties.at("accessible"));
    EXPECT_TRUE(events[1].arrived);
    EXPECT_EQ("false", events[1].device.properties.at("accessible"));
    // The id does not depend on access, so an observer can tell that the camera that went and the
    // one that came are the same device.
    EXPECT_EQ("usb:046d:0825:CAFE:00", events[1].device.id);
}

// The two roots are treated differently: without the device directory the creator throws and names
// the path, while without sysfs it succeeds and the list is empty. The inner block ends the first
// pair of overrides before the second pair is set.
TEST_F(CameraMonitorTest, MissingDeviceDirectoryFailsAndMissingSysfsMeansNoCameras) {
    {
        ScopedEnv sys("GRABIX_V4L2_SYSFS_ROOT", tree.Sys());
        ScopedEnv dev("GRABIX_V4L2_DEV_ROOT", tree.Dev() + "/absent");
        try {
            plugin.cameraCreators.at("V4L2")(nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const CaptureException& error) {
            EXPECT_NE(std::string::npos, DescriptionOf(error).find(tree.Dev() + "/absent")) << DescriptionOf(error);
        }
    }
    ScopedEnv sys("GRABIX_V4L2_SYSFS_ROOT", tree.Sys() + "/absent");
    ScopedEnv dev("GRABIX_V4L2_DEV_ROOT", tree.Dev());
    MonitorPtr monitor = plugin.cameraCreators.at("V4L2")(nullptr);
    EXPECT_TRUE(monitor->GetDeviceList(true).empty());
}

}  // namespace
}  // namespace PluginTests
