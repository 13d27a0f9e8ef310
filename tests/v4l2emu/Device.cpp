// The emulated UVC camera: the V4L2 requests as the uvcvideo driver and the
// videobuf2 queue answer them, and the timer thread that fills buffers at the
// negotiated frame interval.
#include <sys/mman.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>

#include "Emulator.h"

namespace V4l2Emu {

// CLOCK_MONOTONIC of the calling thread's last successful DQBUF (bench hook).
thread_local std::uint64_t lastDequeueNs = 0;

namespace {

constexpr std::uint32_t kMaxBuffers = 32;  // UVC_MAX_VIDEO_BUFFERS
// The limits for stepwise and continuous sizes, used both when sizes are enumerated and when a
// request is clamped. Each span must be a multiple of its step (1120 = 70 * 16, 600 = 75 * 8), or
// Clamp could round up past the maximum.
constexpr std::uint32_t kMinWidth = 160, kMinHeight = 120, kMaxWidth = 1280, kMaxHeight = 720;

// Uses the same clock as the buffer timestamps set in RunTimer, so the two can be subtracted.
std::uint64_t NowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
}

// Zero-fills first and copies at most size - 1 bytes, so the result is always terminated and
// longer text is cut. The size must be at least 1, or size - 1 wraps round.
void CopyText(std::uint8_t* out, std::size_t size, const std::string& text) {
    std::memset(out, 0, size);
    std::memcpy(out, text.data(), std::min(size - 1, text.size()));
}

// Returns a pointer into config.formats, valid only while that vector is left unchanged, or null
// for an unknown code.
const PixelFormat* FindFormat(const DeviceConfig& config, std::uint32_t fourcc) {
    for (const PixelFormat& format : config.formats) {
        if (format.fourcc == fourcc) return &format;
    }
    return nullptr;
}

std::uint32_t Clamp(std::uint32_t value, std::uint32_t low, std::uint32_t high, std::uint32_t step) {
    value = std::min(std::max(value, low), high);
    // Rounds to the nearest step counted from the minimum, not from zero. For 650 with minimum 160
    // and step 16: (490 + 8) / 16 = 31 steps, and 160 + 496 = 656.
    return low + (value - low + step / 2) / step * step;
}

// The supported size nearest to the request, by uvcvideo's rule: the least
// area that the two rectangles do not share.
void NearestSize(const DeviceConfig& config, const PixelFormat& format, std::uint32_t& width, std::uint32_t& height,
                 const FrameSize** chosen) {
    *chosen = nullptr;
    // Ranges have no list entry to point to, so chosen stays null; the interval functions check
    // the size kind before they use it.
    if (config.sizeKind != SizeKind::Discrete) {
        const std::uint32_t stepX = config.sizeKind == SizeKind::Stepwise ? 16 : 1;
        const std::uint32_t stepY = config.sizeKind == SizeKind::Stepwise ? 8 : 1;
        width = Clamp(width, kMinWidth, kMaxWidth, stepX);
        height = Clamp(height, kMinHeight, kMaxHeight, stepY);
        return;
    }
    std::uint64_t best = UINT64_MAX;
    for (const FrameSize& size : format.sizes) {
        // Worked in 64 bits because an application may ask for any 32-bit width and height. For
        // 800x600 against the default MJPG sizes, the distance is 441600 for 1280x720, 172800 for
        // 640x480 and 403200 for 320x240, so 640x480 is chosen.
        const std::uint64_t shared = std::uint64_t(std::min(size.width, width)) * std::min(size.height, height);
        const std::uint64_t distance =
            std::uint64_t(size.width) * size.height + std::uint64_t(width) * height - 2 * shared;
        // The strict comparison keeps the size listed first when two are equally near.
        if (distance < best) {
            best = distance;
            *chosen = &size;
        }
    }
    width = (*chosen)->width;
    height = (*chosen)->height;
}

void FillPix(v4l2_pix_format& pix, std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) {
    std::memset(&pix, 0, sizeof pix);
    pix.width = width;
    pix.height = height;
    pix.pixelformat = fourcc;
    pix.field = V4L2_FIELD_NONE;
    // YUYV takes two bytes per pixel, so a 640-wide line has 1280 bytes; for other formats the
    // field is left at 0.
    pix.bytesperline = fourcc == V4L2_PIX_FMT_YUYV ? width * 2 : 0;
    // Two bytes per pixel with a floor of 65536: 640x480 gives 614400, while 160x120 would give
    // 38400 and is raised. The buffer stride and the limit passed to the painter both come from
    // this value.
    pix.sizeimage = std::max<std::uint32_t>(width * height * 2, 65536);
    pix.colorspace = V4L2_COLORSPACE_SRGB;
    pix.priv = V4L2_PIX_FMT_PRIV_MAGIC;
}

// TRY_FMT's answer: an unknown pixel format becomes the default one (uvcvideo
// does not fail), the size the nearest supported one.
void TryFormat(const DeviceConfig& config, v4l2_pix_format& pix, const FrameSize** size) {
    const PixelFormat* format = FindFormat(config, pix.pixelformat);
    if (!format) format = &config.formats.front();
    // Copied out first, because FillPix clears the structure that holds the request.
    std::uint32_t width = pix.width, height = pix.height;
    NearestSize(config, *format, width, height, size);
    FillPix(pix, format->fourcc, width, height);
}

// The interval nearest to `wanted` for the current size.
v4l2_fract NearestInterval(const DeviceConfig& config, const FrameSize* size, v4l2_fract wanted) {
    // A zero denominator counts as an extremely long interval, which avoids the division and
    // selects the longest interval on offer.
    const double seconds = wanted.denominator == 0 ? 1e9 : double(wanted.numerator) / wanted.denominator;
    // The interval kind is crossed with the size kind: stepwise sizes come with continuous
    // intervals, and continuous sizes with stepwise ones. The limits here must match what
    // EnumFrameIntervals reports.
    switch (config.sizeKind) {
        case SizeKind::Stepwise:  // continuous 1/60 .. 1
            if (seconds <= 1.0 / 60) return {1, 60};
            if (seconds >= 1) return {1, 1};
            return wanted;
        case SizeKind::Continuous: {  // stepwise 1/30 .. 6/30
            // Counts in units of 1/30 s and limits the result to 1 to 6. A wish for 1/10 s gives 3
            // and so 3/30; one second gives 30, cut to 6/30.
            const long steps = std::lround(seconds * 30);
            return {std::uint32_t(std::min(6L, std::max(1L, steps))), 30};
        }
        case SizeKind::Discrete:
            break;
    }
    std::uint32_t best = size->rates.front();
    for (std::uint32_t rate : size->rates) {
        // Compares durations, not rates; on a tie the rate listed first stays.
        if (std::fabs(1.0 / rate - seconds) < std::fabs(1.0 / best - seconds)) best = rate;
    }
    return {1, best};
}

v4l2_fract DefaultInterval(const DeviceConfig& config, const FrameSize* size) {
    if (config.sizeKind == SizeKind::Stepwise) return {1, 30};
    if (config.sizeKind == SizeKind::Continuous) return {1, 30};
    return {1, size->rates.front()};
}

const FrameSize* CurrentSize(const Device& device) {
    const PixelFormat* format = FindFormat(device.config, device.pix.pixelformat);
    // Null for range kinds, where NearestInterval does not need a size.
    if (!format || device.config.sizeKind != SizeKind::Discrete) return nullptr;
    for (const FrameSize& size : format->sizes) {
        if (size.width == device.pix.width && size.height == device.pix.height) return &size;
    }
    return nullptr;
}

// uvcvideo's privileges: the first handle to change the format or allocate
// buffers holds them until it frees its buffers or closes; others get EBUSY.
bool AcquireLocked(Device& device, Handle& handle) {
    // An owner that asks again succeeds, so each request that needs the privilege can simply call
    // this.
    if (device.owner && device.owner != &handle) return false;
    device.owner = &handle;
    return true;
}

void FillBuffer(const Device& device, std::uint32_t index, v4l2_buffer& buffer) {
    const Buffer& state = device.buffers[index];
    // Saved before the memset, which clears the caller's structure. The index is passed by value
    // for the same reason, since callers hand in buffer.index itself.
    const std::uint32_t type = buffer.type;
    std::memset(&buffer, 0, sizeof buffer);
    buffer.index = index;
    buffer.type = type;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.field = V4L2_FIELD_NONE;
    buffer.bytesused = state.bytesUsed;
    buffer.sequence = state.sequence;
    buffer.timestamp = state.timestamp;
    // The token an application passes to mmap, which MapOffset turns back into an index. With
    // 4096-byte pages, a 320x240 image of 153600 bytes has a stride of 155648, so buffer 2 is at
    // 311296.
    buffer.m.offset = std::uint32_t(index * device.bufferStride);
    buffer.length = device.pix.sizeimage;
    buffer.flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
    if (state.mappings > 0) buffer.flags |= V4L2_BUF_FLAG_MAPPED;
    // A buffer being painted still belongs to the driver, so the application sees it as queued.
    if (state.state == Buffer::State::Queued || state.state == Buffer::State::Filling) {
        buffer.flags |= V4L2_BUF_FLAG_QUEUED;
    }
    if (state.state == Buffer::State::Done) buffer.flags |= V4L2_BUF_FLAG_DONE;
}

// Fills queued buffers at the negotiated interval until told to stop.
void RunTimer(Device* device) {
    std::unique_lock<Mutex> lock(device->mutex);
    // The interval is in seconds, so 1/30 becomes 33333333 ns. It is read once, which is enough
    // because S_PARM is refused while streaming.
    const auto period = std::chrono::nanoseconds(1000000000ull * device->interval.numerator /
                                                 std::max<std::uint32_t>(1, device->interval.denominator));
    auto next = std::chrono::steady_clock::now() + period;
    while (!device->stopTimer) {
        // The condition variable is shared with threads blocked in DQBUF. The predicate keeps the
        // thread waiting through wake-ups meant for them, so it leaves early only on a stop
        // request and otherwise at the deadline.
        if (device->changed.wait_until(lock, next, [device] { return device->stopTimer; })) break;
        // Counts from the previous deadline rather than from now, so wake-up delays and painting
        // time do not add up to a slower rate.
        next += period;
        // A consumer that fell behind does not get a burst of frames: the camera keeps its own pace.
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now + period;
        // The unplug comes once the consumer has taken the frames before it.
        if (device->config.unplugAfter && device->delivered >= device->config.unplugAfter) {
            // Looks again one period later. No buffer is filled in the meantime, so the consumer
            // gets exactly the configured number of frames before the device goes away.
            if (!device->done.empty()) continue;
            device->unplugged = true;
            device->SignalLocked();
            device->changed.notify_all();
            break;
        }
        // Skips before the sequence number advances, so a stalled device shows silence and no gap.
        // The thread keeps running and can still be stopped.
        if (device->config.stallAfter && device->delivered >= device->config.stallAfter) continue;

        const std::uint32_t sequence = device->sequence++;
        // With drop-every=5, sequences 4, 9 and 14 are lost. The number is used up but the queued
        // buffer stays where it is, ready for the next frame.
        if (device->config.dropEvery && (sequence + 1) % device->config.dropEvery == 0) continue;
        // No buffer queued: the frame is lost and the sequence shows a gap, as with uvcvideo.
        if (device->queued.empty()) continue;
        const std::uint32_t index = device->queued.front();
        device->queued.pop_front();
        Buffer& buffer = device->buffers[index];
        buffer.state = Buffer::State::Filling;
        timespec start;
        // Taken before painting, so the timestamp marks the start of the frame, as the
        // start-of-exposure flag set in FillBuffer says.
        clock_gettime(CLOCK_MONOTONIC, &start);

        // Paint without the lock: STREAMOFF waits for this thread before it touches the buffers.
        std::uint8_t* memory = device->memory + index * device->bufferStride;
        // This pointer and the image size stay valid without the lock, because REQBUFS is refused
        // while streaming and S_FMT while buffers exist.
        const FramePainter* painter = device->painter.get();
        lock.unlock();
        const std::size_t used = painter->Paint(sequence, memory, device->pix.sizeimage);
        lock.lock();
        // A stop may have been requested during painting. The frame is then dropped, and
        // StreamOffLocked resets the buffer's state after the join.
        if (device->stopTimer) break;

        buffer.bytesUsed = std::uint32_t(used);
        buffer.sequence = sequence;
        buffer.timestamp.tv_sec = start.tv_sec;
        buffer.timestamp.tv_usec = start.tv_nsec / 1000;
        buffer.state = Buffer::State::Done;
        device->done.push_back(index);
        ++device->delivered;
        device->SignalLocked();
        device->changed.notify_all();
    }
}

// Expects the lock held and returns with it held, but releases it in between, so callers must not
// rely on state they read before the call.
void StopTimerLocked(Device& device, std::unique_lock<Mutex>& lock) {
    if (!device.timer.joinable()) return;
    device.stopTimer = true;
    device.changed.notify_all();
    // Moved out under the lock, so device.timer is no longer joinable when other threads get in,
    // and a second caller does not join the same thread.
    std::thread timer = std::move(device.timer);
    // The timer thread needs this mutex to see the stop flag and finish; joining with the lock
    // held would deadlock.
    lock.unlock();
    timer.join();
    lock.lock();
    // Cleared after the join, or the thread of the next STREAMON would end at once.
    device.stopTimer = false;
}

// STREAMOFF: the timer stops and every buffer returns to the application.
void StreamOffLocked(Device& device, std::unique_lock<Mutex>& lock) {
    StopTimerLocked(device, lock);
    // Set only once the thread is gone. While the lock was free the device still counted as
    // streaming, so a REQBUFS in that gap was refused and a STREAMON started no second thread.
    device.streaming = false;
    device.queued.clear();
    device.done.clear();
    for (Buffer& buffer : device.buffers) buffer.state = Buffer::State::Dequeued;
    // With the done list empty this withdraws the owner's readiness; the notify after it wakes
    // threads blocked in DQBUF, which then return EINVAL.
    device.SignalLocked();
    device.changed.notify_all();
}

// Frees the buffers. Mappings the application still holds stay valid
// (videobuf2 orphans them); the memory goes when the last one is unmapped.
void FreeBuffersLocked(Device& device) {
    // The length comes from the buffer count and the stride, so the unmapping must happen before
    // both are reset below. The timer thread must not be running, since it paints into this
    // memory.
    if (device.memory) Real().munmap(device.memory, device.buffers.size() * device.bufferStride);
    if (device.memfd >= 0) Real().close(device.memfd);
    // Back to the initial values, so a second call does nothing; this happens when Release frees
    // the buffers and the destructor runs later.
    device.memory = nullptr;
    device.memfd = -1;
    device.buffers.clear();
    device.bufferStride = 0;
    device.painter.reset();
}

int RequestBuffers(Device& device, Handle& handle, v4l2_requestbuffers& request) {
    if (request.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
    // This emulation offers memory-mapped buffers only (uvcvideo also offers USERPTR and DMABUF).
    if (request.memory != V4L2_MEMORY_MMAP) return -EINVAL;
    if (!AcquireLocked(device, handle)) return -EBUSY;
    if (device.streaming) return -EBUSY;
    // The old set goes even when a new one is asked for, so every successful call starts with
    // fresh buffers.
    FreeBuffersLocked(device);
    std::memset(request.reserved, 0, sizeof request.reserved);
    request.capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS;
    // A count of zero is the way to free the buffers, and it also gives up ownership so that
    // another handle can take over.
    if (request.count == 0) {
        device.owner = nullptr;
        return 0;
    }
    // The reduced count is written back, and the application has to read it: a request for 40 gets
    // 32.
    request.count = std::min(request.count, kMaxBuffers);
    const long page = sysconf(_SC_PAGESIZE);
    // Rounded up to whole pages because mmap offsets must be page-aligned, and each buffer is
    // mapped on its own.
    device.bufferStride = (device.pix.sizeimage + page - 1) / page * page;
    const std::size_t total = device.bufferStride * request.count;
    device.memfd = memfd_create("v4l2emu-buffers", MFD_CLOEXEC);
    if (device.memfd < 0) return -ENOMEM;
    void* memory = MAP_FAILED;
    // A new memfd has length 0, and touching pages beyond its end would raise SIGBUS, so it is
    // given its full size before mapping.
    if (ftruncate(device.memfd, off_t(total)) == 0) {
        memory = Real().mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, device.memfd, 0);
    }
    // Covers both failures, since memory keeps its initial MAP_FAILED when ftruncate fails.
    if (memory == MAP_FAILED) {
        Real().close(device.memfd);
        device.memfd = -1;
        return -ENOMEM;
    }
    device.memory = static_cast<std::uint8_t*>(memory);
    device.buffers.assign(request.count, Buffer());
    device.painter.reset(new FramePainter(device.pix.pixelformat, device.pix.width, device.pix.height));
    return 0;
}

int EnumFrameSizes(const Device& device, v4l2_frmsizeenum& sizes) {
    const PixelFormat* format = FindFormat(device.config, sizes.pixel_format);
    if (!format) return -EINVAL;
    if (device.config.sizeKind != SizeKind::Discrete) {
        // A range is described by a single entry, so index 1 already ends the enumeration.
        if (sizes.index != 0) return -EINVAL;
        const bool stepwise = device.config.sizeKind == SizeKind::Stepwise;
        sizes.type = stepwise ? V4L2_FRMSIZE_TYPE_STEPWISE : V4L2_FRMSIZE_TYPE_CONTINUOUS;
        sizes.stepwise = {kMinWidth, kMaxWidth, stepwise ? 16u : 1u, kMinHeight, kMaxHeight, stepwise ? 8u : 1u};
        return 0;
    }
    if (sizes.index >= format->sizes.size()) return -EINVAL;
    sizes.type = V4L2_FRMSIZE_TYPE_DISCRETE;
    sizes.discrete = {format->sizes[sizes.index].width, format->sizes[sizes.index].height};
    return 0;
}

int EnumFrameIntervals(const Device& device, v4l2_frmivalenum& intervals) {
    const PixelFormat* format = FindFormat(device.config, intervals.pixel_format);
    if (!format) return -EINVAL;
    if (device.config.sizeKind != SizeKind::Discrete) {
        // Ranges likewise have one entry, and only for sizes within the limits.
        if (intervals.index != 0 || intervals.width < kMinWidth || intervals.width > kMaxWidth ||
            intervals.height < kMinHeight || intervals.height > kMaxHeight) {
            return -EINVAL;
        }
        if (device.config.sizeKind == SizeKind::Stepwise) {
            intervals.type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
            // The three fractions are minimum, maximum and step: here any interval from 1/60 s to
            // 1 s, below multiples of 1/30 s up to 6/30.
            intervals.stepwise = {{1, 60}, {1, 1}, {1, 1}};
        } else {
            intervals.type = V4L2_FRMIVAL_TYPE_STEPWISE;
            intervals.stepwise = {{1, 30}, {6, 30}, {1, 30}};
        }
        return 0;
    }
    for (const FrameSize& size : format->sizes) {
        // Intervals are listed only for a size that matches exactly; a size not in the list ends
        // in EINVAL.
        if (size.width != intervals.width || size.height != intervals.height) continue;
        if (intervals.index >= size.rates.size()) return -EINVAL;
        intervals.type = V4L2_FRMIVAL_TYPE_DISCRETE;
        intervals.discrete = {1, size.rates[intervals.index]};
        return 0;
    }
    return -EINVAL;
}

}  // namespace

