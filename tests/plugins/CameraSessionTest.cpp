// The GrabixCamera plug-in's "V4L2" camera session over emulated UVC cameras
// (tests/v4l2emu, preloaded by ctest) found by the camera monitor in a fake
// sysfs tree: formats, negotiation, frames, limits, faults, and that every end
// leaves no descriptor or mapping behind. One more case streams from the
// machine's real /dev/video* devices, where it has any.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "CaptureFactory/CaptureFactory.h"
#include "FakeV4l2Tree.h"
#include "PluginTestSupport.h"
#include "interfaces/CaptureSource.h"
#include "interfaces/ICameraSession.h"

namespace PluginTests {
namespace {

using namespace Vornet::Grabix;
using CameraSessionPtr = boost::intrusive_ptr<ICameraSession>;

// Drives whole capture sessions from a camera's DeviceInfo to the end of the stream. The fixture
// adds an emulated camera to the fake tree and to the emulator's configuration, looks it up
// through the monitor and has the factory make a session for it. A SessionRecorder collects what
// the session's thread reports, and the test reads it after the session has ended or while it
// runs, under the recorder's mutex. Resources snapshots taken before and after a run show whether
// the session gave back what it opened. Options such as "frames" let a session end by itself.
std::int64_t NowUs() {
    timespec now;
    // The tests compare frame timestamps with this clock, so both have to be CLOCK_MONOTONIC;
    // wall-clock time would be of another magnitude and could jump.
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened before the multiplication: in 32 bits, 1000000 times anything above
    // 2147 s would overflow.
    return std::int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

VideoFormat Format(const char* fourcc, std::uint32_t width, std::uint32_t height, std::uint32_t numerator,
                   std::uint32_t denominator) {
    return {FourccFromText(fourcc), width, height, numerator, denominator};
}

// Gives for example "MJPG 640x480 1/30". Comparing formats as text makes a failed check print
// readable values.
std::string Text(const VideoFormat& format) {
    return FourccToText(format.fourcc) + " " + std::to_string(format.width) + "x" + std::to_string(format.height) +
           " " + std::to_string(format.intervalNumerator) + "/" + std::to_string(format.intervalDenominator);
}

std::vector<std::string> Texts(const std::vector<VideoFormat>& formats) {
    std::vector<std::string> texts;
    for (const VideoFormat& format : formats) texts.push_back(Text(format));
    return texts;
}

// Open descriptors and mappings of emulated buffers: what a session must give back.
struct Resources {
    std::size_t descriptors = 0;
    std::size_t bufferMappings = 0;

    static Resources Now() {
        Resources resources;
        // The directory being read has an open descriptor of its own, which is counted too. It is
        // there in every snapshot, so it cancels out when two are compared, but the bare number is
        // one too high.
        if (DIR* directory = ::opendir("/proc/self/fd")) {
            while (const dirent* entry = ::readdir(directory)) {
                // Skips "." and ".."; the other names in this directory are descriptor numbers.
                if (entry->d_name[0] != '.') ++resources.descriptors;
            }
            ::closedir(directory);
        }
        std::ifstream maps("/proc/self/maps");
        // The maps file has one line per mapping, with the name of the mapped file at its end, so
        // counting the matching lines counts the emulator's buffers that are still mapped.
        for (std::string line; std::getline(maps, line);) {
            if (line.find("v4l2emu-buffers") != std::string::npos) ++resources.bufferMappings;
        }
        return resources;
    }
    bool operator==(const Resources& other) const {
        return descriptors == other.descriptors && bufferMappings == other.bufferMappings;
    }
};

// EXPECT_EQ prints through this operator, so a leak shows up as two counts to compare.
std::ostream& operator<<(std::ostream& out, const Resources& resources) {
    return out << resources.descriptors << " descriptors, " << resources.bufferMappings << " buffer mappings";
}

// One frame as an observer saw it.
struct SeenFrame {
    VideoFormat format;
    std::size_t size = 0;
    std::uint32_t bytesPerLine = 0;
    std::uint64_t sequence = 0;
    std::int64_t timestampUs = 0;
    std::int64_t receivedUs = 0;
    std::string head, tail;  // the first 40 and the last 2 bytes
    std::thread::id thread;
};

// Records frames, progress and ends; thread-safe.
class SessionRecorder final : public ICaptureSessionObserver {
public:
    ~SessionRecorder() override = default;

    // Called on the session's thread. The record is filled in before the mutex is taken, so
    // receivedUs does not include any wait for a test that is reading, and the lock is held just
    // for the push_back.
    void OnFrame(ICaptureSession&, const VideoFrame& frame) override {
        SeenFrame seen;
        seen.format = frame.format;
        seen.size = frame.size;
        seen.bytesPerLine = frame.bytesPerLine;
        seen.sequence = frame.sequence;
        seen.timestampUs = frame.timestampUs;
        seen.receivedUs = NowUs();
        const char* data = reinterpret_cast<const char*>(frame.data);
        // 40 bytes are what the JPEG check needs: 6 bytes before the comment's text and 34 of
        // text. A shorter frame is copied as far as it goes.
        seen.head.assign(data, std::min<std::size_t>(40, frame.size));
        // A frame under two bytes leaves the tail empty, as the subtraction would otherwise wrap
        // around.
        if (frame.size >= 2) seen.tail.assign(data + frame.size - 2, 2);
        seen.thread = std::this_thread::get_id();
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(seen);
    }
    void OnSessionProgress(ICaptureSession&, const SessionProgress& progress) override {
        std::lock_guard<std::mutex> lock(mutex);
        lastProgress = progress;
    }
    void OnSessionEnded(ICaptureSession&, SessionState state, const std::string& description) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Ends are collected in a list, not overwritten, so that a test can check that a run
        // reported its end exactly once.
        ends.emplace_back(state, description);
        changed.notify_all();
    }

    // Returns a copy made under the lock, so the caller can walk through it while the session goes
    // on adding frames. Ends and LastProgress work the same way.
    std::vector<SeenFrame> Frames() const {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
    std::vector<std::pair<SessionState, std::string>> Ends() const {
        std::lock_guard<std::mutex> lock(mutex);
        return ends;
    }
    SessionProgress LastProgress() const {
        std::lock_guard<std::mutex> lock(mutex);
        return lastProgress;
    }
    // Polls every 5 ms until the deadline. It must not hold the mutex itself: Frames() locks it,
    // and a std::mutex locked twice by one thread is undefined behaviour. The count covers all
    // runs recorded so far, not just the current one.
    bool WaitForFrames(std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Frames().size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    // Mutable because the const readers have to lock it as well.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<SeenFrame> frames;
    std::vector<std::pair<SessionState, std::string>> ends;
    SessionProgress lastProgress;
};

// A fake sysfs tree with emulated cameras, the monitor that finds them, and
// the factory that makes their sessions.
class CameraSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Looks for a symbol of the emulator among the libraries loaded in this process. Without
        // it the cameras' nodes would not behave as V4L2 devices. A preload that was asked for but
        // did not load is a failure, while no preload at all skips the test; in both cases the
        // test body does not run and the factory stays null.
        if (!dlsym(RTLD_DEFAULT, "grabix_v4l2emu_version")) {
            const char* preload = std::getenv("LD_PRELOAD");
            if (preload && std::strstr(preload, "grabix_v4l2emu"))
                FAIL() << "LD_PRELOAD names the emulator, but it is not loaded";
            GTEST_SKIP() << "the V4L2 emulator is not preloaded: run through ctest, which sets LD_PRELOAD";
        }
        factory = CaptureFactory::Create();
    }

    // Adds a USB camera video<number> whose emulation takes `options`
    // (see tests/v4l2emu/Config.cpp) and returns its node path.
    std::string AddCamera(int number, const std::string& options = "") {
        const std::string node = "video" + std::to_string(number);
        // The port and the serial number come from `number`, so cameras of one test never share an
        // id: number 0 gets port 1-2 and serial SN0, number 1 gets port 1-3 and SN1.
        const std::string port = std::string("pci0000:00/0000:00:14.0/usb1/1-") + std::to_string(number + 2);
        tree.AddUsbDevice(port, "SN" + std::to_string(number));
        // The entry's parent is the USB interface below the port. For port .../usb1/1-2 the last
        // part is repeated, giving .../usb1/1-2/1-2:1.0.
        tree.Add({node, port + "/" + port.substr(port.rfind('/') + 1) + ":1.0", "Cam " + std::to_string(number)});
        // The text grows by one line per camera and the file is replaced as a whole, so cameras
        // added earlier keep their settings.
        config += "device " + tree.Dev() + "/" + node + " " + options + "\n";
        ReplaceFile(configDir / "emu.conf", config);
        return tree.Dev() + "/" + node;
    }

    // The monitor's DeviceInfo of `path`.
    DeviceInfo Camera(const std::string& path) {
        ScopedEnv sys("GRABIX_V4L2_SYSFS_ROOT", tree.Sys());
        ScopedEnv dev("GRABIX_V4L2_DEV_ROOT", tree.Dev());
        // A new monitor for each lookup, made while the two overrides above are in force, so that
        // it looks at the fake tree and sees the cameras added up to now.
        auto monitor = factory->CreateCameraMonitor("V4L2");
        for (const DeviceInfo& device : monitor->GetDeviceList(true)) {
            if (device.path == path) return device;
        }
        // The lookup does not stop the test: it records the failure and hands back an empty
        // DeviceInfo, so later errors may be consequences of this one.
        ADD_FAILURE() << "the camera monitor does not list " << path;
        return {};
    }

    // Makes a session but does not start it. Bad options and formats are not reported here; they
    // come out of Start, which the test of failing starts relies on.
    CameraSessionPtr Open(const std::string& path, VideoFormat format = {},
                          std::map<std::string, std::string> options = {}, const std::string& implementation = "V4L2") {
        CaptureSessionInitializer initializer;
        initializer.sources = std::make_shared<CaptureSourceList>(CaptureSourceList{MakeCaptureSource(Camera(path))});
        initializer.format = format;
        initializer.options = std::move(options);
        // The cast gives null for a session of another kind. That is recorded as a failure and the
        // null is still returned, so a test should check the pointer before using it.
        auto session =
            boost::dynamic_pointer_cast<ICameraSession>(factory->CreateCaptureSession(initializer, implementation));
        EXPECT_TRUE(session) << "the session is no ICameraSession";
        return session;
    }

    // The order of these members matters: configEnv is initialized from configDir, and destruction
    // runs backwards, so the factory goes first and the directory last.
    TempDir configDir;
    ScopedEnv configEnv{"GRABIX_V4L2EMU_CONFIG", configDir / "emu.conf"};
    std::string config;
    FakeV4l2Tree tree;
    boost::intrusive_ptr<ICaptureFactory> factory;
};

// Runs `session` until it ends by itself; returns the recorder's view.
void RunToEnd(ICameraSession& session, SessionRecorder& recorder) {
    // The recorder is subscribed before Start so that it sees frame 0. UnsubscribeAndWait comes
    // before the caller reads or destroys the recorder, so that no callback is still at work in
    // it. The ASSERT leaves this function, not the calling test.
    session.Subscribe(&recorder);
    session.Start();
    ASSERT_TRUE(session.Wait(10000)) << "the session did not end";
    session.UnsubscribeAndWait(&recorder);
}

TEST_F(CameraSessionTest, ListsEveryFormatSizeAndIntervalOfEachEnumerationKind) {
    const std::string discrete = AddCamera(0);
    const std::string stepwise = AddCamera(1, "sizes=stepwise formats=MJPG:640x480@30");
    const std::string continuous = AddCamera(2, "sizes=continuous formats=YUYV:640x480@30");

    // The order counts as well as the content: by pixel format, then size, then interval from
    // fastest to slowest.
    const std::vector<VideoFormat> expectedDiscrete = {
        Format("MJPG", 1280, 720, 1, 30), Format("MJPG", 1280, 720, 1, 15), Format("MJPG", 640, 480, 1, 30),
        Format("MJPG", 640, 480, 1, 15),  Format("MJPG", 640, 480, 1, 5),   Format("MJPG", 320, 240, 1, 30),
        Format("YUYV", 640, 480, 1, 30),  Format("YUYV", 640, 480, 1, 15),  Format("YUYV", 320, 240, 1, 30)};
    EXPECT_EQ(Texts(expectedDiscrete), Texts(Open(discrete)->GetFormats()));

    // Stepwise sizes 160x120..1280x720 in 16x8 steps, continuous intervals 1/60..1 s:
    // the common sizes on a step and the common rates inside, with both ends.
    struct RangeCase {
        const char* name;
        std::string path;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> intervals;
    };
    // A common size is listed when it lies on a step counted from 160x120. 848x480 is 43 and 45
    // steps away and stays, whereas 424x240 would need 16.5 steps in width and 320x180 7.5 in
    // height, so these two appear in the continuous list but not in the stepwise one.
    const RangeCase ranges[] = {
        {"stepwise sizes, continuous intervals",
         stepwise,
         {{160, 120},
          {176, 144},
          {320, 240},
          {352, 288},
          {640, 360},
          {640, 480},
          {800, 448},
          {800, 600},
          {848, 480},
          {1024, 576},
          {1280, 720}},
         {{1, 60}, {1, 50}, {1, 30}, {1, 25}, {1, 24}, {1, 20}, {1, 15}, {1, 10}, {1, 5}, {1, 2}, {1, 1}}},
        {"continuous sizes, stepwise intervals",
         continuous,
         {{160, 120},
          {176, 144},
          {320, 180},
          {320, 240},
          {352, 288},
          {424, 240},
          {640, 360},
          {640, 480},
          {800, 448},
          {800, 600},
          {848, 480},
          {960, 540},
          {1024, 576},
          {1280, 720}},
         {{1, 30}, {1, 15}, {1, 10}, {1, 5}}},
    };
    for (const RangeCase& c : ranges) {
        SCOPED_TRACE(c.name);
        std::vector<VideoFormat> expected;
        const std::uint32_t fourcc = c.path == stepwise ? FourccFromText("MJPG") : FourccFromText("YUYV");
        // Sizes form the outer loop and intervals the inner one, matching the order GetFormats is
        // expected to use. The first range yields 11 x 11 = 121 formats, the second 14 x 4 = 56.
        for (const auto& size : c.sizes) {
            for (const auto& interval : c.intervals) {
                expected.push_back({fourcc, size.first, size.second, interval.first, interval.second});
            }
        }
        EXPECT_EQ(Texts(expected), Texts(Open(c.path)->GetFormats()));
    }
}

// From the monitor's DeviceInfo to frames: the format asked for, negotiated
// to the nearest one offered, is the one GetFormat reports before and while
// running and the one every frame carries; sizes, sequence numbers and
// timestamps are the driver's.
TEST_F(CameraSessionTest, NegotiatesTheFormatAndDeliversItsFrames) {
    struct Case {
        const char* name;
        std::string emulation;
        VideoFormat wanted;
        VideoFormat expected;
        std::string implementation = "V4L2";
    };
    // For 700x500 at 1/12 s the nearest size is 640x480; of its intervals 1/15 is 0.017 s away,
    // 1/30 is 0.050 and 1/5 is 0.117. With stepwise sizes, 650 is 30.6 steps of 16 above 160 and
    // becomes 656, and 490 is 46.25 steps of 8 above 120 and becomes 488.
    const Case cases[] = {
        {"exact MJPG", "", Format("MJPG", 640, 480, 1, 30), Format("MJPG", 640, 480, 1, 30)},
        {"all zero: the device's current format, through DEFAULT", "", VideoFormat(), Format("MJPG", 1280, 720, 1, 30),
         Vornet::Proc::ImplNames::DEFAULT},
        {"nearest size and interval", "", Format("MJPG", 700, 500, 1, 12), Format("MJPG", 640, 480, 1, 15)},
        {"YUYV at the current size: nearest YUYV size", "", Format("YUYV", 0, 0, 0, 0),
         Format("YUYV", 640, 480, 1, 30)},
        {"raw frames", "", Format("YUYV", 320, 240, 1, 30), Format("YUYV", 320, 240, 1, 30)},
        {"stepwise sizes round to a step, continuous intervals as asked", "sizes=stepwise",
         Format("MJPG", 650, 490, 1, 24), Format("MJPG", 656, 488, 1, 24)},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A camera of its own for each case, so that a format set in one run is not the current
        // format of the next.
        const std::string path = AddCamera(number++, c.emulation);
        CameraSessionPtr session = Open(path, c.wanted, {{"frames", "6"}}, c.implementation);
        ASSERT_TRUE(session);
        // Checked before Start: the negotiated format has to be known while the session is still
        // idle.
        EXPECT_EQ(Text(c.expected), Text(session->GetFormat()));
        EXPECT_EQ(SessionState::Idle, session->GetState());

        SessionRecorder recorder;
        // The two times enclose the run, so that the timestamps and receive times of its frames
        // can be checked against both ends.
        const std::int64_t started = NowUs();
        RunToEnd(*session, recorder);
        const std::int64_t ended = NowUs();
        ASSERT_EQ(1u, recorder.Ends().size());
        EXPECT_EQ(SessionState::Completed, recorder.Ends()[0].first) << recorder.Ends()[0].second;
        EXPECT_NE(std::string::npos, recorder.Ends()[0].second.find("6 frames")) << recorder.Ends()[0].second;
        EXPECT_EQ(6u, session->GetProgress().itemsDone);

        const std::vector<SeenFrame> frames = recorder.Frames();
        // The checks below index the frames and use front() and back(), so a wrong count has to
        // stop the test here.
        ASSERT_EQ(6u, frames.size());
        const bool mjpg = c.expected.fourcc == FourccFromText("MJPG");
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            const SeenFrame& frame = frames[i];
            EXPECT_EQ(Text(c.expected), Text(frame.format));
            // The emulated driver counts from 0, and as nothing is dropped here the sequence
            // number equals the index.
            EXPECT_EQ(i, frame.sequence);
            EXPECT_NE(std::this_thread::get_id(), frame.thread);
            EXPECT_GE(frame.timestampUs, started);
            // A frame is stamped before it is handed over. This comparison makes sense only
            // because both values are from the same clock.
            EXPECT_LE(frame.timestampUs, frame.receivedUs);
            EXPECT_LE(frame.receivedUs, ended);
            if (i > 0) {
                EXPECT_GT(frame.timestampUs, frames[i - 1].timestampUs);
            }
            if (mjpg) {
                // A JPEG whose comment carries the emulated sequence number.
                EXPECT_EQ("\xFF\xD8", frame.head.substr(0, 2));
                // FF D9 is the JPEG end marker; finding it in the last two bytes shows that the
                // reported size neither cuts the image short nor includes unused buffer space.
                EXPECT_EQ("\xFF\xD9", frame.tail);
                char comment[40];
                std::snprintf(comment, sizeof comment, "grabix-v4l2emu sequence %010u", unsigned(i));
                // The text starts at byte 6, after the two-byte start marker, the two-byte comment
                // marker and the two-byte length. It is 34 characters long: 24 up to and including
                // the second space, and 10 digits.
                EXPECT_EQ(comment, frame.head.substr(6, 34));
                // A compressed image has no fixed line length, so 0 is reported for it.
                EXPECT_EQ(0u, frame.bytesPerLine);
            } else {
                // YUYV takes two bytes a pixel: 320x240 gives 153600 bytes in lines of 640.
                EXPECT_EQ(std::size_t(c.expected.width) * c.expected.height * 2, frame.size);
                EXPECT_EQ(c.expected.width * 2, frame.bytesPerLine);
            }
        }
        // The frames come at the negotiated interval (loosely: a loaded machine is slower, never faster).
        const double intervalUs = 1e6 * c.expected.intervalNumerator / c.expected.intervalDenominator;
        // Six frames span five intervals. At 30 fps that is 166667 microseconds, of which 80
        // percent, 133333, must have passed. There is no upper bound.
        EXPECT_GE(double(frames.back().timestampUs - frames.front().timestampUs), 5 * intervalUs * 0.8);
    }
}

TEST_F(CameraSessionTest, EveryEndGivesBackTheDeviceItsBuffersAndDescriptors) {
    struct Case {
        const char* name;
        std::string emulation;
        std::map<std::string, std::string> options;
        SessionState state;
        std::string description;  // a part of the end's description
        std::size_t minFrames, maxFrames;
    };
    // With drop-every=4 the sequence numbers 3, 7 and 11 are lost, so the 12 frames delivered end
    // with number 14 and 3 count as dropped: the frame limit counts delivered frames. The time
    // limit of 0.3 s allows about 9 frames at 30 fps, and 3 to 12 leaves room for a slow machine.
    const Case cases[] = {
        {"a frame limit", "", {{"frames", "4"}}, SessionState::Completed, "4 frames", 4, 4},
        {"a time limit", "", {{"seconds", "0.3"}}, SessionState::Completed, "completed", 3, 12},
        {"unplugged mid-stream", "unplug-after=5", {}, SessionState::Failed, "the device went away", 5, 5},
        {"the device stops delivering",
         "stall-after=3",
         {{"stall-seconds", "0.4"}},
         SessionState::Failed,
         "no frame came for 0.4 s",
         3,
         3},
        {"dropped frames are counted",
         "drop-every=4",
         {{"frames", "12"}},
         SessionState::Completed,
         "3 dropped",
         12,
         12},
        {"a single buffer", "", {{"frames", "3"}, {"buffers", "1"}}, SessionState::Completed, "3 frames", 3, 3},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = AddCamera(number++, c.emulation);
        CameraSessionPtr session = Open(path, Format("MJPG", 320, 240, 1, 30), c.options);
        ASSERT_TRUE(session);
        // Taken after Open, so whatever an idle session and the factory hold is part of both
        // snapshots and does not show as a leak.
        const Resources before = Resources::Now();
        SessionRecorder recorder;
        const std::int64_t started = NowUs();
        RunToEnd(*session, recorder);
        // The session object is still alive here, so the device and buffers must have been given
        // back by the end of the stream itself, and before Wait returned, not by the destructor.
        EXPECT_EQ(before, Resources::Now());
        ASSERT_EQ(1u, recorder.Ends().size());
        EXPECT_EQ(c.state, recorder.Ends()[0].first) << recorder.Ends()[0].second;
        EXPECT_EQ(c.state, session->GetState());
        EXPECT_NE(std::string::npos, recorder.Ends()[0].second.find(c.description)) << recorder.Ends()[0].second;
        // A failed session has to name its device, so that a user with several cameras knows which
        // one is meant.
        if (c.state == SessionState::Failed) {
            EXPECT_NE(std::string::npos, recorder.Ends()[0].second.find(path)) << recorder.Ends()[0].second;
        }
        const std::size_t frames = recorder.Frames().size();
        EXPECT_GE(frames, c.minFrames);
        EXPECT_LE(frames, c.maxFrames);
        // The last progress report must already include the last frame; a report sent before that
        // frame was counted would be one short.
        EXPECT_EQ(frames, recorder.LastProgress().itemsDone);
        EXPECT_LT(NowUs() - started, 5000000) << "the end took too long";
    }
}

TEST_F(CameraSessionTest, DroppedFramesShowAsSequenceGapsInFramesAndProgress) {
    const std::string path = AddCamera(0, "drop-every=3");
    CameraSessionPtr session = Open(path, Format("YUYV", 320, 240, 1, 30), {{"frames", "6"}});
    SessionRecorder recorder;
    RunToEnd(*session, recorder);
    std::vector<std::uint64_t> sequences;
    for (const SeenFrame& frame : recorder.Frames()) sequences.push_back(frame.sequence);
    // Every third frame is lost: numbers 2 and 5 are missing, and the sixth frame delivered is
    // number 7. The gaps stay visible because the driver's numbers are passed on without
    // renumbering.
    EXPECT_EQ((std::vector<std::uint64_t>{0, 1, 3, 4, 6, 7}), sequences);
    EXPECT_EQ("2 frames dropped", recorder.LastProgress().currentItem);
    EXPECT_NE(std::string::npos, session->GetDescription().find("2 dropped")) << session->GetDescription();
}

// The convert option: libv4lconvert decodes the camera's JPEGs (and unpacks
// YUYV) into packed RGB; the emulated frames show eight colour bars, white first.
TEST_F(CameraSessionTest, ConvertsFramesToRgbWhenAsked) {
    struct Case {
        const char* name;
        VideoFormat wanted;
    };
    const Case cases[] = {{"MJPG", Format("MJPG", 320, 240, 1, 30)}, {"YUYV", Format("YUYV", 320, 240, 1, 30)}};
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraSessionPtr session = Open(AddCamera(number++), c.wanted, {{"frames", "3"}, {"convert", "RGB24"}});
        const Resources before = Resources::Now();
        std::vector<std::vector<std::uint8_t>> pixels;
        // SessionRecorder keeps just the ends of a frame, so this observer copies whole frames. It
        // uses no lock: the vector is first read after Wait and UnsubscribeAndWait, when no
        // callback can still be writing to it.
        struct Copier final : ICaptureSessionObserver {
            void OnFrame(ICaptureSession&, const VideoFrame& frame) override {
                EXPECT_EQ(FourccFromText("RGB3"), frame.format.fourcc);
                EXPECT_EQ(320u * 3, frame.bytesPerLine);
                copies->emplace_back(frame.data, frame.data + frame.size);
            }
            std::vector<std::vector<std::uint8_t>>* copies = nullptr;
        } copier;
        copier.copies = &pixels;
        session->Subscribe(&copier);
        session->Start();
        // With conversion on, GetFormat reports what the observers receive, not what the camera
        // sends. The option calls the format RGB24, its fourcc is RGB3.
        EXPECT_EQ("RGB3", FourccToText(session->GetFormat().fourcc));
        ASSERT_TRUE(session->Wait(10000));
        session->UnsubscribeAndWait(&copier);
        EXPECT_EQ(SessionState::Completed, session->GetState()) << session->GetDescription();
        EXPECT_EQ(before, Resources::Now());
        ASSERT_EQ(3u, pixels.size());
        // Packed RGB has three bytes a pixel and no padding, so 320x240 is 230400 bytes. The pixel
        // reads below depend on this, hence the ASSERT.
        ASSERT_EQ(320u * 240 * 3, pixels[0].size());
        // Row 120, in the middle of the first bar (white) and of the sixth (red).
        const std::uint8_t* row = pixels[0].data() + 120 * 320 * 3;
        // Eight bars over 320 pixels are 40 pixels each, so x = 20 is the middle of the first.
        // Sampling away from the edges keeps out the blur that JPEG leaves there.
        for (int channel = 0; channel < 3; ++channel) EXPECT_GT(row[20 * 3 + channel], 200) << channel;
        // The sixth bar starts at 5 * 40 = 200, so x = 220 is its middle. The limits 200 and 60
        // leave room for rounding and compression while still telling red from the other
        // primaries, and also show that the channels are in R, G, B order.
        const std::uint8_t* red = row + (5 * 40 + 20) * 3;
        EXPECT_GT(red[0], 200);
        EXPECT_LT(red[1], 60);
        EXPECT_LT(red[2], 60);
    }
}

