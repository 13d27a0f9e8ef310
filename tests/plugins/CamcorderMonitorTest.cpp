// The GrabixCamcorder plug-in's "AVCHD" monitor: volumes from fake mount
// tables, and real tmpfs and loop-device file systems mounted and unmounted
// while it runs (as root; skipped with a reason where mounting is refused).
#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "PluginTestSupport.h"

namespace PluginTests {
namespace {

using Vornet::Grabix::CaptureException;
using Vornet::Grabix::DeviceKind;
using MonitorPtr = boost::intrusive_ptr<IDeviceMonitor>;

// One mountinfo line; `mountPoint` is escaped as the kernel does it.
std::string MountLine(int id, const std::string& devices, const std::string& mountPoint, const std::string& type,
                      const std::string& source) {
    std::string escaped;
    for (char c : mountPoint) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    std::ostringstream line;
    line << id << " 1 " << devices << " / " << escaped << " rw,relatime shared:" << id << " - " << type << " "
         << source << " rw\n";
    return line.str();
}

class CamcorderMonitorTest : public ::testing::Test {
protected:
    MonitorPtr Create(const boost::intrusive_ptr<Vornet::Grabix::IDeviceListener>& listener = nullptr) {
        ScopedEnv table("GRABIX_MOUNTINFO", mountInfo);
        ScopedEnv disks("GRABIX_DISK_ROOT", dir / "disk");
        return plugin.avchdCreators.at("AVCHD")(listener);
    }

