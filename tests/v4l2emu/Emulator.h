// The model of the emulated UVC camera: its configuration, the device state
// shared by every open handle, and the V4L2 requests it answers.
#pragma once

#include <linux/videodev2.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace V4l2Emu {

// A mutex whose hand-overs ThreadSanitizer sees. The emulator runs inside the
// sanitizer's own interceptors of open, ioctl, poll and the like, where it
// ignores the lock calls it would otherwise intercept; the annotations tell
// it instead. A plain std::mutex everywhere else.
class Mutex {
public:
    void lock() {
        mutex.lock();
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(this);
#endif
    }
    void unlock() {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(this);
#endif
        mutex.unlock();
    }

private:
    std::mutex mutex;
};

// How ENUM_FRAMESIZES and ENUM_FRAMEINTERVALS describe the device.
//   Discrete:   the listed sizes, each with its listed intervals
//   Stepwise:   sizes 160x120 .. 1280x720 in steps of 16x8, intervals continuous 1/60 .. 1 s
//   Continuous: sizes 160x120 .. 1280x720 in steps of 1, intervals stepwise 1/30 .. 1/5 in steps of 1/30
enum class SizeKind { Discrete, Stepwise, Continuous };

struct FrameSize {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> rates;  // frames per second, fastest first; the interval is 1/rate
};

struct PixelFormat {
    std::uint32_t fourcc = 0;
    std::vector<FrameSize> sizes;  // in Discrete mode; ignored otherwise
};

// One `device PATH key=value ...` line of the configuration file.
struct DeviceConfig {
    std::string path;
    std::string card = "Emulated UVC Camera";
    std::string bus = "usb-0000:00:14.0-2";
    std::vector<PixelFormat> formats;
    SizeKind sizeKind = SizeKind::Discrete;
    std::uint64_t unplugAfter = 0;  // frames delivered, then ENODEV/POLLERR; 0 = never
    std::uint64_t stallAfter = 0;   // frames delivered, then nothing more; 0 = never
    std::uint64_t dropEvery = 0;    // every Nth sequence number is never delivered; 0 = none
    std::string line;               // the configuration line, to tell an unchanged device
};

// Parses the configuration text; malformed lines are reported on stderr and skipped.
std::vector<DeviceConfig> ParseConfig(const std::string& text);

// Frame contents at one size: a JPEG with a comment segment that carries the
// sequence number, or a YUYV colour-bar pattern that moves with it.
class FramePainter {
public:
    FramePainter(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height);
    // Writes the frame of `sequence` into `buffer` (capacity `capacity`); returns bytesused.
    std::size_t Paint(std::uint64_t sequence, std::uint8_t* buffer, std::size_t capacity) const;
    // The largest frame Paint writes.
    std::size_t MaxSize() const;

private:
    std::uint32_t fourcc, width, height;
    std::vector<std::uint8_t> jpeg;  // MJPG: the encoded picture without its SOI marker
};

struct Handle;

// One buffer of the streaming queue.
struct Buffer {
    enum class State { Dequeued, Queued, Filling, Done };
    State state = State::Dequeued;
    std::uint32_t bytesUsed = 0;
    std::uint32_t sequence = 0;
    timeval timestamp{};
    int mappings = 0;
};

// The state of one emulated device node, shared by the handles that opened it.
// Every member is guarded by `mutex` unless said otherwise.
struct Device {
    explicit Device(DeviceConfig config);
    ~Device();

    const DeviceConfig config;
    Mutex mutex;
    std::condition_variable_any changed;  // a buffer became done, streaming stopped, or the device went away

    // The negotiated format and interval.
    v4l2_pix_format pix{};
    v4l2_fract interval{1, 30};

    // The handle that holds the streaming privileges (S_FMT, S_PARM, REQBUFS, STREAMON), as uvcvideo keeps them.
    Handle* owner = nullptr;
    std::vector<Buffer> buffers;
    std::size_t bufferStride = 0;  // page-rounded buffer size; buffer i lies at offset i * stride
    int memfd = -1;
    std::deque<std::uint32_t> queued, done;
    bool streaming = false;
    bool unplugged = false;
    std::uint32_t sequence = 0;   // the next sequence number the timer hands out
    std::uint64_t delivered = 0;  // frames delivered since STREAMON
    std::unique_ptr<FramePainter> painter;
    std::uint8_t* memory = nullptr;  // the emulator's own mapping of the buffers
    std::thread timer;
    bool stopTimer = false;
    std::vector<Handle*> handles;  // every open handle, for SignalLocked

    // Wakes every poller of this device by making the handles' eventfds readable (or not).
    void SignalLocked();
};

// One open() of an emulated node. The descriptor is an eventfd that is
// readable exactly while the device has a done buffer (or an error) for it.
struct Handle {
    int fd = -1;
    bool nonBlocking = false;
    bool signalled = false;  // the eventfd holds a count (guarded by the device's mutex)
    std::shared_ptr<Device> device;
};

// The V4L2 request `request` with argument `arg` on `handle`: 0 or -errno.
int Ioctl(Handle& handle, unsigned long request, void* arg);
// The poll events of `handle` now.
short PollEvents(Handle& handle, short requested);
// Registers a newly opened handle with its device.
void Attach(Handle& handle);
// Called when `handle` is closed: stops its stream, frees its buffers and
// releases its streaming privileges, as closing the file does in the driver.
void Release(Handle& handle);
// The memfd offset of buffer `offset` of a mapping request, or -errno.
long long MapOffset(Handle& handle, std::size_t length, long long offset, int flags, int* memfd, int* buffer);
void NoteMapped(Device& device, int buffer, int delta);

// Real libc functions, resolved with dlsym(RTLD_NEXT).
struct Libc {
    int (*open)(const char*, int, ...);
    int (*close)(int);
    int (*ioctl)(int, unsigned long, ...);
    void* (*mmap)(void*, std::size_t, int, int, int, off_t);
    int (*munmap)(void*, std::size_t);
    int (*poll)(pollfd*, nfds_t, int);
    int (*ppoll)(pollfd*, nfds_t, const timespec*, const sigset_t*);
};
const Libc& Real();

}  // namespace V4l2Emu
