// The "MediaFoundation" camera session: streams one camera's frames to
// observers through a Media Foundation source reader.
#include "camera/MfCameraSession.h"

#include <mferror.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "camera/CameraOptions.h"
#include "camera/FrameTally.h"
#include "camera/MediaFoundation.h"
#include "camera/SampleTimeline.h"
#include "support/CaptureError.h"
#include "support/WindowsText.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

// Checks that the camera is present, opens it through Media Foundation and streams its samples to
// observers on the session's thread. Create only checks the source. PrepareWork parses the
// options, opens the device, settles the format and passes the open device to a StreamWork. Its
// Run reads samples in a blocking loop while a ReadWatchdog thread cancels a read that outlasts a
// stop request or a limit. The session and the run share no device state: the negotiated format,
// guarded by the session's mutex, is what GetFormat reports while a run is going.
constexpr const char* kName = "MediaFoundation";
// How long a cancelled read may take to return before the media source is shut down under it.
constexpr std::int64_t kCancelGraceUs = 2000000;

// Microseconds on the steady clock, so a change of the wall clock cannot stretch or cut short a
// deadline. The stream loop and the watchdog both use it, which makes their times comparable.
std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Turns the option map into limits. An unknown name raises an error instead of being skipped, so a
// misspelt limit cannot leave a run without it.
StreamLimits ParseOptions(const std::string& id, const std::map<std::string, std::string>& options) {
    const OptionContext context{kName, id};
    StreamLimits limits;
    for (const auto& option : options) {
        if (ParseLimitOption(context, option.first, option.second, limits)) continue;
        RaiseCaptureError(std::string(kName) + " session on " + id + ": unknown option \"" + option.first +
                          "\" (known: frames, seconds, stall-seconds)");
    }
    return limits;
}

// Raises the error of a failed open or read of camera `id`, worded by what the HRESULT means.
[[noreturn]] void RaiseCameraError(const std::string& id, const char* call, HRESULT result) {
    const std::string what = std::string(call) + ": " + DescribeHresult(result);
    switch (ClassifyCameraFault(result)) {
        case CameraFault::Gone:
            RaiseCaptureError(std::string(kName) + " camera " + id + ": the device is gone (" + what +
                              "); was it unplugged? List the cameras again");
        case CameraFault::Busy:
            RaiseCaptureError(std::string(kName) + " camera " + id + ": the device is in use by another program (" +
                              what + "); close the other program and try again");
        case CameraFault::Denied:
            RaiseCaptureError(std::string(kName) + " camera " + id + ": access denied (" + what +
                              "); allow desktop programs to use the camera in Windows' privacy settings");
        // Has no advice to add, so it leaves the switch for the plain message below, which carries
        // only the call and its HRESULT.
        case CameraFault::Other:
            break;
    }
    RaiseCaptureError(std::string(kName) + " camera " + id + ": " + what);
}

// Throws CaptureException naming `id` unless Media Foundation lists a video
// capture device with symbolic link `link` now. Needs a MediaFoundationScope.
void RequireListed(const std::string& id, const std::string& link) {
    std::vector<MediaFoundationCamera> cameras;
    std::string error;
    // A failed listing is reported apart from an empty one: here nothing is known about the
    // device, while below it is known to be absent.
    if (!ListCameras(cameras, error)) {
        RaiseCaptureError(std::string(kName) + " camera " + id + ": cannot look for the device (" + error + ")");
    }
    for (const MediaFoundationCamera& camera : cameras) {
        if (SameLink(camera.link, link)) return;
    }
    RaiseCaptureError(std::string(kName) + " session: no camera " + id + " is present (Media Foundation lists " +
                      std::to_string(cameras.size()) +
                      (cameras.size() == 1 ? " video capture device" : " video capture devices") +
                      "); was it unplugged? Use an id the " + kName + " camera monitor reports");
}