TEST_F(CameraSessionTest, StopAndTheLastHandleEndTheStreamAndAStartAfterwardsStreamsAgain) {
    const std::string path = AddCamera(0);
    // Taken before any session exists; the check after the block compares with it, so it covers
    // what an idle session holds as well.
    const Resources baseline = Resources::Now();
    {
        CameraSessionPtr session = Open(path, Format("MJPG", 320, 240, 1, 30));
        const Resources before = Resources::Now();
        SessionRecorder recorder;
        session->Subscribe(&recorder);
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            session->Start();
            EXPECT_TRUE(session->IsRunning());
            EXPECT_EQ(Text(Format("MJPG", 320, 240, 1, 30)), Text(session->GetFormat()));
            // The recorder keeps the frames of both runs, so the count to wait for goes up: 3 in
            // the first run, 6 in total in the second.
            ASSERT_TRUE(recorder.WaitForFrames(3 * (run + 1)));
            // Stop is synchronous: the checks that follow do not wait, so the state, the released
            // buffers and the end report must be in place when it returns.
            session->Stop();
            EXPECT_FALSE(session->IsRunning());
            EXPECT_EQ(SessionState::Stopped, session->GetState());
            EXPECT_EQ(before, Resources::Now());
            ASSERT_EQ(std::size_t(run + 1), recorder.Ends().size());
            EXPECT_EQ(SessionState::Stopped, recorder.Ends().back().first);
        }
        // Each Start streams anew: the driver's sequence starts again at 0.
        const std::vector<SeenFrame> frames = recorder.Frames();
        // The lambda counts stream beginnings. Two of them, one per run, show that the second
        // Start did not carry on with the first run's numbers.
        EXPECT_EQ(2, std::count_if(frames.begin(), frames.end(), [](const SeenFrame& f) { return f.sequence == 0; }));
        // The recorder is declared after the session and so is destroyed before it. As the session
        // is left running below, the recorder has to be unsubscribed first, or frames could reach
        // a destroyed object.
        session->UnsubscribeAndWait(&recorder);

        // A running session whose last handle goes stops and cleans up.
        session->Start();
        EXPECT_TRUE(session->IsRunning());
    }
    // Releasing the last handle does not return until the stream has ended; otherwise the
    // descriptors and mappings could still be there at this point.
    EXPECT_EQ(baseline, Resources::Now());
}

