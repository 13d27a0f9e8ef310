// The GrabixCamera plug-in's "V4L2" monitor where udev runs, over a umockdev
// test bed: sysfs devices, udev properties and uevents from umockdev, device
// nodes that answer VIDIOC_QUERYCAP through umockdev's ioctl emulation.
//
// Runs under umockdev-wrapper, in a private mount namespace with a /run of its
// own: libudev counts a device as initialised by udev when udev's database
// has an entry for it (/run/udev/data/c<major>:<minor>), and umockdev writes
// none, so the tests keep that database themselves.
#include <linux/videodev2.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <glog/logging.h>
#include <gtest/gtest.h>
#include <umockdev.h>

#include "PluginTestSupport.h"
#include "support/LogExpect.h"

namespace PluginTests {
namespace {

using Vornet::Grabix::Testing::Describe;
using Vornet::Grabix::Testing::LogCapture;
using MonitorPtr = boost::intrusive_ptr<IDeviceMonitor>;

// Why the private /run could not be had; empty when it could.
std::string& NamespaceProblem() {
    static std::string* const problem = new std::string("not set up");
    return *problem;
}

// Gives the process a mount namespace of its own with a fresh tmpfs on /run.
// Must run before any thread starts (user namespaces require it).
void SetUpPrivateRun() {
    if (::geteuid() != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            NamespaceProblem() = std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ") + std::strerror(errno);
            return;
        }
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    } else if (::unshare(CLONE_NEWNS) != 0) {
        NamespaceProblem() = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        return;
    }
    if (::mount("none", "/", "", MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        NamespaceProblem() = std::string("mounting a tmpfs on /run: ") + std::strerror(errno);
        return;
    }
    ::mkdir("/run/udev", 0755);
    if (::mkdir("/run/udev/data", 0755) != 0) {
        NamespaceProblem() = std::string("mkdir /run/udev/data: ") + std::strerror(errno);
        return;
    }
    NamespaceProblem().clear();
}

constexpr std::uint32_t kCamera = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
constexpr std::uint32_t kMetadata = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;

// One video4linux node of the test bed and the device it belongs to.
struct Node {
    std::string name{};                  // "video0"
    std::string port{};                  // USB port below usb1 ("1-2"); empty: a virtual device
    std::string serial{};                // the USB serial number; empty: none
    std::uint32_t caps = 0;              // what VIDIOC_QUERYCAP answers (device_caps); 0: ENOTTY
    std::string product{};               // ID_V4L_PRODUCT; empty: not set
    std::string udevCaps = ":capture:";  // ID_V4L_CAPABILITIES; empty: not set
    bool initialised = true;             // udev has finished with it (a database entry)
    mode_t mode = 0660;
    std::string modelFromDatabase{};  // ID_MODEL_FROM_DATABASE
};

int MinorOf(const std::string& name) { return std::stoi(name.substr(5)); }

// A umockdev test bed and the VIDIOC_QUERYCAP answers of its nodes.
class TestBed {
public:
    TestBed() : testbed(umockdev_testbed_new()) {
        EXPECT_TRUE(umockdev_in_mock_environment()) << "run this test under umockdev-wrapper";
    }
    ~TestBed() {
        for (const auto& node : nodes) std::remove(DatabaseEntry(node.first).c_str());
        for (UMockdevIoctlBase* handler : handlers) g_object_unref(handler);
        g_object_unref(testbed);
        // After umockdev's thread last read them (see Add).
        std::lock_guard<std::mutex> lock(nodesMutex);
        nodes.clear();
    }
    TestBed(const TestBed&) = delete;
    TestBed& operator=(const TestBed&) = delete;

    static std::string Interface(const std::string& port) {
        return "/devices/pci0000:00/0000:00:14.0/usb1/" + port + "/" + port + ":1.0";
    }
    static std::string SysPath(const Node& node) {
        return "/sys" + (node.port.empty() ? "/devices/virtual" : Interface(node.port)) + "/video4linux/" + node.name;
    }
    static std::string IdPath(const std::string& port) { return "pci-0000:00:14.0-usb-0:" + port.substr(2) + ":1.0"; }

