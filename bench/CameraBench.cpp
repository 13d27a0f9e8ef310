// The "V4L2" camera session against a bare poll/DQBUF/QBUF loop over the same
// emulated camera (tests/v4l2emu, linked into grabix-bench ahead of the C
// library): CPU time per frame on the thread that takes the frames, and the
// time from DQBUF's return to the observer's call.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "interfaces/CaptureSource.h"
#include "interfaces/ICameraSession.h"

extern "C" std::uint64_t grabix_v4l2emu_thread_dequeue_ns();

namespace GrabixBench {
namespace {

using namespace Vornet::Grabix;

constexpr int kFramesPerIteration = 400;
constexpr std::uint32_t kBuffers = 4;

std::uint64_t Ns(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
}

// The folder of the emulated camera's node and configuration, made once and
// removed at exit.
char cameraDir[] = "/tmp/grabix-bench-camera-XXXXXX";

void RemoveCameraDir() {
    ::unlink((std::string(cameraDir) + "/video0").c_str());
    ::unlink((std::string(cameraDir) + "/emu.conf").c_str());
    ::rmdir(cameraDir);
}

// The emulated camera: a node file and the emulator's configuration.
const std::string& CameraNode() {
    static const std::string* const node = [] {
        if (!::mkdtemp(cameraDir)) return new std::string("/nonexistent/video0");
        std::atexit(RemoveCameraDir);
        const std::string dir = cameraDir;
        auto* path = new std::string(dir + "/video0");
        std::ofstream(*path).flush();
        std::ofstream(dir + "/emu.conf") << "device " << *path << " formats=MJPG:320x240@1000\n";
        ::setenv("GRABIX_V4L2EMU_CONFIG", (dir + "/emu.conf").c_str(), 1);
        return path;
    }();
    return *node;
}

// What both sides do with a frame: note the thread's CPU clock and the time
// since DQBUF returned, and touch the data.
struct FrameProbe {
    std::uint64_t firstCpu = 0, lastCpu = 0;
    std::vector<std::uint64_t> latencies;
    std::uint64_t checksum = 0;
    int frames = 0;

