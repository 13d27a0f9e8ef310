// One open V4L2 capture device: its descriptor, format negotiation and the
// memory-mapped streaming buffers, owned with RAII.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/VideoFormat.h"
#include "support/FileDescriptor.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// A frame taken from the driver with Dequeue: it points into buffer `index`,
// which stays the caller's until Queue(index).
struct DequeuedFrame {
    std::uint32_t index = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint32_t sequence = 0;
    std::int64_t timestampUs = 0;
    bool monotonic = false;  // the driver stamped it with CLOCK_MONOTONIC
    bool error = false;      // the driver flagged the data as damaged
};

// Calls the kernel only through the C library's open, ioctl, mmap, munmap,
// poll and close (a device can be emulated in user space there). Not
// thread-safe: one thread uses an object at a time. Every failure throws
// boost::wrapexcept<CaptureException> with a description that names the
// device node and the request that failed; the object is then left as it was
// before the call (buffers already allocated stay allocated).
class V4l2Device {
public:
    // Opens `path` for streaming (read-write, non-blocking). Throws when it
    // cannot be opened or is no video capture device with streaming I/O.
    explicit V4l2Device(std::string path);
    // Stops streaming, unmaps every buffer and closes the descriptor.
    ~V4l2Device();
    V4l2Device(const V4l2Device&) = delete;
    V4l2Device& operator=(const V4l2Device&) = delete;

    const std::string& Path() const { return path; }
    int Descriptor() const { return file.Get(); }

    // Every pixel format, frame size and interval: discrete lists as the
    // driver gives them; stepwise and continuous ranges as the common sizes
    // and rates they contain, plus their ends.
    std::vector<VideoFormat> EnumerateFormats() const;
    // The device's current format and interval (G_FMT, G_PARM).
    VideoFormat CurrentFormat() const;
    // What `wanted` negotiates to without changing the device (TRY_FMT and
    // the enumerated intervals): zero fields take the current value, the size
    // and interval become the nearest ones offered. Throws when the pixel
    // format is not offered.
    VideoFormat TryFormat(const VideoFormat& wanted) const;
    // Sets the format negotiated from `wanted` (S_FMT, S_PARM) and returns
    // what the driver took. Throws EBUSY as "busy" when another program streams.
    VideoFormat SetFormat(const VideoFormat& wanted);
    // Bytes per row of the format set last (0 for compressed formats).
    std::uint32_t BytesPerLine() const { return bytesPerLine; }

    // Requests `count` memory-mapped buffers, maps and queues them all.
    void AllocateBuffers(std::uint32_t count);
    std::size_t BufferCount() const { return buffers.size(); }
    void StreamOn();
    // Takes the next filled buffer: 0 and `frame` filled, EAGAIN when none is
    // ready, or another errno value (ENODEV after an unplug). Never throws.
    int Dequeue(DequeuedFrame& frame);
    // Gives buffer `index` back to the driver: 0 or an errno value. Never throws.
    int Queue(std::uint32_t index);
    // STREAMOFF, every buffer unmapped, the buffers freed (REQBUFS 0) and the
    // descriptor closed, even where the device is gone; idempotent. Never throws.
    void Close() noexcept;

private:
    struct Interval {
        std::uint32_t numerator = 0, denominator = 0;
    };
    // The intervals offered at one size, fastest first; `low` and `high` the
    // ends of a continuous or stepwise range (else zero).
    struct Intervals {
        std::vector<Interval> list;
        bool continuous = false;
        Interval low, high;
    };
    struct Mapping {
        void* address = nullptr;
        std::size_t length = 0;
    };
    // ioctl, repeated on EINTR: 0 or the errno value.
    int Request(unsigned long request, void* argument) const;
    [[noreturn]] void Fail(const std::string& what, int error) const;
    void UnmapAll() noexcept;
    Intervals EnumerateIntervals(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) const;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> EnumerateSizes(std::uint32_t fourcc) const;

    std::string path;
    FileDescriptor file;
    std::vector<Mapping> buffers;
    bool streaming = false;
    bool canSetInterval = false;
    std::uint32_t bytesPerLine = 0;
    VideoFormat format;  // the format set last
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
