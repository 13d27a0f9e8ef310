// The "V4L2" camera session: streams one V4L2 camera's frames to observers.
#include "camera/V4l2CameraSession.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <time.h>

#include <cerrno>

#include "camera/CameraOptions.h"
#include "camera/FrameTally.h"
#include "camera/V4l2Converter.h"
#include "camera/V4l2Device.h"
#include "support/CaptureError.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

// Streams a V4L2 camera by waiting in poll on both the device and the session's stop descriptor,
// so a stop request ends the wait at once. PrepareWork sets the device up and starts its stream,
// then gives the device to a StreamWork. Run takes each filled buffer, delivers it, converted to
// RGB24 if asked, and queues it again, then closes the device when the loop ends. The negotiated
// format is what the session keeps for GetFormat, under its mutex.
constexpr std::uint32_t kMaxBuffers = 32;

std::int64_t MonotonicUs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The run's settings, read from the options by Start.
struct StreamSettings {
    std::uint32_t buffers = V4l2CameraSession::kDefaultBuffers;
    StreamLimits limits;
    bool convertToRgb = false;  // frames converted to RGB24 with libv4lconvert
};

StreamSettings ParseOptions(const std::string& path, const std::map<std::string, std::string>& options) {
    const OptionContext context{"V4L2", path};
    StreamSettings settings;
    for (const auto& option : options) {
        const std::string& key = option.first;
        const std::string& value = option.second;
        if (ParseLimitOption(context, key, value, settings.limits)) continue;
        if (key == "buffers") {
            settings.buffers = std::uint32_t(ParseCountOption(context, key, value, 1, kMaxBuffers));
        } else if (key == "convert") {
            // RGB24 is the one value accepted; the camera's own format is had by leaving the
            // option out, not by naming it.
            if (value != "RGB24")
                RaiseBadOption(context, key, value, "RGB24 (or no convert option for the camera's own format)");
            settings.convertToRgb = true;
        } else {
            RaiseCaptureError("V4L2 session on " + path + ": unknown option \"" + key +
                              "\" (known: buffers, frames, seconds, stall-seconds, convert)");
        }
    }
    return settings;
}

// One streaming run. Owns the open device; never touches the session.
class StreamWork final : public SessionWork {
public:
    // The parameter named device is already moved from when the tally is built, so the path is
    // read through this->device. For that the tally must stay declared after the device.
    StreamWork(std::unique_ptr<V4l2Device> device, std::unique_ptr<V4l2Converter> converter, VideoFormat format,
               StreamSettings settings)
        : device(std::move(device)),
          converter(std::move(converter)),
          format(format),
          settings(settings),
          tally("V4L2", this->device->Path(), settings.limits.frames) {}