    // Adds `node` (and its USB device, the first time) with an "add" uevent.
    // Unless `announce` is false, it then does what udev does before it
    // announces a device: the database entry, then a second "add" uevent.
    void Add(const Node& node, bool announce = true) {
        {
            // umockdev's thread reads it (HandleIoctl); GLib's own locks are
            // invisible to ThreadSanitizer, so the hand-over takes one of ours.
            std::lock_guard<std::mutex> lock(nodesMutex);
            nodes[node.name] = node;
        }
        std::string record = NodeRecord(node);
        if (!node.port.empty() && ports.insert(node.port).second) record += UsbRecord(node);
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, record.c_str(), &error))
            << node.name << ": " << (error ? error->message : "?");
        if (node.caps != 0) {
            UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
            handlers.push_back(handler);
            g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&TestBed::HandleIoctl), &nodes.at(node.name));
            ASSERT_TRUE(umockdev_testbed_attach_ioctl(testbed, ("/dev/" + node.name).c_str(), handler, &error))
                << node.name << ": " << (error ? error->message : "?");
        }
        ASSERT_EQ(0, ::chmod(NodePath(node.name).c_str(), node.mode)) << NodePath(node.name);
        if (node.initialised && announce) Initialise(node.name);
    }

    // udev finished with the node: its database entry, then the event.
    void Initialise(const std::string& name) {
        std::ofstream(DatabaseEntry(name)) << "I:1\nG:uaccess\n";
        umockdev_testbed_uevent(testbed, SysPath(nodes.at(name)).c_str(), "add");
    }

    // Unplugging: udev drops the database entry and announces the removal,
    // the kernel removes the device.
    void Remove(const std::string& name) {
        std::remove(DatabaseEntry(name).c_str());
        const std::string sysPath = SysPath(nodes.at(name));
        umockdev_testbed_uevent(testbed, sysPath.c_str(), "remove");
        umockdev_testbed_remove_device(testbed, sysPath.c_str());
    }

    // The node as the file system outside the test bed has it (a terminal
    // umockdev made for it).
    std::string NodePath(const std::string& name) const {
        char* root = umockdev_testbed_get_root_dir(testbed);
        const std::string path = std::string(root) + "/dev/" + name;
        g_free(root);
        return path;
    }

private:
    static std::string DatabaseEntry(const std::string& name) {
        return "/run/udev/data/c81:" + std::to_string(MinorOf(name));
    }

    static std::string NodeRecord(const Node& node) {
        std::string record = "P: " + SysPath(node).substr(4) + "\nN: " + node.name + "\nE: DEVNAME=/dev/" + node.name +
                             "\nE: SUBSYSTEM=video4linux\nE: MAJOR=81\nE: MINOR=" + std::to_string(MinorOf(node.name)) +
                             "\n";
        if (!node.udevCaps.empty()) record += "E: ID_V4L_CAPABILITIES=" + node.udevCaps + "\n";
        if (!node.product.empty()) record += "E: ID_V4L_PRODUCT=" + node.product + "\n";
        if (!node.modelFromDatabase.empty()) record += "E: ID_MODEL_FROM_DATABASE=" + node.modelFromDatabase + "\n";
        if (!node.port.empty()) {
            record += "E: ID_PATH=" + IdPath(node.port) + "\nE: ID_VENDOR_ID=046d\nE: ID_MODEL_ID=0825\n" +
                      "E: ID_USB_INTERFACE_NUM=00\nE: ID_USB_DRIVER=uvcvideo\n";
            if (!node.serial.empty()) {
                record += "E: ID_SERIAL=Logi_Webcam_" + node.serial + "\nE: ID_SERIAL_SHORT=" + node.serial + "\n";
            } else {
                record += "E: ID_SERIAL=046d_0825\n";
            }
            record += "L: device=../../../" + node.port + ":1.0\n";
        }
        record +=
            "A: name=" + node.name + " label\nA: index=0\nA: dev=81:" + std::to_string(MinorOf(node.name)) + "\n\n";
        return record;
    }

    static std::string UsbRecord(const Node& node) {
        std::string record = "P: " + Interface(node.port) +
                             "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\n"
                             "L: driver=../../../../../../bus/usb/drivers/uvcvideo\n\n";
        record += "P: /devices/pci0000:00/0000:00:14.0/usb1/" + node.port +
                  "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=046d\nA: idProduct=0825\n";
        if (!node.serial.empty()) record += "A: serial=" + node.serial + "\n";
        return record + "\n";
    }

    // Runs on umockdev's thread; `node` lives as long as the test bed.
    static gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        Node node;
        {
            std::lock_guard<std::mutex> lock(nodesMutex);
            node = *static_cast<const Node*>(data);
        }
        if (umockdev_ioctl_client_get_request(client) != VIDIOC_QUERYCAP) {
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return TRUE;
        }
        UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
        UMockdevIoctlData* answer = umockdev_ioctl_data_resolve(argument, 0, sizeof(v4l2_capability), nullptr);
        if (!answer) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        v4l2_capability capability{};
        std::snprintf(reinterpret_cast<char*>(capability.driver), sizeof capability.driver, "uvcvideo");
        std::snprintf(reinterpret_cast<char*>(capability.card), sizeof capability.card, "%s card", node.name.c_str());
        std::snprintf(reinterpret_cast<char*>(capability.bus_info), sizeof capability.bus_info, "usb-0000:00:14.0-%s",
                      node.port.empty() ? "virtual" : node.port.substr(2).c_str());
        capability.capabilities = node.caps | V4L2_CAP_DEVICE_CAPS;
        capability.device_caps = node.caps;
        std::memcpy(answer->data, &capability, sizeof capability);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(answer);
        return TRUE;
    }

    // Guards the entries of `nodes` between the test's thread and umockdev's.
    static std::mutex nodesMutex;
    UMockdevTestbed* const testbed;
    // By node name; the handlers point into it (std::map keeps addresses).
    std::map<std::string, Node> nodes;
    std::set<std::string> ports;
    std::vector<UMockdevIoctlBase*> handlers;
};