// A ready MediaFoundationScope on the calling thread, or CaptureException naming `id`.
void RequireReady(const MediaFoundationScope& scope, const std::string& id) {
    // The scope keeps its start-up failure as text instead of throwing, so every user of a scope
    // has to pass through this check before making Media Foundation calls.
    if (!scope.Error().empty()) {
        RaiseCaptureError(std::string(kName) + " camera " + id + ": Media Foundation cannot be used (" + scope.Error() +
                          ")");
    }
}

// An open device and its synchronous reader. Keeps Media Foundation started
// while they live, on whichever thread they are released.
struct OpenedCamera {
    OpenedCamera() = default;
    OpenedCamera(const OpenedCamera&) = delete;
    OpenedCamera& operator=(const OpenedCamera&) = delete;
    ~OpenedCamera() { Close(); }

    // Releases the reader and shuts the media source down. Idempotent; never fails.
    void Close() noexcept {
        // The reader goes first because it was built on the source; the source is then shut down,
        // and only after that is its reference dropped. Reset leaves both pointers null, so a
        // second call, such as the destructor's after Run has closed the camera, finds nothing to
        // do.
        reader.Reset();
        if (source) source->Shutdown();
        source.Reset();
    }

    MediaFoundationStartup startup;  // first in, last out
    ComPtr<IMFMediaSource> source;
    ComPtr<IMFSourceReader> reader;
};

// Opens the device with symbolic link `link`. Needs a MediaFoundationScope.
std::unique_ptr<OpenedCamera> Open(const std::string& id, const std::string& link) {
    // Looking the device up first gives an unplugged camera a message that names its id, rather
    // than a bare HRESULT from the activation below.
    RequireListed(id, link);
    // From here on the device is owned: when a later step raises an error, the destructor shuts
    // down whatever has been opened so far.
    auto camera = std::make_unique<OpenedCamera>();
    if (!camera->startup.Error().empty()) {
        RaiseCaptureError(std::string(kName) + " camera " + id + ": " + camera->startup.Error());
    }
    ComPtr<IMFAttributes> attributes;
    HRESULT result = MFCreateAttributes(&attributes, 2);
    if (SUCCEEDED(result)) {
        result =
            attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    }
    if (SUCCEEDED(result)) {
        result = attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, ToUtf16(link).c_str());
    }
    if (FAILED(result)) RaiseCameraError(id, "MFCreateAttributes", result);
    result = MFCreateDeviceSource(attributes.Get(), &camera->source);
    if (FAILED(result)) RaiseCameraError(id, "MFCreateDeviceSource", result);
    result = MFCreateSourceReaderFromMediaSource(camera->source.Get(), nullptr, &camera->reader);
    if (FAILED(result)) RaiseCameraError(id, "MFCreateSourceReaderFromMediaSource", result);
    return camera;
}

// The native media types of the first video stream, in the device's order.
std::vector<ComPtr<IMFMediaType>> NativeTypes(const std::string& id, IMFSourceReader* reader) {
    std::vector<ComPtr<IMFMediaType>> types;
    // The device does not tell its number of types beforehand, so the index climbs until
    // MF_E_NO_MORE_TYPES. Types are stored without skipping any, which keeps a position in the
    // vector equal to the native type index.
    for (DWORD index = 0;; ++index) {
        ComPtr<IMFMediaType> type;
        const HRESULT result = reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, index, &type);
        if (result == MF_E_NO_MORE_TYPES) break;
        if (FAILED(result)) RaiseCameraError(id, "IMFSourceReader::GetNativeMediaType", result);
        types.push_back(std::move(type));
    }
    return types;
}

// The native type nearest to `wanted`, with its index among `types`.
MediaTypeChoice Negotiate(const std::string& id, IMFSourceReader* reader,
                          const std::vector<ComPtr<IMFMediaType>>& types, const VideoFormat& wanted) {
    ComPtr<IMFMediaType> current;
    const HRESULT result = reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &current);
    if (FAILED(result)) RaiseCameraError(id, "IMFSourceReader::GetCurrentMediaType", result);
    // The type the reader has now is passed along with the list, so the choice can take it into
    // account.
    MediaTypeChoice choice = ChooseMediaType(types, wanted, current.Get());
    // An index equal to the number of types means that none was chosen. Raising here lets
    // PrepareWork use the index on the same vector without a further range check.
    if (choice.index == types.size()) RaiseCaptureError(std::string(kName) + " camera " + id + ": " + choice.error);
    return choice;
}

