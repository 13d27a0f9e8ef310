// The "V4L2" camera session: streams one V4L2 camera's frames to observers.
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

// An ICameraSession over one camera source, whose GetPath() is the device
// node. Start opens the device, negotiates the initializer's format (S_FMT,
// S_PARM), maps the buffers and starts streaming on the caller's thread, so
// that a busy device or a refused format makes Start throw; the session's
// thread then polls the device and the stop descriptor, hands each frame to
// the observers straight from the mapped buffer and queues it again.
//
// Options (CaptureSessionInitializer::options; any other key fails Start):
//   buffers        memory-mapped buffers to ask for, 1..32 (default 4)
//   frames         end as Completed after this many frames
//   seconds        end as Completed after this many seconds (decimal)
//   stall-seconds  fail when no frame comes for this long (decimal, default 5)
//   convert        RGB24: frames converted with libv4lconvert to packed RGB
//                  ("RGB3", a copy in a buffer of the session); default none,
//                  the camera's own format, straight from the mapped buffer
//
// Ends: Completed (a limit reached), Stopped (Stop or the last handle),
// Failed (the device went away, stopped delivering, or an error). Every end
// stops streaming, unmaps every buffer and closes the device before
// OnSessionEnded.
class V4l2CameraSession final : public CaptureSession<ICameraSession> {
public:
    // The session creator: throws CaptureException unless the initializer
    // holds exactly one source with a device path.
    static boost::intrusive_ptr<ICaptureSession> Create(const CaptureSessionInitializer& initializer);

    // Open the device for the query and close it again; throw CaptureException
    // naming the device when it cannot be opened or queried. Any thread.
    std::vector<VideoFormat> GetFormats() const override;
    // While running, the format in use; else the initializer's format as the
    // device would negotiate it now (without changing the device).
    VideoFormat GetFormat() const override;

    static constexpr std::uint32_t kDefaultBuffers = 4;

protected:
    std::unique_ptr<SessionWork> PrepareWork() override;

private:
    V4l2CameraSession(std::string path, VideoFormat wanted, std::map<std::string, std::string> options);
    ~V4l2CameraSession() override = default;

    const std::string path;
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