Device::Device(DeviceConfig config) : config(std::move(config)) {
    // Goes through this->config because the parameter of the same name has been moved from. At
    // least one format must be present.
    const PixelFormat& first = this->config.formats.front();
    std::uint32_t width = first.sizes.empty() ? 640 : first.sizes.front().width;
    std::uint32_t height = first.sizes.empty() ? 480 : first.sizes.front().height;
    const FrameSize* size = nullptr;
    NearestSize(this->config, first, width, height, &size);
    FillPix(pix, first.fourcc, width, height);
    interval = DefaultInterval(this->config, size);
}

// Destroying a std::thread that is still joinable ends the program, so streaming must have stopped
// before; Release sees to that when the owner closes.
Device::~Device() { FreeBuffersLocked(*this); }

void Device::SignalLocked() {
    // Only the owner's descriptor tells of done buffers (the others poll as
    // POLLERR at once anyway); an unplug wakes every handle.
    for (Handle* handle : handles) {
        const bool ready = unplugged || (handle == owner && !done.empty());
        // Acts only on a change, so the descriptor's counter holds at most one unit and a single
        // read clears it.
        if (ready == handle->signalled) continue;
        std::uint64_t value = 1;
        if (ready) {
            // If the write fails, signalled keeps its old value and the next call tries again.
            if (write(handle->fd, &value, sizeof value) != sizeof value) continue;
        } else if (read(handle->fd, &value, sizeof value) != sizeof value) {
            continue;
        }
        handle->signalled = ready;
    }
}