// Cancels the session thread's ReadSample when a stop is asked for or the
// read's deadline passes: IMFSourceReader::Flush first (it cancels pending
// requests), the media source's Shutdown when the read has not returned
// kCancelGraceUs later. Runs its own thread, joined by the destructor.
class ReadWatchdog {
public:
    // The camera and the stop event are borrowed and must outlive this object; only the done event
    // is its own. That event is manual-reset, so once set it stays set until the thread has seen
    // it.
    ReadWatchdog(OpenedCamera& camera, HANDLE stopEvent)
        : camera(camera), stopEvent(stopEvent), done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!done) {
            RaiseCaptureError(std::string(kName) + " session: cannot make an event (CreateEventW: " +
                              DescribeWindowsError(GetLastError()) + ")");
        }
        try {
            // Should the thread fail to start, the destructor will not run for the half-built
            // object, so the event has to be closed in the handler.
            thread = std::thread([this] { Watch(); });
        } catch (...) {
            CloseHandle(done);
            throw;
        }
    }
    ~ReadWatchdog() {
        // The order matters: the event wakes the thread, the join waits until it no longer uses
        // the camera or the handles, and only then may the event be closed.
        SetEvent(done);
        thread.join();
        CloseHandle(done);
    }
    ReadWatchdog(const ReadWatchdog&) = delete;
    ReadWatchdog& operator=(const ReadWatchdog&) = delete;

    // Around each ReadSample: the read counts as overdue after `deadlineUs` (NowUs).
    void Arm(std::int64_t deadlineUs) {
        // The deadline is stored before the flag, so a watcher that sees the flag set for this
        // read cannot pair it with the deadline of the previous one.
        deadline.store(deadlineUs);
        reading.store(true);
    }
    void Disarm() { reading.store(false); }
    // A read was cancelled: the reader may answer no more.
    bool Cancelled() const { return cancelledAt.load() != 0; }

private:
    void Watch() {
        // This thread calls the reader and the source itself, so it needs a COM apartment of its
        // own.
        ComApartment com;
        bool shutDown = false;
        for (;;) {
            // Taken once per pass, so that the number of handles waited on and the branch chosen
            // below agree. The 100 ms timeout is what lets the thread notice a deadline, since
            // nothing signals one.
            const bool cancelled = Cancelled();
            HANDLE handles[2] = {done, stopEvent};
            // After a cancellation the stop event may stay signalled: then only `done` and the clock count.
            const DWORD outcome = WaitForMultipleObjects(cancelled ? 1 : 2, handles, FALSE, 100);
            if (outcome == WAIT_OBJECT_0 || outcome == WAIT_FAILED) return;
            // Between reads there is nothing to cancel; the stream loop looks at the stop request
            // itself before it reads again.
            if (!reading.load()) continue;
            const std::int64_t now = NowUs();
            // For example, with the last frame at 1000000 and a stall limit of 5000000 the
            // deadline is 6000000. If the thread wakes at 6040000 it flushes then, and from
            // 8040000 on it shuts the source down, provided the read is still pending.
            if (!cancelled && (outcome == WAIT_OBJECT_0 + 1 || now >= deadline.load())) {
                // Recorded before the flush, so a read that returns because of the flush already
                // finds Cancelled() true and is not mistaken for a device failure.
                cancelledAt.store(now);
                camera.reader->Flush(MF_SOURCE_READER_ALL_STREAMS);
            } else if (cancelled && !shutDown && now - cancelledAt.load() >= kCancelGraceUs) {
                // Makes the shutdown happen once, though the thread keeps waking until the
                // destructor signals it.
                shutDown = true;
                camera.source->Shutdown();
            }
        }
    }

    OpenedCamera& camera;
    // Belongs to the session context, so it is waited on but not closed here.
    const HANDLE stopEvent;
    const HANDLE done;
    std::atomic<std::int64_t> deadline{0};
    std::atomic<bool> reading{false};
    // NowUs at the moment of the cancellation, from which the grace period runs; 0 means that no
    // read has been cancelled.
    std::atomic<std::int64_t> cancelledAt{0};
    std::thread thread;
};

