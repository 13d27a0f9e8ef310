// The GrabixCamcorder plug-in's "AVCHD" monitor: volumes from fake mount
// tables, and real tmpfs and loop-device file systems mounted and unmounted
// while it runs (as root; skipped with a reason where mounting is refused).
#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <glog/logging.h>
#include <gtest/gtest.h>

#include "PluginTestSupport.h"
#include "support/LogCapture.h"

namespace PluginTests {
namespace {

using Vornet::Grabix::CaptureException;
using Vornet::Grabix::DeviceKind;
using Vornet::Grabix::Testing::LogCapture;
using MonitorPtr = boost::intrusive_ptr<IDeviceMonitor>;

// One mountinfo line; `mountPoint` is escaped as the kernel does it.
std::string MountLine(int id, const std::string& devices, const std::string& mountPoint, const std::string& type,
                      const std::string& source) {
    std::string escaped;
    for (char c : mountPoint) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    std::ostringstream line;
    line << id << " 1 " << devices << " / " << escaped << " rw,relatime shared:" << id << " - " << type << " " << source
         << " rw\n";
    return line.str();
}

rusage ProcessUsage() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage;
}

// What a storm of mount changes costs the monitor: the CPU time this process
// spent from construction to the storm's end, less what the thread that made
// the storm spent itself, against the wall time.
struct StormCost {
    // The storm ended at `end`; `writer` is its thread's RUSAGE_THREAD taken
    // at its end. Records the share as the test property monitor_cpu_share.
    void Measure(const rusage& writer, std::chrono::steady_clock::time_point end) {
        const rusage after = ProcessUsage();
        const auto micros = [](const timeval& time) { return time.tv_sec * 1000000.0 + time.tv_usec; };
        spentUs = micros(after.ru_utime) + micros(after.ru_stime) - micros(before.ru_utime) - micros(before.ru_stime) -
                  micros(writer.ru_utime) - micros(writer.ru_stime);
        elapsedUs = std::chrono::duration<double, std::micro>(end - started).count();
        ::testing::Test::RecordProperty("monitor_cpu_share", std::to_string(Share()));
    }
    double Share() const { return spentUs / elapsedUs; }