void Attach(Handle& handle) {
    std::lock_guard<Mutex> lock(handle.device->mutex);
    handle.device->handles.push_back(&handle);
    // Brings the new handle up to date at once, so one attached after the unplug is signalled
    // without waiting for another event.
    handle.device->SignalLocked();
}

void Release(Handle& handle) {
    Device& device = *handle.device;
    std::unique_lock<Mutex> lock(device.mutex);
    // Only the owner's closing ends the stream and frees the buffers; closing another handle does
    // not disturb it.
    if (device.owner == &handle) {
        StreamOffLocked(device, lock);
        FreeBuffersLocked(device);
        device.owner = nullptr;
    }
    // Removed under the lock, so SignalLocked cannot reach the handle afterwards.
    device.handles.erase(std::remove(device.handles.begin(), device.handles.end(), &handle), device.handles.end());
}

short PollEvents(Handle& handle, short requested) {
    Device& device = *handle.device;
    std::lock_guard<Mutex> lock(device.mutex);
    // Reported whatever was requested, and tested first because it applies to every handle, owner
    // or not.
    if (device.unplugged) return POLLERR | POLLHUP | POLLPRI;
    // Nothing to wait for: not streaming, or another handle owns the queue.
    if (!device.streaming || (device.owner && device.owner != &handle)) return POLLERR;
    if (!device.done.empty()) return short(requested & (POLLIN | POLLRDNORM));
    return 0;
}

