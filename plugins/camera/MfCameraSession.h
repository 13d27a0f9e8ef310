// The "MediaFoundation" camera session: streams one camera's frames to
// observers through a Media Foundation source reader. Windows only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Mutex.h"
#include "interfaces/ICameraSession.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "support/CaptureSession.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// An ICameraSession over one camera source whose GetPath() is the device's
// symbolic link (as the "MediaFoundation" monitor reports it). Start opens
// the device (MFCreateDeviceSource), makes a synchronous source reader, sets
// the native media type nearest to the initializer's format on the caller's
// thread, so that a missing or busy device or a refused format makes Start
// throw; the session's thread then calls
// ReadSample in a loop and hands each frame to the observers from the
// sample's locked buffer.
//
// COM (multithreaded apartment) and Media Foundation are started and ended
// on every thread that uses them: the caller's for Create, GetFormats,
// GetFormat and Start; the session's thread for the run.
//
// Options (CaptureSessionInitializer::options; any other key fails Start):
//   frames         end as Completed after this many frames
//   seconds        end as Completed after this many seconds (decimal)
//   stall-seconds  fail when no frame comes for this long (decimal, default 5)
//
// Frames: `sequence` counts frame intervals from the first frame by the
// samples' times, so a gap means frames were dropped; `timestampUs` is the
// sample's time moved onto the steady clock (QueryPerformanceCounter) at the
// first frame.
//
// Ends: Completed (a limit reached), Stopped (Stop or the last handle),
// Failed (the device went away, stopped delivering, or an error). A read that
// blocks when a stop is asked for or the stall time passes is cancelled
// (IMFSourceReader::Flush, then the media source's Shutdown). Every end
// releases the reader and shuts the media source down before OnSessionEnded.
class MfCameraSession final : public CaptureSession<ICameraSession> {
public:
    // The session creator: throws CaptureException unless the initializer
    // holds exactly one source with a symbolic link that Media Foundation
    // lists now as a video capture device (the error names the source's id),
    // or when Media Foundation cannot be started or asked.
    static boost::intrusive_ptr<ICaptureSession> Create(const CaptureSessionInitializer& initializer);

    // Opens the device for the query and releases it again; throws
    // CaptureException naming the device when it cannot be opened or
    // queried. Any thread.
    std::vector<VideoFormat> GetFormats() const override;
    // While running, the format in use; else the native type the
    // initializer's format would be negotiated to now. Throws as GetFormats.
    VideoFormat GetFormat() const override;

protected:
    std::unique_ptr<SessionWork> PrepareWork() override;

private:
    MfCameraSession(std::string id, std::string link, VideoFormat wanted, std::map<std::string, std::string> options);
    ~MfCameraSession() override = default;

    const std::string id;
    const std::string link;
    const VideoFormat wanted;
    const std::map<std::string, std::string> options;

    mutable Mutex mutex;
    // The format negotiated by the last Start.
    VideoFormat negotiated GRABIX_GUARDED_BY(mutex);
    bool hasNegotiated GRABIX_GUARDED_BY(mutex) = false;
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