TEST_F(CameraSessionTest, StartThrowsWithoutLeavingAnythingOpenWhenItCannotBegin) {
    const std::string path = AddCamera(0);
    CameraSessionPtr streaming = Open(path, Format("MJPG", 320, 240, 1, 30));
    // This session has no limit and streams through all the cases below, so the device stays busy.
    // Cases with a bad option or format still have to report that cause and not "busy".
    streaming->Start();

    struct Case {
        const char* name;
        VideoFormat format;
        std::map<std::string, std::string> options;
        std::vector<std::string> description;  // parts of the error's description
    };
    // The messages must quote the option as given, such as "buffers=99", and where the choice is
    // limited also list what is offered, such as "MJPG, YUYV" or RGB24.
    const Case cases[] = {
        {"busy: another session streams", Format("MJPG", 320, 240, 1, 30), {}, {path, "busy"}},
        {"a pixel format the device lacks",
         Format("H264", 640, 480, 1, 30),
         {},
         {path, "does not offer the pixel format H264", "MJPG, YUYV"}},
        {"an unknown option", VideoFormat(), {{"exposure", "3"}}, {path, "unknown option \"exposure\""}},
        {"too many buffers", VideoFormat(), {{"buffers", "99"}}, {"buffers=99"}},
        {"no buffers", VideoFormat(), {{"buffers", "0"}}, {"buffers=0"}},
        {"frames not a number", VideoFormat(), {{"frames", "ten"}}, {"frames=ten"}},
        {"negative seconds", VideoFormat(), {{"seconds", "-1"}}, {"seconds=-1"}},
        {"a conversion that is not offered", VideoFormat(), {{"convert", "JPEG"}}, {"convert=JPEG", "RGB24"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraSessionPtr session = Open(path, c.format, c.options);
        // The streaming session's descriptors and buffers are in this snapshot and in the later
        // one, so a difference comes from the failed Start.
        const Resources before = Resources::Now();
        try {
            session->Start();
            ADD_FAILURE() << "Start did not throw";
            // Reached only when Start wrongly succeeds; it ends that stream so that the checks
            // after it are not confused by a running session.
            session->Stop();
        } catch (const CaptureException& error) {
            const std::string description = DescriptionOf(error);
            for (const std::string& part : c.description) {
                EXPECT_NE(std::string::npos, description.find(part)) << description;
            }
        }
        // A Start that throws leaves the session Idle, not Failed: Failed is the end of a stream
        // that had begun.
        EXPECT_EQ(SessionState::Idle, session->GetState());
        EXPECT_EQ(before, Resources::Now());
    }
    // The failed attempts on the same device must not have disturbed the session that was using
    // it.
    EXPECT_TRUE(streaming->IsRunning());
    streaming->Stop();
    // Once the other session let go, the device is free again.
    CameraSessionPtr second = Open(path, VideoFormat(), {{"frames", "2"}});
    SessionRecorder recorder;
    RunToEnd(*second, recorder);
    EXPECT_EQ(SessionState::Completed, second->GetState()) << second->GetDescription();
}

TEST_F(CameraSessionTest, QueriesOfAGoneDeviceThrowNamingIt) {
    // The camera goes away after one frame, so the session has been running and ends as Failed
    // before the queries are made.
    const std::string path = AddCamera(0, "unplug-after=1");
    CameraSessionPtr session = Open(path);
    SessionRecorder recorder;
    RunToEnd(*session, recorder);
    ASSERT_EQ(SessionState::Failed, session->GetState());
    // Each query has its own try block, so that an exception from GetFormats does not keep
    // GetFormat from being tested.
    for (int query = 0; query < 2; ++query) {
        try {
            if (query == 0) session->GetFormats();
            if (query == 1) session->GetFormat();
            ADD_FAILURE() << "query " << query << " did not throw";
        } catch (const CaptureException& error) {
            EXPECT_NE(std::string::npos, DescriptionOf(error).find(path)) << DescriptionOf(error);
        }
    }
    // The session object can still be used after the failure, but a new Start has to throw as long
    // as the device is gone.
    EXPECT_THROW(session->Start(), CaptureException);
}

// The machine's own cameras: a few frames from each /dev/video* capture node.
TEST(RealCameraTest, CapturesAFewFramesFromEachVideoDevice) {
    // This test does not use the fixture, so it needs no emulator and runs the monitor over the
    // real system directories.
    std::vector<std::string> nodes;
    if (DIR* directory = ::opendir("/dev")) {
        while (const dirent* entry = ::readdir(directory)) {
            if (std::strncmp(entry->d_name, "video", 5) == 0) nodes.push_back(std::string("/dev/") + entry->d_name);
        }
        ::closedir(directory);
    }
    if (nodes.empty()) GTEST_SKIP() << "this machine has no /dev/video* devices";
    auto factory = CaptureFactory::Create();
    auto monitor = factory->CreateCameraMonitor("V4L2");
    const std::vector<DeviceInfo> cameras = monitor->GetDeviceList(true);
    // Having nodes is not enough: a metadata node, for one, is not listed as a camera. That is a
    // matter of the machine, so the test is skipped, not failed.
    if (cameras.empty()) GTEST_SKIP() << "no /dev/video* node is a capture device this process can use";
    for (const DeviceInfo& camera : cameras) {
        SCOPED_TRACE(camera.path);
        CaptureSessionInitializer initializer;
        initializer.sources = std::make_shared<CaptureSourceList>(CaptureSourceList{MakeCaptureSource(camera)});
        // Whichever limit is reached first ends the session as Completed. A slow camera may
        // therefore deliver fewer than 3 frames, and the test does not check their number.
        initializer.options = {{"frames", "3"}, {"seconds", "10"}};
        auto session = boost::dynamic_pointer_cast<ICameraSession>(factory->CreateCaptureSession(initializer, "V4L2"));
        ASSERT_TRUE(session);
        EXPECT_FALSE(session->GetFormats().empty());
        SessionRecorder recorder;
        RunToEnd(*session, recorder);
        EXPECT_EQ(SessionState::Completed, session->GetState()) << session->GetDescription();
        // The content of a real picture cannot be known in advance, so the check is just that no
        // frame is empty.
        for (const SeenFrame& frame : recorder.Frames()) EXPECT_GT(frame.size, 0u);
    }
}

}  // namespace
}  // namespace PluginTests