long long MapOffset(Handle& handle, std::size_t length, long long offset, int flags, int* memfd, int* buffer) {
    Device& device = *handle.device;
    std::lock_guard<Mutex> lock(device.mutex);
    if (device.unplugged) return -ENODEV;
    // Frames are painted into shared pages; a private mapping need not show them.
    if (!(flags & MAP_SHARED)) return -EINVAL;
    // The check for no buffers must come first: the stride is 0 then, and the remainder would
    // divide by zero.
    if (device.buffers.empty() || offset < 0 || offset % static_cast<long long>(device.bufferStride) != 0)
        return -EINVAL;
    const std::size_t index = std::size_t(offset) / device.bufferStride;
    if (index >= device.buffers.size() || length == 0 || length > device.bufferStride) return -EINVAL;
    // Counted under the same lock as the checks; QUERYBUF reports the buffer as mapped while the
    // count is above zero. NoteMapped applies later changes.
    ++device.buffers[index].mappings;
    *memfd = device.memfd;
    *buffer = int(index);
    return offset;
}

void NoteMapped(Device& device, int buffer, int delta) {
    std::lock_guard<Mutex> lock(device.mutex);
    // The index may be out of date, because the buffers can be freed while a mapping is still
    // held; such a call changes nothing.
    if (buffer >= 0 && std::size_t(buffer) < device.buffers.size()) device.buffers[buffer].mappings += delta;
}