    SessionResult Run(SessionContext& context) override {
        SessionResult result = Stream(context);
        // Every end leaves the device as it found it, before OnSessionEnded.
        device->Close();
        return result;
    }

private:
    SessionResult Stream(SessionContext& context) {
        const std::int64_t start = MonotonicUs();
        // Counts the wait for the first frame from the start, so a camera that never delivers
        // still runs into the stall limit.
        std::int64_t lastFrame = start;
        // Index 0 is the device and index 1 the stop descriptor; the tests after poll rely on this
        // order.
        pollfd watches[2] = {{device->Descriptor(), POLLIN, 0}, {context.GetStopDescriptor(), POLLIN, 0}};
        for (;;) {
            if (context.IsStopRequested()) return End(SessionState::Stopped, "stopped", start);
            const std::int64_t now = MonotonicUs();
            std::int64_t waitUs = lastFrame + settings.limits.stallUs - now;
            if (settings.limits.durationUs) waitUs = std::min(waitUs, start + settings.limits.durationUs - now);
            // Tested before the wait is, because a finished duration also makes the wait zero or
            // negative and would then be reported as a stall.
            if (settings.limits.durationUs && now - start >= settings.limits.durationUs) {
                return End(SessionState::Completed, "completed", start);
            }
            if (waitUs <= 0) {
                return Fail("no frame came for " + SecondsText(settings.limits.stallUs) +
                                " s: the device stopped delivering; check the camera and its cable",
                            start);
            }
            watches[0].revents = watches[1].revents = 0;
            // Rounds up to whole milliseconds: 1500 us becomes 2 ms. Rounding down would turn the
            // last 999 us into a timeout of 0 and spin until the limit is reached.
            const int ready = ::poll(watches, 2, int((waitUs + 999) / 1000));
            if (ready < 0) {
                // An interrupted wait starts over at the top, where the remaining time is worked
                // out afresh.
                if (errno == EINTR) continue;
                return Fail("poll failed: " + DescribeErrno(errno), start);
            }
            if (watches[1].revents) continue;  // the stop request, handled at the top
            if (watches[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                return Fail("the device went away (poll reported an error); was it unplugged?", start);
            }
            // A timeout also ends up here, and the checks at the top then decide which limit was
            // reached.
            if (!(watches[0].revents & POLLIN)) continue;
            // Every buffer that is ready, one at a time, each queued again as soon as the observers return.
            for (;;) {
                DequeuedFrame taken;
                const int error = device->Dequeue(taken);
                // No further buffer is filled, so control goes back to poll.
                if (error == EAGAIN) break;
                if (error == ENODEV)
                    return Fail("the device went away (VIDIOC_DQBUF: " + DescribeErrno(error) + "); was it unplugged?",
                                start);
                if (error != 0) return Fail("VIDIOC_DQBUF failed: " + DescribeErrno(error), start);
                // Set for damaged frames too: they show that the device is still delivering, so
                // they hold off the stall limit.
                lastFrame = MonotonicUs();
                Deliver(context, taken, lastFrame);
                // Queued only after delivery, because an unconverted frame points into this buffer
                // and the driver may overwrite it once it is queued.
                if (const int queueError = device->Queue(taken.index)) {
                    return Fail(
                        queueError == ENODEV
                            ? "the device went away (VIDIOC_QBUF: " + DescribeErrno(queueError) + "); was it unplugged?"
                            : "VIDIOC_QBUF failed: " + DescribeErrno(queueError),
                        start);
                }
                if (tally.LimitReached()) return End(SessionState::Completed, "completed", start);
            }
        }
    }

    void Deliver(SessionContext& context, const DequeuedFrame& taken, std::int64_t dequeuedUs) {
        // The driver's 32-bit counter, extended: a gap is frames the device dropped.
        std::uint64_t sequence = taken.sequence;
        // The first frame has no predecessor, so it keeps the driver's number and counts no drops.
        // Damaged frames count as predecessors as well.
        if (tally.Delivered() > 0 || damaged > 0) {
            // Unsigned subtraction carries over the counter's wrap: from 0xFFFFFFFF to 1 the step
            // is 2, which is one dropped frame. A step of 0x80000000 or more is not counted as
            // dropped frames.
            const std::uint32_t step = taken.sequence - lastSequence;
            sequence = extendedSequence + step;
            if (step > 1 && step < 0x80000000u) tally.CountDropped(step - 1);
        }
        lastSequence = taken.sequence;
        extendedSequence = sequence;
        const std::uint8_t* data = taken.data;
        std::size_t size = taken.size;
        // Data the driver marks as damaged is not given to the converter. A result size of 0 means
        // that the conversion failed, and the test below handles both cases together.
        if (converter && !taken.error) {
            std::string error;
            size = converter->Convert(taken.data, taken.size, error);
            data = converter->Output();
        }
        if (taken.error || size == 0) {
            // A frame the driver marks as damaged (or that cannot be converted) is not passed on; it counts as dropped.
            ++damaged;
            tally.CountDropped();
        } else {
            VideoFrame frame;
            frame.data = data;
            frame.size = size;
            frame.format = format;
            frame.bytesPerLine = converter ? converter->BytesPerLine() : device->BytesPerLine();
            frame.sequence = sequence;
            // The driver's time is used only when it is marked monotonic; otherwise the moment of
            // dequeuing, read from CLOCK_MONOTONIC, stands in.
            frame.timestampUs = taken.monotonic ? taken.timestampUs : dequeuedUs;
            context.DeliverFrame(frame);
            tally.CountDelivered(size);
        }
        tally.Report(context);
    }

    SessionResult End(SessionState state, const std::string& how, std::int64_t start) const {
        return tally.End(state, how, format, MonotonicUs() - start);
    }

    SessionResult Fail(const std::string& what, std::int64_t start) const {
        return tally.Fail(what, format, MonotonicUs() - start);
    }

    const std::unique_ptr<V4l2Device> device;
    const std::unique_ptr<V4l2Converter> converter;  // null: frames in the camera's own format
    const VideoFormat format;
    const StreamSettings settings;
    FrameTally tally;
    std::uint64_t damaged = 0;
    std::uint32_t lastSequence = 0;
    std::uint64_t extendedSequence = 0;
};

}  // namespace

