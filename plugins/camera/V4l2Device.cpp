// One open V4L2 capture device: its descriptor, format negotiation and the
// memory-mapped streaming buffers, owned with RAII.
#include "camera/V4l2Device.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>

#include "support/CaptureError.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

// Opens a V4L2 capture node, settles the format it will deliver and takes frames from buffers the
// driver shares with the process. Enumeration turns the driver's lists and ranges into concrete
// sizes and intervals; TryFormat picks among them without changing the device, and SetFormat
// applies that choice. The calls build on one another: SetFormat, AllocateBuffers, which also
// queues the buffers, StreamOn, then Dequeue and Queue in turn. Set-up calls throw on failure,
// while Dequeue and Queue return errno values for the streaming loop to judge. Close undoes the
// steps in reverse order and also serves the destructor.
constexpr std::uint32_t kCapture = V4L2_BUF_TYPE_VIDEO_CAPTURE;

// Sizes and rates offered from a stepwise or continuous range: the common
// ones that fall inside it, besides its two ends.
constexpr std::pair<std::uint32_t, std::uint32_t> kCommonSizes[] = {
    {160, 120},  {176, 144},  {320, 180},   {320, 240},   {352, 288},   {424, 240},   {640, 360},
    {640, 480},  {800, 448},  {800, 600},   {848, 480},   {960, 540},   {1024, 576},  {1024, 768},
    {1280, 720}, {1280, 960}, {1280, 1024}, {1600, 1200}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
constexpr std::uint32_t kCommonRates[] = {120, 60, 50, 30, 25, 24, 20, 15, 10, 5, 2, 1};

// Compares n1/d1 with n2/d2 by cross-multiplying, which is exact where doubles would round: 1/60 <
// 1/30 because 1 * 30 < 1 * 60. The 64-bit products cannot overflow. Both denominators must be
// nonzero, which callers check first.
bool Less(std::uint32_t n1, std::uint32_t d1, std::uint32_t n2, std::uint32_t d2) {
    return std::uint64_t(n1) * d2 < std::uint64_t(n2) * d1;
}

// An unknown interval, written 0/0, counts as zero seconds instead of dividing by zero.
double Seconds(std::uint32_t numerator, std::uint32_t denominator) {
    return denominator == 0 ? 0.0 : double(numerator) / denominator;
}

std::string SizeText(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

V4l2Device::V4l2Device(std::string nodePath) : path(std::move(nodePath)) {
    // Non-blocking mode makes VIDIOC_DQBUF answer EAGAIN when no frame is ready instead of
    // waiting, which Dequeue relies on.
    file = FileDescriptor(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsValid()) {
        // Saved at once, because building the strings below may change errno.
        const int error = errno;
        std::string hint;
        if (error == EACCES || error == EPERM) hint = "; check its permissions (membership of the video group)";
        if (error == ENOENT || error == ENODEV || error == ENXIO) hint = "; is the camera plugged in?";
        RaiseCaptureError("V4L2 camera " + path + ": cannot be opened: " + DescribeErrno(error) + hint);
    }
    v4l2_capability capability{};
    if (const int error = Request(VIDIOC_QUERYCAP, &capability)) Fail("VIDIOC_QUERYCAP", error);
    // `capabilities` describes the whole physical device, while `device_caps` covers just this
    // node. Preferring the latter keeps a camera's metadata node, for example, from passing as a
    // capture node.
    const std::uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
        RaiseCaptureError("V4L2 camera " + path + ": is no single-planar video capture device" +
                          ((caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) ? " (multi-planar devices are not supported)" : ""));
    }
    if (!(caps & V4L2_CAP_STREAMING)) {
        RaiseCaptureError("V4L2 camera " + path + ": offers no streaming I/O (memory-mapped buffers)");
    }
    v4l2_streamparm parameters{};
    parameters.type = kCapture;
    // A failing G_PARM is no error here: it means that the driver has no settable interval, and
    // SetFormat then leaves out S_PARM.
    canSetInterval =
        Request(VIDIOC_G_PARM, &parameters) == 0 && (parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME);
}

V4l2Device::~V4l2Device() { Close(); }

// Returns the error instead of throwing, so that callers can treat the same failure as the end of
// a list, a missing feature or a fatal error.
int V4l2Device::Request(unsigned long request, void* argument) const {
    for (;;) {
        if (::ioctl(file.Get(), request, argument) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

void V4l2Device::Fail(const std::string& what, int error) const {
    if (error == EBUSY) {
        RaiseCaptureError("V4L2 camera " + path + ": busy: another program is using it (" + what + ": " +
                          DescribeErrno(error) + "); close that program or pick another camera");
    }
    if (error == ENODEV) {
        RaiseCaptureError("V4L2 camera " + path + ": the device is gone (" + what + ": " + DescribeErrno(error) +
                          "); was it unplugged?");
    }
    RaiseCaptureError("V4L2 camera " + path + ": " + what + " failed: " + DescribeErrno(error));
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> V4l2Device::EnumerateSizes(std::uint32_t fourcc) const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    // Any error ends the list, not just EINVAL, since a driver may lack this request altogether;
    // the fallback below then supplies a size.
    for (std::uint32_t index = 0;; ++index) {
        v4l2_frmsizeenum size{};
        size.index = index;
        size.pixel_format = fourcc;
        if (Request(VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.emplace_back(size.discrete.width, size.discrete.height);
            continue;
        }
        const v4l2_frmsize_stepwise& range = size.stepwise;
        // A step of zero would make the remainders below divide by zero, so it counts as 1.
        const std::uint32_t stepX = std::max<std::uint32_t>(1, range.step_width);
        const std::uint32_t stepY = std::max<std::uint32_t>(1, range.step_height);
        sizes.emplace_back(range.min_width, range.min_height);
        for (const auto& common : kCommonSizes) {
            // The range checks come first so that the unsigned subtractions cannot wrap. With a
            // minimum of 160x120 and steps of 16x8, 640x480 is kept (480 % 16 and 360 % 8 are 0),
            // but 320x180 is dropped (60 % 8 is 4).
            if (common.first >= range.min_width && common.first <= range.max_width &&
                common.second >= range.min_height && common.second <= range.max_height &&
                (common.first - range.min_width) % stepX == 0 && (common.second - range.min_height) % stepY == 0) {
                sizes.push_back(common);
            }
        }
        sizes.emplace_back(range.max_width, range.max_height);
        break;  // a range is the only entry
    }
    if (sizes.empty()) {
        // No size enumeration: the size TRY_FMT gives for the current one.
        v4l2_format query{};
        query.type = kCapture;
        if (Request(VIDIOC_G_FMT, &query) == 0) {
            query.fmt.pix.pixelformat = fourcc;
            // TRY_FMT may succeed with a different pixel format put in place of the one asked for,
            // and its size would say nothing about `fourcc`.
            if (Request(VIDIOC_TRY_FMT, &query) == 0 && query.fmt.pix.pixelformat == fourcc) {
                sizes.emplace_back(query.fmt.pix.width, query.fmt.pix.height);
            }
        }
    }
    // Removes neighbouring duplicates only, which is enough for a range: kCommonSizes ascends by
    // width, then height, so a common size equal to an end of the range lands right beside it.
    // Discrete sizes keep the driver's order.
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

V4l2Device::Intervals V4l2Device::EnumerateIntervals(std::uint32_t fourcc, std::uint32_t width,
                                                     std::uint32_t height) const {
    Intervals result;
    for (std::uint32_t index = 0;; ++index) {
        v4l2_frmivalenum interval{};
        interval.index = index;
        interval.pixel_format = fourcc;
        interval.width = width;
        interval.height = height;
        if (Request(VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) break;
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (interval.discrete.denominator != 0) {
                result.list.push_back({interval.discrete.numerator, interval.discrete.denominator});
            }
            continue;
        }
        const v4l2_fract low = interval.stepwise.min, high = interval.stepwise.max, step = interval.stepwise.step;
        // A range without valid ends is dropped whole: `continuous` stays false and the list gains
        // nothing, so later comparisons do not meet a zero denominator.
        if (low.denominator == 0 || high.denominator == 0) break;
        result.continuous = interval.type == V4L2_FRMIVAL_TYPE_CONTINUOUS;
        result.low = {low.numerator, low.denominator};
        result.high = {high.numerator, high.denominator};
        result.list.push_back(result.low);
        for (std::uint32_t rate : kCommonRates) {
            // 1/rate inside (low, high), and for a stepwise range on a step:
            // (1/rate - low) / step = step.den * (low.den - low.num * rate) / (rate * low.den * step.num).
            if (!Less(low.numerator, low.denominator, 1, rate) || !Less(1, rate, high.numerator, high.denominator)) {
                continue;
            }
            if (interval.type == V4L2_FRMIVAL_TYPE_STEPWISE && step.numerator != 0) {
                // The first check above ensures low.num * rate < low.den, so the subtraction
                // cannot wrap. With low 1/60 and step 1/60, rate 30 gives 60 * 30 = 1800 over
                // 1800, a whole step, and is kept; rate 25 gives 2100 over 1500 and is skipped.
                const std::uint64_t top = std::uint64_t(step.denominator) *
                                          (std::uint64_t(low.denominator) - std::uint64_t(low.numerator) * rate);
                const std::uint64_t bottom = std::uint64_t(rate) * low.denominator * step.numerator;
                if (bottom == 0 || top % bottom != 0) continue;
            }
            result.list.push_back({1, rate});
        }
        result.list.push_back(result.high);
        break;
    }
    for (Interval& interval : result.list) {
        // Reducing first lets the plain member comparison below find equal intervals: 2/60 and
        // 1/30 both become 1/30. Just the list is reduced; `low` and `high` keep the driver's
        // numbers.
        const std::uint32_t divisor = std::gcd(interval.numerator, interval.denominator);
        if (divisor > 1) interval = {interval.numerator / divisor, interval.denominator / divisor};
    }
    // Ascending duration puts the fastest interval at the front, where TryFormat looks for its
    // default, and brings duplicates together for std::unique.
    std::stable_sort(result.list.begin(), result.list.end(), [](const Interval& a, const Interval& b) {
        return Less(a.numerator, a.denominator, b.numerator, b.denominator);
    });
    result.list.erase(std::unique(result.list.begin(), result.list.end(),
                                  [](const Interval& a, const Interval& b) {
                                      return a.numerator == b.numerator && a.denominator == b.denominator;
                                  }),
                      result.list.end());
    return result;
}

std::vector<VideoFormat> V4l2Device::EnumerateFormats() const {
    std::vector<VideoFormat> formats;
    for (std::uint32_t index = 0;; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = kCapture;
        const int error = Request(VIDIOC_ENUM_FMT, &description);
        // EINVAL is how the driver marks the end of the list. Other errors throw, so that an
        // unplugged camera is not reported as one with fewer formats.
        if (error == EINVAL) break;
        if (error != 0) Fail("VIDIOC_ENUM_FMT", error);
        for (const auto& size : EnumerateSizes(description.pixelformat)) {
            const Intervals intervals = EnumerateIntervals(description.pixelformat, size.first, size.second);
            VideoFormat format;
            format.fourcc = description.pixelformat;
            format.width = size.first;
            format.height = size.second;
            if (intervals.list.empty()) {
                formats.push_back(format);  // the interval is unknown (0/0)
                continue;
            }
            // Adds one entry per interval, so a pixel format with 3 sizes of 4 intervals each
            // yields 12 entries.
            for (const Interval& interval : intervals.list) {
                format.intervalNumerator = interval.numerator;
                format.intervalDenominator = interval.denominator;
                formats.push_back(format);
            }
        }
    }
    return formats;
}

VideoFormat V4l2Device::CurrentFormat() const {
    v4l2_format query{};
    query.type = kCapture;
    if (const int error = Request(VIDIOC_G_FMT, &query)) Fail("VIDIOC_G_FMT", error);
    VideoFormat format;
    format.fourcc = query.fmt.pix.pixelformat;
    format.width = query.fmt.pix.width;
    format.height = query.fmt.pix.height;
    v4l2_streamparm parameters{};
    parameters.type = kCapture;
    // The interval is optional: without G_PARM, or with a zero denominator, it stays 0/0, which
    // means unknown.
    if (Request(VIDIOC_G_PARM, &parameters) == 0 && parameters.parm.capture.timeperframe.denominator != 0) {
        format.intervalNumerator = parameters.parm.capture.timeperframe.numerator;
        format.intervalDenominator = parameters.parm.capture.timeperframe.denominator;
    }
    return format;
}

VideoFormat V4l2Device::TryFormat(const VideoFormat& wanted) const {
    const VideoFormat current = CurrentFormat();
    // A request with no field set is answered with the current format as it stands, without asking
    // TRY_FMT.
    if (wanted == VideoFormat()) return current;
    v4l2_format query{};
    query.type = kCapture;
    query.fmt.pix.pixelformat = wanted.fourcc ? wanted.fourcc : current.fourcc;
    query.fmt.pix.width = wanted.width ? wanted.width : current.width;
    query.fmt.pix.height = wanted.height ? wanted.height : current.height;
    query.fmt.pix.field = V4L2_FIELD_NONE;
    if (const int error = Request(VIDIOC_TRY_FMT, &query)) {
        RaiseCaptureError("V4L2 camera " + path + ": refuses the format " + FourccToText(query.fmt.pix.pixelformat) +
                          " " + SizeText(query.fmt.pix.width, query.fmt.pix.height) + " (VIDIOC_TRY_FMT: " +
                          DescribeErrno(error) + "); list the formats it offers with grabix-capture --list-formats");
    }
    // Drivers answer a pixel format they lack with one of theirs.
    const std::uint32_t fourcc = wanted.fourcc ? wanted.fourcc : current.fourcc;
    // The list of offered formats is gathered only for the message, so an error while listing just
    // shortens it.
    if (query.fmt.pix.pixelformat != fourcc) {
        std::string offered;
        for (std::uint32_t index = 0;; ++index) {
            v4l2_fmtdesc description{};
            description.index = index;
            description.type = kCapture;
            if (Request(VIDIOC_ENUM_FMT, &description) != 0) break;
            offered += (offered.empty() ? "" : ", ") + FourccToText(description.pixelformat);
        }
        RaiseCaptureError("V4L2 camera " + path + ": does not offer the pixel format " + FourccToText(fourcc) +
                          " (it offers " + (offered.empty() ? std::string("none") : offered) + ")");
    }
    VideoFormat result;
    result.fourcc = query.fmt.pix.pixelformat;
    result.width = query.fmt.pix.width;
    result.height = query.fmt.pix.height;

    const Intervals intervals = EnumerateIntervals(result.fourcc, result.width, result.height);
    // Either part being zero means that no interval was asked for. The current interval is
    // reported only if pixel format and size are also the current ones, as it need not hold for
    // others.
    if (wanted.intervalDenominator == 0 || wanted.intervalNumerator == 0) {
        // The driver's default for the size, which S_FMT sets; fastest offered when unknown.
        if (result.fourcc == current.fourcc && result.width == current.width && result.height == current.height) {
            result.intervalNumerator = current.intervalNumerator;
            result.intervalDenominator = current.intervalDenominator;
        } else if (!intervals.list.empty()) {
            result.intervalNumerator = intervals.list.front().numerator;
            result.intervalDenominator = intervals.list.front().denominator;
        }
        return result;
    }
    const double seconds = Seconds(wanted.intervalNumerator, wanted.intervalDenominator);
    // Inside a continuous range every interval is offered as asked.
    if (intervals.continuous &&
        !Less(wanted.intervalNumerator, wanted.intervalDenominator, intervals.low.numerator,
              intervals.low.denominator) &&
        !Less(intervals.high.numerator, intervals.high.denominator, wanted.intervalNumerator,
              wanted.intervalDenominator)) {
        // Taken exactly as asked, even if not in the list: in a continuous range from 1/60 to 1/5,
        // a wish for 1/28 stays 1/28 instead of moving to 1/30.
        result.intervalNumerator = wanted.intervalNumerator;
        result.intervalDenominator = wanted.intervalDenominator;
        return result;
    }
    // Picks the interval nearest in seconds, not in frames per second. For 1/28 (0.0357 s) with
    // 1/30 and 1/25 on offer, the distances are about 0.0024 and 0.0043, so 1/30 wins. A tie keeps
    // the earlier, faster one. With an empty list the result stays 0/0.
    const Interval* best = nullptr;
    for (const Interval& interval : intervals.list) {
        if (!best || std::fabs(Seconds(interval.numerator, interval.denominator) - seconds) <
                         std::fabs(Seconds(best->numerator, best->denominator) - seconds)) {
            best = &interval;
        }
    }
    if (best) {
        result.intervalNumerator = best->numerator;
        result.intervalDenominator = best->denominator;
    }
    return result;
}

// Goes through TryFormat first, so that an unsupported pixel format is refused with the list of
// offered ones before the device is changed. Call it before AllocateBuffers, since drivers refuse
// a new format with EBUSY once buffers exist.
VideoFormat V4l2Device::SetFormat(const VideoFormat& wanted) {
    const VideoFormat target = TryFormat(wanted);
    v4l2_format request{};
    request.type = kCapture;
    request.fmt.pix.pixelformat = target.fourcc;
    request.fmt.pix.width = target.width;
    request.fmt.pix.height = target.height;
    request.fmt.pix.field = V4L2_FIELD_NONE;
    if (const int error = Request(VIDIOC_S_FMT, &request)) {
        if (error == EBUSY || error == ENODEV) Fail("VIDIOC_S_FMT", error);
        RaiseCaptureError("V4L2 camera " + path + ": refuses the format " + FourccToText(target.fourcc) + " " +
                          SizeText(target.width, target.height) + " (VIDIOC_S_FMT: " + DescribeErrno(error) + ")");
    }
    if (request.fmt.pix.pixelformat != target.fourcc) {
        RaiseCaptureError("V4L2 camera " + path + ": refuses the pixel format " + FourccToText(target.fourcc) +
                          " (VIDIOC_S_FMT set " + FourccToText(request.fmt.pix.pixelformat) + ")");
    }
    // Taken from the driver's reply, because rows may carry padding that the width alone does not
    // show.
    bytesPerLine = request.fmt.pix.bytesperline;
    // The interval is set after the size, because S_FMT may reset it to the driver's default. An
    // unknown interval, 0/0, is not sent.
    if (canSetInterval && target.intervalDenominator != 0 && target.intervalNumerator != 0) {
        v4l2_streamparm parameters{};
        parameters.type = kCapture;
        parameters.parm.capture.timeperframe.numerator = target.intervalNumerator;
        parameters.parm.capture.timeperframe.denominator = target.intervalDenominator;
        if (const int error = Request(VIDIOC_S_PARM, &parameters)) {
            if (error == EBUSY || error == ENODEV) Fail("VIDIOC_S_PARM", error);
            RaiseCaptureError(
                "V4L2 camera " + path + ": refuses the frame interval " + std::to_string(target.intervalNumerator) +
                "/" + std::to_string(target.intervalDenominator) + " s (VIDIOC_S_PARM: " + DescribeErrno(error) + ")");
        }
    }
    // Read back, because the driver may adjust the size and the interval it accepts; the caller
    // gets what is really in force.
    format = CurrentFormat();
    return format;
}

void V4l2Device::AllocateBuffers(std::uint32_t count) {
    v4l2_requestbuffers request{};
    request.count = count;
    request.type = kCapture;
    request.memory = V4L2_MEMORY_MMAP;
    if (const int error = Request(VIDIOC_REQBUFS, &request)) Fail("VIDIOC_REQBUFS", error);
    // The driver writes back the number it granted, which can be lower or higher than asked. The
    // code below therefore uses request.count, not `count`.
    if (request.count == 0) {
        RaiseCaptureError("V4L2 camera " + path + ": VIDIOC_REQBUFS gave no buffers (asked for " +
                          std::to_string(count) + ")");
    }
    // With the space reserved up front, push_back does not have to reallocate after a successful
    // mmap, where a throw would lose the new mapping.
    buffers.reserve(request.count);
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.index = index;
        buffer.type = kCapture;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (const int error = Request(VIDIOC_QUERYBUF, &buffer)) Fail("VIDIOC_QUERYBUF", error);
        void* address = ::mmap(nullptr, buffer.length, PROT_READ, MAP_SHARED, file.Get(), buffer.m.offset);
        if (address == MAP_FAILED) Fail("mmap of buffer " + std::to_string(index), errno);
        // Recorded before queueing, so that Close still unmaps this buffer if Queue or a later
        // buffer fails.
        buffers.push_back({address, buffer.length});
        if (const int error = Queue(index)) Fail("VIDIOC_QBUF", error);
    }
}

void V4l2Device::StreamOn() {
    int type = kCapture;
    if (const int error = Request(VIDIOC_STREAMON, &type)) Fail("VIDIOC_STREAMON", error);
    // Set only after success, so that Close sends STREAMOFF only for a stream that was started.
    streaming = true;
}

// Fills `frame` without copying the image: the data pointer stays good until the buffer is queued
// again or Close unmaps it. On an error `frame` is left as it was.
int V4l2Device::Dequeue(DequeuedFrame& frame) {
    v4l2_buffer buffer{};
    buffer.type = kCapture;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (const int error = Request(VIDIOC_DQBUF, &buffer)) return error;
    // The index selects a mapping below, so one outside the list is reported as an I/O error
    // instead of being used.
    if (buffer.index >= buffers.size()) return EIO;
    frame.index = buffer.index;
    frame.data = static_cast<const std::uint8_t*>(buffers[buffer.index].address);
    // Capped at the mapped length, so that a reader of `size` bytes stays inside the buffer
    // whatever the driver reports.
    frame.size = std::min<std::size_t>(buffer.bytesused, buffers[buffer.index].length);
    frame.sequence = buffer.sequence;
    // Widened before multiplying, so that a 32-bit tv_sec cannot overflow: 12 s and 345678 us
    // become 12345678.
    frame.timestampUs = std::int64_t(buffer.timestamp.tv_sec) * 1000000 + buffer.timestamp.tv_usec;
    frame.monotonic = (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    // A damaged frame still returns 0 and still belongs to the caller, who has to queue its buffer
    // again like that of a good one.
    frame.error = (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0;
    return 0;
}

// Used for the first hand-over in AllocateBuffers and again after each frame. From here on the
// driver may overwrite the buffer, so its data must no longer be read.
int V4l2Device::Queue(std::uint32_t index) {
    v4l2_buffer buffer{};
    buffer.index = index;
    buffer.type = kCapture;
    buffer.memory = V4L2_MEMORY_MMAP;
    return Request(VIDIOC_QBUF, &buffer);
}

void V4l2Device::UnmapAll() noexcept {
    for (const Mapping& mapping : buffers) ::munmap(mapping.address, mapping.length);
    buffers.clear();
}

void V4l2Device::Close() noexcept {
    // Makes a second call harmless, such as the destructor's after an explicit Close.
    if (!file.IsValid()) return;
    if (streaming) {
        int type = kCapture;
        Request(VIDIOC_STREAMOFF, &type);  // fails with ENODEV once unplugged; closing cleans up then
        streaming = false;
    }
    // Noted now because UnmapAll empties the list.
    const bool allocated = !buffers.empty();
    UnmapAll();
    if (allocated) {
        v4l2_requestbuffers request{};
        request.type = kCapture;
        request.memory = V4L2_MEMORY_MMAP;
        // The count is left at zero, which asks the driver to free the buffers. This follows the
        // unmapping because a driver may refuse while buffers are still mapped. The result is
        // ignored: closing the descriptor releases them in any case.
        Request(VIDIOC_REQBUFS, &request);
    }
    file.Reset();
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