    // The process's usage, then the clock, when the measure began.
    const rusage before = ProcessUsage();
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    double spentUs = 0, elapsedUs = 0;
};

// Polls `listed` until a second after `end`; true once it holds.
bool ListedWithinASecondOf(std::chrono::steady_clock::time_point end, const std::function<bool()>& listed) {
    while (!listed()) {
        if (std::chrono::steady_clock::now() - end >= std::chrono::seconds(1)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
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
        {"escaped mount point",
         MountLine(30, "8:17", spaced, "exfat", "/dev/sdb1"),
         {{"/dev/sdb1", "my card", spaced}}},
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
        // Network file systems are never looked into: their stat may hang.
        {"nfs", MountLine(30, "0:61", card, "nfs4", "server:/export"), {}},
        {"cifs", MountLine(30, "0:62", card, "cifs", "//server/share"), {}},
        {"sshfs", MountLine(30, "0:63", card, "fuse.sshfs", "user@host:/home/user"), {}},
        {"rclone", MountLine(30, "0:64", card, "fuse.rclone", "remote:bucket"), {}},
        {"a FUSE file system with a remote source", MountLine(30, "0:65", card, "fuse.other", "host:/x"), {}},
        {"a FUSE file system with a local source",
         MountLine(30, "0:66", card, "fuse.mergerfs", "/mnt/a:/mnt/b"),
         {{"/mnt/a:/mnt/b@0:66", "CARD", card}}},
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
            EXPECT_EQ(1u, devices[i].properties.count("file-system"));
            EXPECT_EQ(1u, devices[i].properties.count("capacity-bytes"));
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
        for (const int loop : loops) {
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
            const int loop = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (loop < 0) {
                why = path + ": " + std::strerror(errno);
                break;
            }
            if (::ioctl(loop, LOOP_SET_FD, file) == 0) {
                loop_info64 info{};
                info.lo_flags = LO_FLAGS_AUTOCLEAR;
                ::ioctl(loop, LOOP_SET_STATUS64, &info);
                device = path;
                loops.push_back(loop);
            } else {
                why = path + ": " + std::strerror(errno);
                ::close(loop);
            }
        }
        ::close(file);
        ::close(control);
        return device;
    }

    TempDir dir;
    std::vector<std::string> mounted;
    std::vector<int> loops;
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
    EXPECT_EQ("tmpfs", arrived.properties.at("file-system"));
    EXPECT_EQ("1048576", arrived.properties.at("capacity-bytes"));
    ASSERT_EQ(1u, arrived.properties.count("free-bytes"));
    EXPECT_LE(std::stoull(arrived.properties.at("free-bytes")), 1048576u);
    EXPECT_EQ(0u, arrived.properties.count("label"));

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
    const DeviceInfo arrived = recorder.Events().back().device;
    EXPECT_EQ(kind.uuid, arrived.id);
    EXPECT_EQ("CAMCARD", arrived.name);
    EXPECT_EQ(kind.type, arrived.properties.at("file-system"));
    EXPECT_EQ("CAMCARD", arrived.properties.at("label"));
    EXPECT_EQ(kind.uuid, arrived.properties.at("uuid"));
    EXPECT_LT(15u * 1024 * 1024 / 2, std::stoull(arrived.properties.at("capacity-bytes")));
    Unmount(card);
    ASSERT_TRUE(recorder.WaitForRemoval(card));
    EXPECT_EQ(2u, recorder.Events().size());
}

INSTANTIATE_TEST_SUITE_P(
    Images, LoopImageTest,
    ::testing::Values(ImageKind{"vfat", "mkfs.vfat -i 1234ABCD -n CAMCARD", "1234-ABCD"},
                      ImageKind{"ext4", "mkfs.ext4 -q -F -U 0b6f3c2e-8d41-4c55-9e0a-7a1d2c3b4e5f -L CAMCARD",
                                "0b6f3c2e-8d41-4c55-9e0a-7a1d2c3b4e5f"}),
    [](const ::testing::TestParamInfo<ImageKind>& info) { return std::string(info.param.type); });

// Two cards formatted alike (one label, no UUID links, as in a container
// without udev) share an id: both are listed under their devices.
TEST_F(RealMountTest, VolumesThatShareALabelAreBothListedUnderTheirDevices) {
    if (std::system("command -v mkfs.ext4 >/dev/null 2>&1") != 0) GTEST_SKIP() << "mkfs.ext4 is not installed";
    std::vector<std::string> devices;
    for (const char* name : {"first", "second"}) {
        const std::string image = dir / (std::string(name) + ".img");
        {
            std::ofstream file(image, std::ios::binary);
            file.seekp(8 * 1024 * 1024 - 1);
            file.put('\0');
        }
        ASSERT_EQ(0, std::system(("mkfs.ext4 -q -F -L CAMCARD " + image + " >/dev/null 2>&1").c_str()));
        std::string why;
        const std::string device = AttachLoop(image, why);
        if (device.empty()) GTEST_SKIP() << "no loop device: " << why;
        const std::string point = dir / ("media/" + std::string(name));
        ASSERT_EQ(0, Mount(device, point, "ext4"));
        MakeDirectories(point + "/PRIVATE/AVCHD/BDMV");
        devices.push_back(device);
    }
    MakeDirectories(dir / "disk");
    ScopedEnv disks("GRABIX_DISK_ROOT", dir / "disk");
    const LogCapture warnings(LogCapture::Counting(google::GLOG_INFO, "share the id CAMCARD"));
    MonitorPtr monitor = LoadedPlugin("GrabixCamcorder").avchdCreators.at("AVCHD")(nullptr);
    std::vector<DeviceInfo> listed;
    for (const DeviceInfo& device : monitor->GetDeviceList(true)) {
        if (device.properties.count("label") && device.properties.at("label") == "CAMCARD") listed.push_back(device);
    }
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ(devices[0], listed[0].id);
    EXPECT_EQ(devices[1], listed[1].id);
    EXPECT_EQ("CAMCARD", listed[0].name);
    monitor->GetDeviceList(true);
    EXPECT_EQ(1, warnings.Count()) << "one line while the volumes share the id";
}

// A FUSE mount whose server never answers: every stat into it waits. Neither
// a caller of GetDeviceList nor the monitor's thread may be held up by it.
TEST_F(RealMountTest, AMountThatNeverAnswersHoldsUpNothing) {
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) GTEST_SKIP() << "no /dev/fuse: " << std::strerror(errno);
    const std::string stuck = dir / "stuck";
    const std::string options = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
    const int error = Mount("grabix-stuck", stuck, "fuse", MS_NOSUID | MS_NODEV, options.c_str());
    if (error != 0) {
        ::close(fuse);
        GTEST_SKIP() << "cannot mount a FUSE file system: " << std::strerror(error);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }  // aborts the connection: stuck looks end
    } closer{fuse};
    const std::string staging = dir / "staging";
    ASSERT_EQ(0, Mount("grabix-card", staging, "tmpfs", 0, "size=1m"));
    MakeDirectories(staging + "/AVCHD/BDMV");

    EventRecorder recorder;
    MonitorPtr monitor;
    const auto start = std::chrono::steady_clock::now();
    monitor = LoadedPlugin("GrabixCamcorder").avchdCreators.at("AVCHD")(nullptr);
    ScopedSubscription subscription(*monitor, recorder);
    const std::vector<std::string> listed = PathsOf(monitor->GetDeviceList(true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), staging));
    EXPECT_EQ(listed.end(), std::find(listed.begin(), listed.end(), stuck));

    // The monitor's thread goes on following the table.
    const std::string card = dir / "card";
    ASSERT_EQ(0, Mount(staging, card, nullptr, MS_BIND));
    Unmount(staging);
    ASSERT_TRUE(recorder.WaitForArrival(card));
    const auto again = std::chrono::steady_clock::now();
    monitor->GetDeviceList(true);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(500))
        << "a mount already found stuck is not waited for again";
}