// Answers one request under the device lock and returns 0 or a negative errno value. DQBUF and
// STREAMOFF release the lock while they wait, so other threads can queue buffers or stop the
// stream in the meantime.
int Ioctl(Handle& handle, unsigned long request, void* arg) {
    Device& device = *handle.device;
    std::unique_lock<Mutex> lock(device.mutex);
    // An unplugged device answers nothing (video_ioctl2 on an unregistered node).
    if (device.unplugged) return -ENODEV;
    if (!arg) return -EFAULT;
    const DeviceConfig& config = device.config;
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto& cap = *static_cast<v4l2_capability*>(arg);
            std::memset(&cap, 0, sizeof cap);
            CopyText(cap.driver, sizeof cap.driver, "uvcvideo");
            CopyText(cap.card, sizeof cap.card, config.card);
            CopyText(cap.bus_info, sizeof cap.bus_info, config.bus);
            // Encodes 6.1.0 with the major number in bits 16 and up and the minor in bits 8 to 15,
            // which gives 0x060100.
            cap.version = (6u << 16) | (1u << 8);
            cap.device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
            // V4L2_CAP_DEVICE_CAPS tells the application that the device_caps field is filled in.
            cap.capabilities = cap.device_caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto& fmt = *static_cast<v4l2_fmtdesc*>(arg);
            // The error for an index past the end is how an application's enumeration loop finds
            // out that it is finished.
            if (fmt.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || fmt.index >= config.formats.size()) return -EINVAL;
            const std::uint32_t fourcc = config.formats[fmt.index].fourcc;
            const std::uint32_t index = fmt.index, type = fmt.type;
            std::memset(&fmt, 0, sizeof fmt);
            fmt.index = index;
            fmt.type = type;
            fmt.pixelformat = fourcc;
            fmt.flags = fourcc == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
            CopyText(fmt.description, sizeof fmt.description,
                     fourcc == V4L2_PIX_FMT_MJPEG  ? "Motion-JPEG"
                     : fourcc == V4L2_PIX_FMT_YUYV ? "YUYV 4:2:2"
                                                   : "Raw");
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES:
            return EnumFrameSizes(device, *static_cast<v4l2_frmsizeenum*>(arg));
        case VIDIOC_ENUM_FRAMEINTERVALS:
            return EnumFrameIntervals(device, *static_cast<v4l2_frmivalenum*>(arg));
        case VIDIOC_G_FMT: {
            auto& fmt = *static_cast<v4l2_format*>(arg);
            if (fmt.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
            fmt.fmt.pix = device.pix;
            return 0;
        }
        case VIDIOC_TRY_FMT:
        case VIDIOC_S_FMT: {
            auto& fmt = *static_cast<v4l2_format*>(arg);
            if (fmt.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
            const FrameSize* size = nullptr;
            v4l2_pix_format pix = fmt.fmt.pix;
            TryFormat(config, pix, &size);
            // TRY_FMT shares the calculation but changes no device state and needs no ownership.
            if (request == VIDIOC_S_FMT) {
                if (!AcquireLocked(device, handle)) return -EBUSY;
                // The format cannot change while buffers are allocated.
                if (!device.buffers.empty()) return -EBUSY;
                device.pix = pix;
                // A new format resets the interval, so an application must send S_PARM after S_FMT
                // for its rate to last.
                device.interval = DefaultInterval(config, size);
            }
            fmt.fmt.pix = pix;
            return 0;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            auto& parm = *static_cast<v4l2_streamparm*>(arg);
            if (parm.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
            if (request == VIDIOC_S_PARM) {
                if (!AcquireLocked(device, handle)) return -EBUSY;
                if (device.streaming) return -EBUSY;
                device.interval = NearestInterval(config, CurrentSize(device), parm.parm.capture.timeperframe);
            }
            // The request was read above, before this clears it; the reply carries the interval in
            // effect, which may differ from the one asked for.
            std::memset(&parm.parm, 0, sizeof parm.parm);
            parm.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            parm.parm.capture.timeperframe = device.interval;
            return 0;
        }
        case VIDIOC_REQBUFS:
            return RequestBuffers(device, handle, *static_cast<v4l2_requestbuffers*>(arg));
        case VIDIOC_QUERYBUF: {
            auto& buffer = *static_cast<v4l2_buffer*>(arg);
            if (buffer.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer.index >= device.buffers.size()) return -EINVAL;
            FillBuffer(device, buffer.index, buffer);
            return 0;
        }
        case VIDIOC_QBUF: {
            auto& buffer = *static_cast<v4l2_buffer*>(arg);
            if (device.owner && device.owner != &handle) return -EBUSY;
            // Only a buffer the application holds may be queued, so queuing the same one twice
            // gives EINVAL and the queue never has duplicates.
            if (buffer.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer.memory != V4L2_MEMORY_MMAP ||
                buffer.index >= device.buffers.size() ||
                device.buffers[buffer.index].state != Buffer::State::Dequeued) {
                return -EINVAL;
            }
            device.buffers[buffer.index].state = Buffer::State::Queued;
            device.queued.push_back(buffer.index);
            FillBuffer(device, buffer.index, buffer);
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto& buffer = *static_cast<v4l2_buffer*>(arg);
            if (device.owner && device.owner != &handle) return -EBUSY;
            if (buffer.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer.memory != V4L2_MEMORY_MMAP) return -EINVAL;
            if (!device.streaming) return -EINVAL;
            // A non-blocking handle never reaches the wait below.
            if (device.done.empty() && handle.nonBlocking) return -EAGAIN;
            // Waiting releases the lock, which the timer thread needs to deliver a frame. An
            // unplug or a STREAMOFF also ends the wait, and the next two checks tell them apart:
            // EIO for the first, EINVAL for the second.
            device.changed.wait(lock, [&] { return !device.done.empty() || !device.streaming || device.unplugged; });
            if (device.unplugged) return -EIO;
            if (device.done.empty()) return -EINVAL;
            const std::uint32_t index = device.done.front();
            device.done.pop_front();
            device.buffers[index].state = Buffer::State::Dequeued;
            FillBuffer(device, index, buffer);
            // Taking the last finished buffer must also clear the owner's readiness, or its
            // descriptor would go on reporting a frame.
            device.SignalLocked();
            lastDequeueNs = NowNs();
            return 0;
        }
        case VIDIOC_STREAMON: {
            if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
            if (!AcquireLocked(device, handle)) return -EBUSY;
            if (device.buffers.empty()) return -EINVAL;
            // A repeated STREAMON succeeds without restarting anything; assigning over a joinable
            // thread would end the program.
            if (device.streaming) return 0;
            device.streaming = true;
            // Sequence and delivery counts start again with each stream, so unplug-after and
            // stall-after count frames since the latest STREAMON.
            device.sequence = 0;
            device.delivered = 0;
            // The new thread first needs the mutex held here, so it starts its work only after
            // this request has finished.
            device.timer = std::thread(RunTimer, &device);
            return 0;
        }
        case VIDIOC_STREAMOFF: {
            if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
            if (device.owner && device.owner != &handle) return -EBUSY;
            // Also run when not streaming: buffers queued before any STREAMON go back to the
            // application.
            StreamOffLocked(device, lock);
            return 0;
        }
        case VIDIOC_ENUMINPUT: {
            auto& input = *static_cast<v4l2_input*>(arg);
            if (input.index != 0) return -EINVAL;
            std::memset(&input, 0, sizeof input);
            CopyText(input.name, sizeof input.name, "Camera 1");
            input.type = V4L2_INPUT_TYPE_CAMERA;
            return 0;
        }
        case VIDIOC_G_INPUT:
            *static_cast<int*>(arg) = 0;
            return 0;
        default:
            // The usual errno for a request that a device does not support.
            return -ENOTTY;
    }
}

}  // namespace V4l2Emu