std::mutex TestBed::nodesMutex;

class UdevCameraMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NamespaceProblem().empty()) GTEST_SKIP() << "no private /run for udev's database: " << NamespaceProblem();
        ASSERT_TRUE(plugin.loaded);
        WriteFile(control, "");
    }

    // A monitor that sees udev running (`udev`) or not.
    MonitorPtr Create(bool udev = true) {
        ScopedEnv controlFile("GRABIX_V4L2_UDEV_CONTROL", udev ? control : dir / "absent");
        return plugin.cameraCreators.at("V4L2")(nullptr);
    }

    TempDir dir;
    const std::string control = dir / "control";
    LoadedPlugin plugin{"GrabixCamera"};
};

int CountLines(const LogCapture& log, google::LogSeverity severity, const std::string& part) {
    int count = 0;
    for (const auto& line : log.Lines()) {
        if (line.severity == severity && line.text.find(part) != std::string::npos) ++count;
    }
    return count;
}

TEST_F(UdevCameraMonitorTest, ListsInitialisedCamerasWithUdevNamesIdsAndProperties) {
    TestBed bed;
    // A UVC camera: its capture node and its metadata node.
    bed.Add({"video0", "1-2", "A1B2", kCamera, "HD Webcam C920"});
    bed.Add({"video1", "1-2", "A1B2", kMetadata, "HD Webcam C920", ":"});
    // No serial number, no ID_V4L_PRODUCT: the hardware database's name.
    bed.Add({"video2", "1-3", "", kCamera, "", ":capture:", true, 0660, "Webcam C270"});
    // Touch sensors and memory-to-memory devices are no cameras.
    bed.Add({"video3", "1-4", "T1", V4L2_CAP_TOUCH | V4L2_CAP_VIDEO_CAPTURE, "Touch", ":capture:touch:"});
    bed.Add({"video4", "1-5", "M1", V4L2_CAP_VIDEO_M2M | V4L2_CAP_STREAMING, "Codec", ":capture:video_output:"});
    bed.Add(
        {"video5", "1-6", "M2", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT, "Scaler", ":capture:video_output:"});
    // Plugged, but udev has not finished with it.
    bed.Add({"video6", "1-7", "N1", kCamera, "Not Yet", ":capture:", false});
    // Opens, but gives no answer to VIDIOC_QUERYCAP.
    bed.Add({"video7", "1-8", "Q1", 0, "Silent"});
    // A virtual device (no parent, no ID_PATH).
    bed.Add({"video9", "", "", kCamera, "Loopback"});

    LogCapture log;
    MonitorPtr monitor = Create();
    EXPECT_EQ(1, CountLines(log, google::GLOG_INFO, "V4L2 camera monitor: finding cameras through udev"));
    const std::vector<DeviceInfo> devices = monitor->GetDeviceList(true);
    ASSERT_EQ(3u, devices.size()) << ::testing::PrintToString(PathsOf(devices));

    EXPECT_EQ("serial:Logi_Webcam_A1B2:00", devices[0].id);
    EXPECT_EQ("HD Webcam C920", devices[0].name);
    EXPECT_EQ("/dev/video0", devices[0].path);
    const std::map<std::string, std::string> expected = {
        {"accessible", "true"}, {"bus", "usb-0000:00:14.0-2"}, {"card", "video0 card"},
        {"driver", "uvcvideo"}, {"product-id", "0825"},        {"serial", "A1B2"},
        {"vendor-id", "046d"},
    };
    EXPECT_EQ(expected, devices[0].properties);

    EXPECT_EQ("path:" + TestBed::IdPath("1-3"), devices[1].id);
    EXPECT_EQ("Webcam C270", devices[1].name);
    EXPECT_EQ(0u, devices[1].properties.count("serial"));

    EXPECT_EQ("bus:virtual/video4linux/video9", devices[2].id);
    EXPECT_EQ("Loopback", devices[2].name);

    for (const char* skipped :
         {"video3 is a touch sensor", "video4 is a memory-to-memory device", "video5 is a memory-to-memory device",
          "video7 does not answer VIDIOC_QUERYCAP", "video1 cannot capture video"}) {
        EXPECT_EQ(1, CountLines(log, google::GLOG_INFO, skipped)) << skipped << "\n" << Describe(log.Lines());
    }
    EXPECT_EQ(0, CountLines(log, google::GLOG_INFO, "video6")) << "an uninitialised device is not looked at";
}

