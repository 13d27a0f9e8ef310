// The monitors' test and sandbox variables naming what is not a regular file:
// a FIFO must neither block monitor creation nor GetDeviceList, and a device
// such as /dev/zero must not be read at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "PluginTestSupport.h"

namespace PluginTests {
namespace {

using namespace std::chrono_literals;
using Vornet::Grabix::CaptureException;
using MonitorPtr = boost::intrusive_ptr<IDeviceMonitor>;

// Runs `work` on another thread. When it has not finished within two seconds
// it is blocked on one of `fifos`: the test fails, and the FIFOs are opened for
// writing and closed until it finishes, so that the test can end.
template <class Work>
void ExpectPrompt(const std::vector<std::string>& fifos, Work work) {
    auto result = std::async(std::launch::async, work);
    if (result.wait_for(2s) != std::future_status::ready) {
        ADD_FAILURE() << "blocked on a FIFO";
        while (result.wait_for(50ms) != std::future_status::ready) {
            for (const std::string& fifo : fifos) {
                const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) ::close(writer);
            }
        }
    }
    result.get();
}

class HostileEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600)); }

    TempDir dir;
    std::string fifo = dir / "fifo";
    LoadedPlugin camcorder{"GrabixCamcorder"};
    LoadedPlugin camera{"GrabixCamera"};
};

TEST_F(HostileEnvironmentTest, AMountTableThatIsNoRegularFileIsRefusedAtCreation) {
    for (const std::string& table : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(table);
        ExpectPrompt({fifo}, [&] {
            ScopedEnv mountInfo("GRABIX_MOUNTINFO", table);
            try {
                camcorder.avchdCreators.at("AVCHD")(nullptr);
                ADD_FAILURE() << "the monitor was created";
            } catch (const CaptureException& error) {
                const std::string description = DescriptionOf(error);
                EXPECT_NE(std::string::npos, description.find(table)) << description;
                EXPECT_NE(std::string::npos, description.find("not a regular file")) << description;
            }
        });
    }
}

TEST_F(HostileEnvironmentTest, AFifoDiskRootDoesNotBlockTheAvchdMonitor) {
    const std::string card = dir / "card";
    MakeDirectories(card + "/AVCHD/BDMV");
    WriteFile(dir / "mountinfo", "30 1 8:17 / " + card + " rw - vfat /dev/sdb1 rw\n");
    ExpectPrompt({fifo}, [&] {
        ScopedEnv mountInfo("GRABIX_MOUNTINFO", dir / "mountinfo");
        ScopedEnv disks("GRABIX_DISK_ROOT", fifo);
        const MonitorPtr monitor = camcorder.avchdCreators.at("AVCHD")(nullptr);
        EXPECT_EQ(std::vector<std::string>{card}, PathsOf(monitor->GetDeviceList(true)));
    });
}

// A fake sysfs entry whose attribute files are FIFOs, or links to /dev/zero.
TEST_F(HostileEnvironmentTest, CameraAttributesThatAreNoRegularFilesAreNotRead) {
    for (const bool zero : {false, true}) {
        SCOPED_TRACE(zero ? "links to /dev/zero" : "FIFOs");
        TempDir tree;
        const std::string entry = tree / "sys/devices/virtual/video4linux/video0";
        MakeDirectories(entry);
        MakeDirectories(tree / "dev");
        WriteFile(tree / "dev/video0", "");
        WriteFile(entry + "/index", "0\n");
        std::vector<std::string> fifos;
        for (const char* name : {"uevent", "name"}) {
            const std::string attribute = entry + "/" + name;
            if (zero) {
                MakeSymlink("/dev/zero", attribute);
            } else {
                ASSERT_EQ(0, ::mkfifo(attribute.c_str(), 0600));
                fifos.push_back(attribute);
            }
        }
        MakeSymlink(entry, tree / "sys/class/video4linux/video0");
        ExpectPrompt(fifos, [&] {
            ScopedEnv sysfs("GRABIX_V4L2_SYSFS_ROOT", tree / "sys");
            ScopedEnv dev("GRABIX_V4L2_DEV_ROOT", tree / "dev");
            const MonitorPtr monitor = camera.cameraCreators.at("V4L2")(nullptr);
            const std::vector<DeviceInfo> devices = monitor->GetDeviceList(true);
            ASSERT_EQ(1u, devices.size());
            EXPECT_EQ(tree / "dev/video0", devices[0].path);
            EXPECT_EQ("video0", devices[0].name) << "the name comes from the entry, not from the unreadable attribute";
        });
    }
}

TEST_F(HostileEnvironmentTest, FifoCameraRootsDoNotBlock) {
    ExpectPrompt({fifo}, [&] {
        ScopedEnv sysfs("GRABIX_V4L2_SYSFS_ROOT", fifo);
        const MonitorPtr monitor = camera.cameraCreators.at("V4L2")(nullptr);
        EXPECT_TRUE(monitor->GetDeviceList(true).empty());
    });
    ExpectPrompt({fifo}, [&] {
        ScopedEnv dev("GRABIX_V4L2_DEV_ROOT", fifo);
        EXPECT_THROW(camera.cameraCreators.at("V4L2")(nullptr), CaptureException);
    });
}

}  // namespace
}  // namespace PluginTests