// One streaming run. Owns the open device; never touches the session.
class StreamWork final : public SessionWork {
public:
    StreamWork(std::string id, std::unique_ptr<OpenedCamera> camera, VideoFormat format, std::uint32_t bytesPerLine,
               StreamLimits limits)
        : id(std::move(id)), camera(std::move(camera)), format(format), bytesPerLine(bytesPerLine), limits(limits) {}

    SessionResult Run(SessionContext& context) override {
        SessionResult result;
        {
            // The inner block ends this apartment only after the camera is closed, so the COM
            // objects are released while COM is still available on this thread.
            ComApartment com;
            const std::int64_t start = NowUs();
            try {
                result = com.Error().empty()
                             ? Stream(context, start)
                             : Fail("COM cannot be used on the session's thread (" + com.Error() + ")", start);
            } catch (...) {
                // An exception also has to close the device here, before unwinding ends the
                // apartment.
                camera->Close();
                throw;
            }
            // Every end releases the device on this thread, before OnSessionEnded.
            camera->Close();
        }
        return result;
    }

private:
    SessionResult Stream(SessionContext& context, std::int64_t start) {
        // Starting at the run's start gives the first frame the same time limit as later ones, so
        // a camera that never delivers ends the run too.
        std::int64_t lastFrame = start;
        // Lives inside this function so that its thread is joined before Run closes the camera it
        // refers to. The descriptor is an integer that carries the stop event's handle, hence the
        // two casts.
        ReadWatchdog watchdog(*camera,
                              reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(context.GetStopDescriptor())));
        for (;;) {
            // The order of the three checks decides the reported end: a stop goes before the
            // duration limit, and that before a stall. A duration of 0 means no limit.
            if (context.IsStopRequested()) return End(SessionState::Stopped, "stopped", start);
            const std::int64_t now = NowUs();
            if (limits.durationUs && now - start >= limits.durationUs) {
                return End(SessionState::Completed, "completed", start);
            }
            if (now - lastFrame >= limits.stallUs) {
                return Fail("no frame came for " + SecondsText(limits.stallUs) +
                                " s: the device stopped delivering; check the camera and its cable",
                            start);
            }
            // The read may last until the earlier of both limits. With a start at 10 s, a duration
            // of 4 s, a last frame at 12 s and a stall limit of 5 s, that is 14 s rather than 17
            // s.
            std::int64_t deadline = lastFrame + limits.stallUs;
            if (limits.durationUs) deadline = std::min(deadline, start + limits.durationUs);

            DWORD stream = 0, flags = 0;
            LONGLONG time = 0;
            ComPtr<IMFSample> sample;
            watchdog.Arm(deadline);
            const HRESULT result =
                camera->reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &stream, &flags, &time, &sample);
            watchdog.Disarm();
            // A cancelled read: the checks above say why (stop, limit or stall).
            if (watchdog.Cancelled()) continue;
            if (FAILED(result)) {
                if (ClassifyCameraFault(result) == CameraFault::Gone) {
                    return Fail("the device went away (ReadSample: " + DescribeHresult(result) + "); was it unplugged?",
                                start);
                }
                return Fail("ReadSample failed: " + DescribeHresult(result), start);
            }
            if (flags & MF_SOURCE_READERF_ERROR) return Fail("the stream failed (ReadSample reported an error)", start);
            if (flags & MF_SOURCE_READERF_ENDOFSTREAM) {
                return Fail("the device ended its stream; was it unplugged?", start);
            }
            // Handled before the sample is looked at, so a sample that comes with the change is
            // delivered with the new format, and a change that comes without a sample is not lost.
            if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) TakeCurrentType();
            // The last frame time stays as it was, so ticks alone do not hold off the stall limit.
            if (!sample) continue;  // a stream tick: a gap in the stream
            lastFrame = NowUs();
            Deliver(context, sample.Get(), time, lastFrame);
            if (tally.LimitReached()) return End(SessionState::Completed, "completed", start);
        }
    }

    // The device changed its format on its own: frames carry the new one.
    void TakeCurrentType() {
        // If the new type cannot be fetched or understood, the method returns before changing
        // anything, so format, line size and interval keep matching one another.
        ComPtr<IMFMediaType> type;
        if (FAILED(camera->reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &type))) return;
        VideoFormat changed;
        std::string why;
        if (!ReadVideoFormat(type.Get(), changed, why)) return;
        format = changed;
        bytesPerLine = BytesPerLine(type.Get());
        timeline.SetInterval(format);
    }

    void Deliver(SessionContext& context, IMFSample* sample, LONGLONG time, std::int64_t readUs) {
        // Sample times are in 100 ns from the device's clock.
        const SampleTimeline::Place place = timeline.Next(time, readUs);
        tally.CountDropped(place.missed);

        ComPtr<IMFMediaBuffer> buffer;
        BYTE* data = nullptr;
        DWORD length = 0;
        // The tests run from left to right, so the data pointer is set only when Lock was reached
        // and filled it in. An empty but locked buffer therefore still gets its Unlock below.
        if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) || FAILED(buffer->Lock(&data, nullptr, &length)) ||
            length == 0) {
            // A sample whose data cannot be reached is not passed on; it counts as dropped.
            if (data) buffer->Unlock();
            tally.CountDropped();
        } else {
            // The frame points straight into the locked buffer without a copy, so it has to be
            // delivered before the Unlock.
            VideoFrame frame;
            frame.data = data;
            frame.size = length;
            frame.format = format;
            frame.bytesPerLine = bytesPerLine;
            frame.sequence = place.sequence;
            frame.timestampUs = place.timestampUs;
            context.DeliverFrame(frame);
            buffer->Unlock();
            tally.CountDelivered(length);
        }
        // Reached for dropped samples as well, so the report covers those too.
        tally.Report(context);
    }

    SessionResult End(SessionState state, const std::string& how, std::int64_t start) const {
        return tally.End(state, how, format, NowUs() - start);
    }

    SessionResult Fail(const std::string& what, std::int64_t start) const {
        return tally.Fail(what, format, NowUs() - start);
    }

    const std::string id;
    // Should the run never start, destroying this object still closes the device.
    const std::unique_ptr<OpenedCamera> camera;
    VideoFormat format;
    std::uint32_t bytesPerLine;
    const StreamLimits limits;
    // This initialiser reads id and limits, and the timeline's reads format, so both members have
    // to stay declared after them.
    FrameTally tally{kName, id, limits.frames};
    SampleTimeline timeline{format};
};

}  // namespace