TEST_F(UdevCameraMonitorTest, WithoutAccessTheCapabilitiesComeFromUdev) {
    TestBed bed;
    bed.Add({"video0", "1-2", "A1", kCamera, "Locked Camera", ":capture:", true, 0000});
    bed.Add({"video1", "1-3", "B1", V4L2_CAP_TOUCH, "Locked Touch", ":capture:touch:", true, 0000});
    bed.Add({"video2", "1-4", "C1", kCamera, "No Udev Caps", "", true, 0000});
    ScopedNoFileOverride asAnyUser;
    MonitorPtr monitor = Create();
    const std::vector<DeviceInfo> devices = monitor->GetDeviceList(true);
    // video2: no capabilities known, but index 0, the first node of its device.
    ASSERT_EQ((std::vector<std::string>{"/dev/video0", "/dev/video2"}), PathsOf(devices));
    EXPECT_EQ("false", devices[0].properties.at("accessible"));
    EXPECT_EQ("Locked Camera", devices[0].properties.at("card"));
    EXPECT_EQ("uvcvideo", devices[0].properties.at("driver"));
    EXPECT_EQ(0u, devices[0].properties.count("bus")) << "the bus information comes from the driver only";
}

TEST_F(UdevCameraMonitorTest, AnnouncesACameraOnlyOnceUdevHasFinishedWithItAndItsRemoval) {
    TestBed bed;
    EventRecorder recorder;
    MonitorPtr monitor = Create();
    ScopedSubscription subscription(*monitor, recorder);

    // The kernel announced it; udev has not finished (no database entry).
    bed.Add({"video0", "1-2", "CAFE", kCamera, "Travel Cam"}, false);
    EXPECT_TRUE(monitor->GetDeviceList(true).empty());
    bed.Initialise("video0");
    ASSERT_TRUE(recorder.WaitForArrival("/dev/video0"));
    EXPECT_EQ("serial:Logi_Webcam_CAFE:00", recorder.Events().back().device.id);
    EXPECT_EQ("true", recorder.Events().back().device.properties.at("accessible"));

    bed.Remove("video0");
    ASSERT_TRUE(recorder.WaitForRemoval("/dev/video0"));
    EXPECT_TRUE(monitor->GetDeviceList(false).empty());
    const std::vector<Event> events = recorder.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_TRUE(events[0].arrived);
    EXPECT_FALSE(events[1].arrived);
}