V4l2CameraSession::V4l2CameraSession(std::string path, VideoFormat wanted, std::map<std::string, std::string> options)
    : CaptureSession<ICameraSession>("V4L2"), path(std::move(path)), wanted(wanted), options(std::move(options)) {}

// Checks only that there is one source with a path. The device is not opened, so a wrong path
// shows up later, when the formats are asked for or a run is prepared.
boost::intrusive_ptr<ICaptureSession> V4l2CameraSession::Create(const CaptureSessionInitializer& initializer) {
    const CaptureSourceList* sources = initializer.sources.get();
    if (!sources || sources->size() != 1 || !sources->front()) {
        RaiseCaptureError("V4L2 session: needs exactly one camera source (got " +
                          std::to_string(sources ? sources->size() : 0) +
                          "); make it with MakeCaptureSource from a camera monitor's DeviceInfo");
    }
    const ICaptureSource& source = *sources->front();
    const std::string path = source.GetPath();
    if (path.empty()) {
        RaiseCaptureError("V4L2 session: the source " + source.GetId() +
                          " has no device path; make it with MakeCaptureSource from a camera monitor's DeviceInfo");
    }
    return boost::intrusive_ptr<ICaptureSession>(new V4l2CameraSession(path, initializer.format, initializer.options));
}

std::vector<VideoFormat> V4l2CameraSession::GetFormats() const { return V4l2Device(path).EnumerateFormats(); }

VideoFormat V4l2CameraSession::GetFormat() const {
    {
        // While a run is going the stored format answers, without opening the device again.
        // Otherwise the lock is released before the device is opened for a trial of the wanted
        // format.
        MutexLock lock(mutex);
        if (hasNegotiated && IsRunning()) return negotiated;
    }
    return V4l2Device(path).TryFormat(wanted);
}

std::unique_ptr<SessionWork> V4l2CameraSession::PrepareWork() {
    // Parsed before the device is opened, so a bad option fails without touching the camera.
    const StreamSettings settings = ParseOptions(path, options);
    auto device = std::make_unique<V4l2Device>(path);
    // The format has to be settled before the buffers are allocated, as their size depends on it,
    // and the buffers must exist before the stream is turned on.
    VideoFormat format = device->SetFormat(wanted);
    std::unique_ptr<V4l2Converter> converter;
    if (settings.convertToRgb) {
        converter = std::make_unique<V4l2Converter>(device->Descriptor(), path);
        // Changed only in this copy, after the device has been set, so the frames and GetFormat
        // describe the converted data while the camera keeps its own format.
        format.fourcc = V4L2_PIX_FMT_RGB24;
    }
    device->AllocateBuffers(settings.buffers);
    device->StreamOn();
    {
        // Stored once the stream is on, so a set-up that fails earlier leaves the previous values
        // alone.
        MutexLock lock(mutex);
        negotiated = format;
        hasNegotiated = true;
    }
    return std::make_unique<StreamWork>(std::move(device), std::move(converter), format, settings);
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