    void Take(const std::uint8_t* data, std::size_t size) {
        const std::uint64_t now = Ns(CLOCK_MONOTONIC);
        latencies.push_back(now - grabix_v4l2emu_thread_dequeue_ns());
        checksum += size ? data[size - 1] : 0;
        const std::uint64_t cpu = Ns(CLOCK_THREAD_CPUTIME_ID);
        if (frames++ == 0) firstCpu = cpu;
        lastCpu = cpu;
    }
    double CpuSecondsPerFrame() const { return frames > 1 ? double(lastCpu - firstCpu) / 1e9 / (frames - 1) : 0; }
    double MedianLatencySeconds() {
        if (latencies.empty()) return 0;
        std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
        return double(latencies[latencies.size() / 2]) / 1e9;
    }
};

// The loop a host would write against the device by hand: poll on the device
// and on a descriptor that another thread would use to stop it, DQBUF, QBUF.
bool BareLoop(FrameProbe& probe, int frames) {
    const int fd = ::open(CameraNode().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix = {320, 240, V4L2_PIX_FMT_MJPEG, V4L2_FIELD_NONE, 0, 0, 0, 0, 0, 0, 0, 0};
    v4l2_requestbuffers request{};
    request.count = kBuffers;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    bool ok = ::ioctl(fd, VIDIOC_S_FMT, &format) == 0 && ::ioctl(fd, VIDIOC_REQBUFS, &request) == 0;
    std::vector<std::pair<void*, std::size_t>> maps;
    for (std::uint32_t i = 0; ok && i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.index = i;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        ok = ::ioctl(fd, VIDIOC_QUERYBUF, &buffer) == 0;
        void* address = ok ? ::mmap(nullptr, buffer.length, PROT_READ, MAP_SHARED, fd, buffer.m.offset) : MAP_FAILED;
        ok = ok && address != MAP_FAILED && ::ioctl(fd, VIDIOC_QBUF, &buffer) == 0;
        if (address != MAP_FAILED) maps.emplace_back(address, buffer.length);
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ok = ok && ::ioctl(fd, VIDIOC_STREAMON, &type) == 0;
    while (ok && probe.frames < frames) {
        pollfd watches[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(watches, 2, 1000) <= 0 || (watches[0].revents & POLLERR) || watches[1].revents) {
            ok = false;
            break;
        }
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        while (::ioctl(fd, VIDIOC_DQBUF, &buffer) == 0) {
            probe.Take(static_cast<const std::uint8_t*>(maps[buffer.index].first), buffer.bytesused);
            if (::ioctl(fd, VIDIOC_QBUF, &buffer) != 0) ok = false;
        }
    }
    ::ioctl(fd, VIDIOC_STREAMOFF, &type);
    for (const auto& map : maps) ::munmap(map.first, map.second);
    ::close(fd);
    ::close(stop);
    return ok;
}

// The bare loop on a thread of its own, started for the capture, as the
// session runs its loop: both sides pay for a fresh thread alike.
bool BareCapture(FrameProbe& probe, int frames) {
    bool ok = false;
    std::thread([&] { ok = BareLoop(probe, frames); }).join();
    return ok;
}

// The same through the factory's "V4L2" session and an observer.
class ProbeObserver final : public ICaptureSessionObserver {
public:
    void OnFrame(ICaptureSession&, const VideoFrame& frame) override { probe.Take(frame.data, frame.size); }
    FrameProbe probe;
};

const boost::intrusive_ptr<ICaptureFactory>& CameraFactory() {
    static const auto* const factory = new boost::intrusive_ptr<ICaptureFactory>(CaptureFactory::Create());
    return *factory;
}

bool SessionCapture(FrameProbe& probe, int frames) {
    DeviceInfo camera{"bench", "Bench camera", CameraNode(), DeviceKind::Camera, {}};
    CaptureSessionInitializer initializer;
    initializer.sources = std::make_shared<const CaptureSourceList>(CaptureSourceList{MakeCaptureSource(camera)});
    initializer.format = {V4L2_PIX_FMT_MJPEG, 320, 240, 1, 1000};
    initializer.options = {{"frames", std::to_string(frames)}, {"buffers", std::to_string(kBuffers)}};
    auto session = CameraFactory()->CreateCaptureSession(initializer, "V4L2");
    ProbeObserver observer;
    session->Subscribe(&observer);
    session->Start();
    const bool ended = session->Wait(30000);
    session->UnsubscribeAndWait(&observer);
    probe = std::move(observer.probe);
    return ended && session->GetState() == SessionState::Completed;
}

template <class Capture>
void CpuPerFrame(benchmark::State& state, Capture capture) {
    for (auto _ : state) {
        FrameProbe probe;
        probe.latencies.reserve(kFramesPerIteration);
        if (!capture(probe, kFramesPerIteration) || probe.frames < kFramesPerIteration) {
            state.SkipWithError("the capture failed");
            return;
        }
        benchmark::DoNotOptimize(probe.checksum);
        state.SetIterationTime(probe.CpuSecondsPerFrame());
    }
}

}  // namespace

void RegisterCameraBenchmarks() {
    CameraNode();
    const std::string base = "camera/";
    Add(base + "session cpu per frame", [](benchmark::State& state) { CpuPerFrame(state, SessionCapture); })
        ->UseManualTime()
        ->Iterations(3);
    Add(base + "bare loop cpu per frame", [](benchmark::State& state) { CpuPerFrame(state, BareCapture); })
        ->UseManualTime()
        ->Iterations(3);
    Add(base + "session DQBUF to observer",
        [](benchmark::State& state) {
            for (auto _ : state) {
                FrameProbe probe;
                if (!SessionCapture(probe, kFramesPerIteration)) {
                    state.SkipWithError("the capture failed");
                    return;
                }
                state.SetIterationTime(probe.MedianLatencySeconds());
            }
        })
        ->UseManualTime()
        ->Iterations(3);
    AddRow(
        {"V4L2 session: CPU time per frame on the capturing thread (emulated camera, MJPG 320x240 at 1000 fps), "
         "against a bare poll/DQBUF/QBUF loop",
         base + "session cpu per frame",
         base + "bare loop cpu per frame",
         Check::Ratio,
         1.05,
         {}});
    AddRow({"V4L2 session: DQBUF's return to the observer's call, median (us)",
            base + "session DQBUF to observer",
            "",
            Check::Micros,
            20,
            {}});
}

}  // namespace GrabixBench