TEST_F(UdevCameraMonitorTest, AChangeOfAccessAnnouncesTheCameraAgain) {
    TestBed bed;
    bed.Add({"video0", "1-2", "CAFE", kCamera, "Seat Cam"});
    ScopedNoFileOverride asAnyUser;
    EventRecorder recorder;
    MonitorPtr monitor = Create();
    ScopedSubscription subscription(*monitor, recorder);
    ASSERT_EQ(1u, monitor->GetDeviceList(false).size());
    EXPECT_EQ("true", monitor->GetDeviceList(false)[0].properties.at("accessible"));

    ASSERT_EQ(0, ::chmod(bed.NodePath("video0").c_str(), 0000));
    ASSERT_TRUE(recorder.WaitFor([](const std::vector<Event>& events) { return events.size() >= 2; }));
    ASSERT_TRUE(::chmod(bed.NodePath("video0").c_str(), 0660) == 0);
    ASSERT_TRUE(recorder.WaitFor([](const std::vector<Event>& events) { return events.size() >= 4; }));
    const std::vector<Event> events = recorder.Events();
    ASSERT_EQ(4u, events.size());
    const char* expected[] = {"removed true", "arrived false", "removed false", "arrived true"};
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(expected[i], std::string(events[i].arrived ? "arrived " : "removed ") +
                                   events[i].device.properties.at("accessible"))
            << i;
        EXPECT_EQ("serial:Logi_Webcam_CAFE:00", events[i].device.id);
    }
}

TEST_F(UdevCameraMonitorTest, CamerasSharingASerialNumberBothGetTheirBusPathsWithOneLogLine) {
    TestBed bed;
    bed.Add({"video0", "1-2", "0001", kCamera, "Cheap Cam"});
    bed.Add({"video2", "1-3", "0001", kCamera, "Cheap Cam"});
    bed.Add({"video4", "1-4", "0002", kCamera, "Other Cam"});
    LogCapture log;
    MonitorPtr monitor = Create();
    std::vector<DeviceInfo> devices = monitor->GetDeviceList(true);
    devices = monitor->GetDeviceList(true);
    ASSERT_EQ(3u, devices.size());
    EXPECT_EQ("path:" + TestBed::IdPath("1-2"), devices[0].id);
    EXPECT_EQ("path:" + TestBed::IdPath("1-3"), devices[1].id);
    EXPECT_EQ("serial:Logi_Webcam_0002:00", devices[2].id);
    EXPECT_EQ(1, CountLines(log, google::GLOG_WARNING, "2 cameras share the id serial:Logi_Webcam_0001:00"))
        << Describe(log.Lines());
}

TEST_F(UdevCameraMonitorTest, WithoutUdevTheSysfsSourceFindsTheSameCameras) {
    TestBed bed;
    bed.Add({"video0", "1-2", "A1B2", kCamera, "HD Webcam"});
    bed.Add({"video1", "1-2", "A1B2", kMetadata, "HD Webcam", ":"});
    bed.Add({"video3", "1-4", "T1", V4L2_CAP_TOUCH | V4L2_CAP_VIDEO_CAPTURE, "Touch", ":capture:touch:"});
    LogCapture log;
    MonitorPtr monitor = Create(false);
    EXPECT_EQ(1, CountLines(log, google::GLOG_INFO, "V4L2 camera monitor: finding cameras through sysfs"))
        << Describe(log.Lines());
    EXPECT_EQ(1, CountLines(log, google::GLOG_INFO, "udev does not run"));
    const std::vector<DeviceInfo> devices = monitor->GetDeviceList(true);
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ("usb:046d:0825:A1B2:00", devices[0].id);
    EXPECT_EQ("/dev/video0", devices[0].path);
    EXPECT_EQ("true", devices[0].properties.at("accessible"));
    EXPECT_EQ("uvcvideo", devices[0].properties.at("driver"));
    EXPECT_EQ("usb-0000:00:14.0-2", devices[0].properties.at("bus"));
    EXPECT_EQ("A1B2", devices[0].properties.at("serial"));
}

}  // namespace
}  // namespace PluginTests

int main(int argc, char** argv) {
    PluginTests::SetUpPrivateRun();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