MfCameraSession::MfCameraSession(std::string id, std::string link, VideoFormat wanted,
                                 std::map<std::string, std::string> options)
    : CaptureSession<ICameraSession>(kName),
      id(std::move(id)),
      link(std::move(link)),
      wanted(wanted),
      options(std::move(options)) {}

boost::intrusive_ptr<ICaptureSession> MfCameraSession::Create(const CaptureSessionInitializer& initializer) {
    const CaptureSourceList* sources = initializer.sources.get();
    // Covers a missing list, a wrong number of sources and a null entry. The message counts a
    // missing list as 0.
    if (!sources || sources->size() != 1 || !sources->front()) {
        RaiseCaptureError(std::string(kName) + " session: needs exactly one camera source (got " +
                          std::to_string(sources ? sources->size() : 0) +
                          "); make it with MakeCaptureSource from a camera monitor's DeviceInfo");
    }
    const ICaptureSource& source = *sources->front();
    const std::string id = source.GetId();
    const std::string link = source.GetPath();
    if (link.empty()) {
        RaiseCaptureError(std::string(kName) + " session: the source " + id +
                          " has no symbolic link as its path; make it with MakeCaptureSource from the " + kName +
                          " camera monitor's DeviceInfo");
    }
    {
        // Confined to a block because Media Foundation is needed only for the lookup. The device
        // is not opened here, and the options are first checked by PrepareWork.
        MediaFoundationScope scope;
        RequireReady(scope, id);
        RequireListed(id, link);
    }
    return boost::intrusive_ptr<ICaptureSession>(
        new MfCameraSession(id, link, initializer.format, initializer.options));
}