// The same storm in the kernel's own table: 2000 unrelated tmpfs mounts and a
// card (a bind mount of a folder that holds the structure) mounted and
// unmounted as fast as the kernel allows, about a thousand times a second.
TEST_F(RealMountTest, AStormOfRealMountsCostsLittleAndLeavesTheListRight) {
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(0, Mount("grabix-unrelated", dir / ("unrelated/" + std::to_string(i)), "tmpfs", 0, "size=16k"));
    }
    const std::string folder = dir / "folder";
    MakeDirectories(folder + "/PRIVATE/AVCHD/BDMV");
    const std::string card = dir / "card";
    MakeDirectories(card);

    EventRecorder recorder;
    MonitorPtr monitor = LoadedPlugin("GrabixCamcorder").avchdCreators.at("AVCHD")(nullptr);
    ScopedSubscription subscription(*monitor, recorder);
    const auto listed = [&] {
        const std::vector<std::string> paths = PathsOf(monitor->GetDeviceList(false));
        return std::find(paths.begin(), paths.end(), card) != paths.end();
    };
    ASSERT_FALSE(listed());

    rusage writer{};
    int changes = 0;
    StormCost cost;
    std::thread storm([&] {
        while (std::chrono::steady_clock::now() - cost.started < std::chrono::seconds(2)) {
            if (::mount(folder.c_str(), card.c_str(), nullptr, MS_BIND, nullptr) != 0) break;
            if (::umount2(card.c_str(), MNT_DETACH) != 0) break;
            changes += 2;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        // Ends with the card mounted.
        if (::mount(folder.c_str(), card.c_str(), nullptr, MS_BIND, nullptr) == 0) mounted.push_back(card);
        ::getrusage(RUSAGE_THREAD, &writer);
    });
    storm.join();
    const auto end = std::chrono::steady_clock::now();
    ASSERT_GT(changes, 1000) << "the storm was too slow to be one";
    EXPECT_TRUE(ListedWithinASecondOf(end, listed)) << "the card is not listed a second after the storm";
    cost.Measure(writer, end);
    // A guard against the storm being read change by change, not a figure
    // (docs/PERFORMANCE.md has those): such a monitor takes nearly a whole CPU
    // here, this one about a tenth, and up to a third on a loaded machine.
    // Instrumented code costs several times as much, so a sanitizer build
    // checks the list only.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(cost.Share(), 0.5) << "the monitor used " << cost.spentUs / 1000 << " ms of CPU in "
                                 << cost.elapsedUs / 1000 << " ms of a storm of " << changes << " changes";
#endif
}

// A storm of changes: 2000 unrelated mounts, and one that comes and goes
// about 500 times a second (a rewritten table file, as a sandbox keeps one).
// The monitor reads the table about once per settle time, and its list is
// right shortly after the storm ends.
TEST_F(CamcorderMonitorTest, AMountStormCostsLittleAndLeavesTheListRight) {
    const std::string card = dir / "media/card";
    MakeDirectories(card + "/PRIVATE/AVCHD/BDMV");
    std::string unrelated;
    for (int i = 0; i < 2000; ++i) {
        unrelated += MountLine(100 + i, "8:" + std::to_string(i % 250), dir / ("unrelated/" + std::to_string(i)),
                               i % 2 ? "ext4" : "xfs", "/dev/sdx");
    }
    WriteFile(mountInfo, unrelated);
    MonitorPtr monitor = Create();
    EventRecorder recorder;
    ScopedSubscription subscription(*monitor, recorder);

    rusage writer{};
    StormCost cost;
    std::thread storm([&] {
        for (int change = 0; change < 1000; ++change) {
            const int id = 5000 + change;
            ReplaceFile(mountInfo,
                        unrelated + (change % 2 == 0 ? MountLine(id, "8:17", card, "vfat", "/dev/sdb1") : ""));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Ends with the card mounted.
        ReplaceFile(mountInfo, unrelated + MountLine(7000, "8:17", card, "vfat", "/dev/sdb1"));
        ::getrusage(RUSAGE_THREAD, &writer);
    });
    storm.join();
    const auto end = std::chrono::steady_clock::now();
    EXPECT_TRUE(ListedWithinASecondOf(end, [&] {
        return PathsOf(monitor->GetDeviceList(false)) == std::vector<std::string>{card};
    })) << "the card is not listed a second after the storm";
    cost.Measure(writer, end);
    // A guard, not a figure: reading every change at once and looking into
    // every mount again costs about half a CPU here; this monitor about 5 %,
    // and more on a loaded machine. A sanitizer build checks the list only.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(cost.Share(), 0.4) << "the monitor used " << cost.spentUs / 1000 << " ms of CPU in "
                                 << cost.elapsedUs / 1000 << " ms of storm";
#endif
}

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