    LoadedPlugin plugin{"GrabixCamcorder"};
    TempDir dir;
    std::string mountInfo = dir / "mountinfo";
};

TEST_F(CamcorderMonitorTest, RegistersOnlyTheAvchdMonitor) {
    ASSERT_TRUE(plugin.loaded);
    ASSERT_EQ(1u, plugin.avchdCreators.size());
    EXPECT_EQ("AVCHD", plugin.avchdCreators.begin()->first);
    EXPECT_TRUE(plugin.cameraCreators.empty());
    WriteFile(mountInfo, "");
    EXPECT_EQ("AVCHD", Create()->GetImplementationName());
}

TEST_F(CamcorderMonitorTest, FindsVolumesWithAnAvchdStructureInTheMountTable) {
    struct Expected {
        std::string id;
        std::string name;
        std::string path;
    };
    struct Case {
        const char* name;
        std::string table;
        std::vector<Expected> expected;
    };
    const std::string card = dir / "media/CARD";
    const std::string copy = dir / "media/copy";
    const std::string spaced = dir / "media/my card";
    const std::string plain = dir / "media/plain";
    MakeDirectories(card + "/PRIVATE/AVCHD/BDMV");
    MakeDirectories(copy + "/AVCHD/BDMV");
    MakeDirectories(spaced + "/PRIVATE/AVCHD/BDMV");
    MakeDirectories(plain + "/DCIM");
    WriteFile(dir / "media/file/PRIVATE/AVCHD/BDMV", "not a directory");
    const Case cases[] = {
        {"a card and a copy",
         MountLine(30, "8:17", card, "vfat", "/dev/sdb1") + MountLine(31, "8:33", copy, "ext4", "/dev/sdc1"),
         {{"/dev/sdb1", "CARD", card}, {"/dev/sdc1", "copy", copy}}},
        {"no structure", MountLine(30, "8:17", plain, "vfat", "/dev/sdb1"), {}},
        {"structure is a file", MountLine(30, "8:17", dir / "media/file", "vfat", "/dev/sdb1"), {}},
        {"escaped mount point", MountLine(30, "8:17", spaced, "exfat", "/dev/sdb1"), {{"/dev/sdb1", "my card", spaced}}},
        {"anonymous device", MountLine(30, "0:52", card, "tmpfs", "tmpfs"), {{"tmpfs@0:52", "CARD", card}}},
        {"pseudo file system", MountLine(30, "0:5", card, "proc", "proc"), {}},
        {"hidden by a later mount",
         MountLine(30, "8:17", card, "vfat", "/dev/sdb1") + MountLine(31, "0:60", card, "autofs", "systemd-1"),
         {}},
        {"a later mount wins",
         MountLine(30, "8:17", card, "vfat", "/dev/sdb1") + MountLine(31, "8:49", card, "vfat", "/dev/sdd1"),
         {{"/dev/sdd1", "CARD", card}}},
        {"one volume at two points",
         MountLine(30, "8:17", card, "vfat", "/dev/sdb1") + MountLine(31, "8:17", spaced, "vfat", "/dev/sdb1"),
         {{"/dev/sdb1", "CARD", card}}},
        {"malformed lines", "garbage\n31 1 8:17 / " + card + " rw - vfat\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(mountInfo, c.table);
        MonitorPtr monitor = Create();
        const std::vector<DeviceInfo> devices = monitor->GetDeviceList(true);
        ASSERT_EQ(c.expected.size(), devices.size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(c.expected[i].id, devices[i].id);
            EXPECT_EQ(c.expected[i].name, devices[i].name);
            EXPECT_EQ(c.expected[i].path, devices[i].path);
            EXPECT_EQ(DeviceKind::AVCHD, devices[i].kind);
        }
    }
}

TEST_F(CamcorderMonitorTest, NamesBlockDeviceVolumesByUuidAndLabel) {
    // Any block device of the machine stands in for a card reader.
    struct stat status;
    if (::stat("/dev/loop0", &status) != 0 || !S_ISBLK(status.st_mode)) {
        GTEST_SKIP() << "/dev/loop0 is not a block device here";
    }
    const std::string card = dir / "media/card";
    MakeDirectories(card + "/PRIVATE/AVCHD/BDMV");
    const std::string devices = std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
    WriteFile(mountInfo, MountLine(30, devices, card, "vfat", "/dev/loop0"));
    MakeSymlink("/dev/loop0", dir / "disk/by-uuid/1234-ABCD");
    MakeSymlink("/dev/null", dir / "disk/by-uuid/0000-0000");
    MakeSymlink("/dev/loop0", dir / "disk/by-label/CAM\\x20CARD");

    const std::vector<DeviceInfo> found = Create()->GetDeviceList(true);
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("1234-ABCD", found[0].id);
    EXPECT_EQ("CAM CARD", found[0].name);
    EXPECT_EQ(card, found[0].path);
}

TEST_F(CamcorderMonitorTest, FollowsARewrittenMountTable) {
    const std::string card = dir / "media/card";
    MakeDirectories(card + "/PRIVATE/AVCHD/BDMV");
    WriteFile(mountInfo, "");
    boost::intrusive_ptr<CountingListener> listener(new CountingListener());
    EventRecorder recorder;
    MonitorPtr monitor = Create(listener);
    ScopedSubscription subscription(*monitor, recorder);

    ReplaceFile(mountInfo, MountLine(30, "8:17", card, "vfat", "/dev/sdb1"));
    ASSERT_TRUE(recorder.WaitForArrival(card));
    ReplaceFile(mountInfo, "");
    ASSERT_TRUE(recorder.WaitForRemoval(card));
    EXPECT_TRUE(listener->WaitForCalls("AVCHD", 2));
    EXPECT_EQ(2u, recorder.Events().size());
    EXPECT_NE(std::this_thread::get_id(), recorder.Events()[0].thread);
}

TEST_F(CamcorderMonitorTest, MissingMountTableFailsWithItsPath) {
    try {
        Create();
        ADD_FAILURE() << "no exception";
    } catch (const CaptureException& error) {
        EXPECT_NE(std::string::npos, DescriptionOf(error).find(mountInfo)) << DescriptionOf(error);
    }
}

// Real mounts. Each test unmounts what it mounted, whatever happens.
class RealMountTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string probe = dir / "probe";
        MakeDirectories(probe);
        if (::mount("grabix-test", probe.c_str(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                         << "): real mounts need root with CAP_SYS_ADMIN";
        }
        ::umount2(probe.c_str(), MNT_DETACH);
    }
    void TearDown() override {
        for (auto point = mounted.rbegin(); point != mounted.rend(); ++point) ::umount2(point->c_str(), MNT_DETACH);
        if (loop >= 0) {
            ::ioctl(loop, LOOP_CLR_FD, 0);
            ::close(loop);
        }
    }

    // Mounts and remembers the mount for TearDown; returns errno or 0.
    int Mount(const std::string& source, const std::string& target, const char* type, unsigned long flags = 0,
              const char* options = nullptr) {
        MakeDirectories(target);
        if (::mount(source.c_str(), target.c_str(), type, flags, options) != 0) return errno;
        mounted.push_back(target);
        return 0;
    }
    void Unmount(const std::string& target) {
        ASSERT_EQ(0, ::umount2(target.c_str(), MNT_DETACH)) << target << ": " << std::strerror(errno);
        mounted.erase(std::find(mounted.begin(), mounted.end(), target));
    }

    // Attaches `image` to a free loop device; returns its path or "" with `why` set.
    std::string AttachLoop(const std::string& image, std::string& why) {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) {
            why = std::string("no /dev/loop-control: ") + std::strerror(errno);
            return {};
        }
        const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        std::string device;
        for (int attempt = 0; attempt < 5 && device.empty(); ++attempt) {
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) {
                why = std::string("no free loop device: ") + std::strerror(errno);
                break;
            }
            const std::string path = "/dev/loop" + std::to_string(number);
            loop = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (loop < 0) {
                why = path + ": " + std::strerror(errno);
                break;
            }
            if (::ioctl(loop, LOOP_SET_FD, file) == 0) {
                loop_info64 info{};
                info.lo_flags = LO_FLAGS_AUTOCLEAR;
                ::ioctl(loop, LOOP_SET_STATUS64, &info);
                device = path;
            } else {
                why = path + ": " + std::strerror(errno);
                ::close(loop);
                loop = -1;
            }
        }
        ::close(file);
        ::close(control);
        return device;
    }