std::vector<VideoFormat> MfCameraSession::GetFormats() const {
    MediaFoundationScope scope;
    RequireReady(scope, id);
    // The device is open only for the length of this call, and no native type is set on it.
    const std::unique_ptr<OpenedCamera> camera = Open(id, link);
    std::vector<VideoFormat> formats;
    for (const ComPtr<IMFMediaType>& type : NativeTypes(id, camera->reader.Get())) {
        VideoFormat format;
        std::string why;
        // A type that cannot be expressed as a VideoFormat is left out, so a position in this list
        // need not be the native type index.
        if (ReadVideoFormat(type.Get(), format, why)) formats.push_back(format);
    }
    return formats;
}

VideoFormat MfCameraSession::GetFormat() const {
    {
        // During a run the stored answer is returned, which avoids opening the device a second
        // time. The lock ends with the block, so it is not held during the slow open below.
        MutexLock lock(mutex);
        if (hasNegotiated && IsRunning()) return negotiated;
    }
    MediaFoundationScope scope;
    RequireReady(scope, id);
    const std::unique_ptr<OpenedCamera> camera = Open(id, link);
    const std::vector<ComPtr<IMFMediaType>> types = NativeTypes(id, camera->reader.Get());
    return Negotiate(id, camera->reader.Get(), types, wanted).format;
}

std::unique_ptr<SessionWork> MfCameraSession::PrepareWork() {
    // Comes first, so a bad option is reported before the camera is touched.
    const StreamLimits limits = ParseOptions(id, options);
    // Declared before the camera, so if a later step throws, the device is closed before this
    // scope ends.
    MediaFoundationScope scope;
    RequireReady(scope, id);
    std::unique_ptr<OpenedCamera> camera = Open(id, link);
    IMFSourceReader* reader = camera->reader.Get();
    const std::vector<ComPtr<IMFMediaType>> types = NativeTypes(id, reader);
    const MediaTypeChoice choice = Negotiate(id, reader, types, wanted);
    // Only the video stream is read.
    reader->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, FALSE);
    // Has to follow the call that deselects every stream, which would otherwise switch this one
    // off again.
    HRESULT result = reader->SetStreamSelection(MF_SOURCE_READER_FIRST_VIDEO_STREAM, TRUE);
    if (FAILED(result)) RaiseCameraError(id, "IMFSourceReader::SetStreamSelection", result);
    // Passes the device's own type object back unchanged, so the reader is asked for something the
    // device itself listed.
    result = reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, types[choice.index].Get());
    if (FAILED(result)) {
        // A device that is gone, busy or denied gets its usual wording; any other failure is
        // reported as a refusal of this format.
        if (ClassifyCameraFault(result) != CameraFault::Other) RaiseCameraError(id, "SetCurrentMediaType", result);
        RaiseCaptureError(std::string(kName) + " camera " + id + ": refuses the format " +
                          DescribeVideoFormat(choice.format) +
                          " it offers (SetCurrentMediaType: " + DescribeHresult(result) + ")");
    }
    const std::uint32_t bytesPerLine = BytesPerLine(types[choice.index].Get());
    {
        // Stored only after the reader has accepted the type, so GetFormat cannot report a format
        // that was refused.
        MutexLock lock(mutex);
        negotiated = choice.format;
        hasNegotiated = true;
    }
    // The scope ends on return, but the OpenedCamera carries its own startup, which keeps Media
    // Foundation running for the session's thread.
    return std::make_unique<StreamWork>(id, std::move(camera), choice.format, bytesPerLine, limits);
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