    TempDir dir;
    std::vector<std::string> mounted;
    int loop = -1;
};

TEST_F(RealMountTest, AnnouncesTmpfsVolumesThatHoldTheStructure) {
    // A tmpfs starts empty: prepare one with the structure first, then put
    // it at its final place with a bind mount while the monitor watches.
    const std::string staging = dir / "staging";
    ASSERT_EQ(0, Mount("grabix-card", staging, "tmpfs", 0, "size=1m"));
    MakeDirectories(staging + "/PRIVATE/AVCHD/BDMV");
    const std::string plain = dir / "plain";
    const std::string card = dir / "card";

    boost::intrusive_ptr<CountingListener> listener(new CountingListener());
    EventRecorder recorder;
    MonitorPtr monitor = LoadedPlugin("GrabixCamcorder").avchdCreators.at("AVCHD")(listener);
    ScopedSubscription subscription(*monitor, recorder);
    const std::vector<std::string> baseline = PathsOf(monitor->GetDeviceList(false));
    EXPECT_NE(baseline.end(), std::find(baseline.begin(), baseline.end(), staging))
        << "the prepared volume is in the baseline";

    ASSERT_EQ(0, Mount("grabix-plain", plain, "tmpfs", 0, "size=1m"));
    ASSERT_EQ(0, Mount(staging, card, nullptr, MS_BIND));
    Unmount(staging);
    ASSERT_TRUE(recorder.WaitForArrival(card));
    ASSERT_TRUE(recorder.WaitForRemoval(staging));
    const DeviceInfo arrived = [&] {
        for (const Event& event : recorder.Events()) {
            if (event.arrived && event.device.path == card) return event.device;
        }
        return DeviceInfo{};
    }();
    EXPECT_EQ(0u, arrived.id.find("grabix-card@0:")) << arrived.id;
    EXPECT_EQ("card", arrived.name);
    EXPECT_EQ(DeviceKind::AVCHD, arrived.kind);

    Unmount(plain);
    Unmount(card);
    ASSERT_TRUE(recorder.WaitForRemoval(card));
    for (const Event& event : recorder.Events()) EXPECT_NE(plain, event.device.path);
    EXPECT_TRUE(listener->WaitForCalls("AVCHD", 2));
}

struct ImageKind {
    const char* type;
    const char* format;  // the mkfs command, the image path follows
    const char* uuid;
};

void PrintTo(const ImageKind& kind, std::ostream* out) { *out << kind.type; }

class LoopImageTest : public RealMountTest, public ::testing::WithParamInterface<ImageKind> {};

TEST_P(LoopImageTest, AnnouncesACardImageByItsUuidAndLabel) {
    const ImageKind kind = GetParam();
    const std::string tool = std::string(kind.format).substr(0, std::string(kind.format).find(' '));
    if (std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << tool << " is not installed";
    }
    const std::string image = dir / "card.img";
    {
        std::ofstream file(image, std::ios::binary);
        file.seekp(16 * 1024 * 1024 - 1);
        file.put('\0');
    }
    ASSERT_EQ(0, std::system((std::string(kind.format) + " " + image + " >/dev/null 2>&1").c_str()));
    std::string why;
    const std::string device = AttachLoop(image, why);
    if (device.empty()) GTEST_SKIP() << "no loop device: " << why;

    // Write the structure as a camcorder would, before the monitor starts.
    const std::string staging = dir / "staging";
    const int error = Mount(device, staging, kind.type);
    if (error == ENODEV) GTEST_SKIP() << "the kernel has no " << kind.type << " file system";
    ASSERT_EQ(0, error) << std::strerror(error);
    MakeDirectories(staging + "/PRIVATE/AVCHD/BDMV");
    Unmount(staging);

    // The links udev would make.
    MakeSymlink(device, dir / ("disk/by-uuid/" + std::string(kind.uuid)));
    MakeSymlink(device, dir / "disk/by-label/CAMCARD");
    ScopedEnv disks("GRABIX_DISK_ROOT", dir / "disk");
    EventRecorder recorder;
    MonitorPtr monitor = LoadedPlugin("GrabixCamcorder").avchdCreators.at("AVCHD")(nullptr);
    ScopedSubscription subscription(*monitor, recorder);

    const std::string card = dir / "media/CAMCARD";
    ASSERT_EQ(0, Mount(device, card, kind.type));
    ASSERT_TRUE(recorder.WaitForArrival(card));
    EXPECT_EQ(kind.uuid, recorder.Events().back().device.id);
    EXPECT_EQ("CAMCARD", recorder.Events().back().device.name);
    Unmount(card);
    ASSERT_TRUE(recorder.WaitForRemoval(card));
    EXPECT_EQ(2u, recorder.Events().size());
}

INSTANTIATE_TEST_SUITE_P(Images, LoopImageTest,
                         ::testing::Values(ImageKind{"vfat", "mkfs.vfat -i 1234ABCD -n CAMCARD", "1234-ABCD"},
                                           ImageKind{"ext4",
                                                     "mkfs.ext4 -q -F -U 0b6f3c2e-8d41-4c55-9e0a-7a1d2c3b4e5f -L CAMCARD",
                                                     "0b6f3c2e-8d41-4c55-9e0a-7a1d2c3b4e5f"}),
                         [](const ::testing::TestParamInfo<ImageKind>& info) { return std::string(info.param.type); });

}  // namespace
}  // namespace PluginTests

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Mount in a private mount namespace where that is allowed, so that no
    // test mount is ever seen outside this process; elsewhere the tests
    // unmount what they mounted in their teardown.
    if (::unshare(CLONE_NEWNS) == 0) ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    return RUN_ALL_TESTS();
}
