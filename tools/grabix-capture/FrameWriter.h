// Saves each frame of a camera session as one file, complete or absent.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Mutex.h"
#include "interfaces/ICaptureSession.h"

namespace Vornet::Grabix::CaptureTool {

// What the writer has done so far.
struct WriterFigures {
    std::uint64_t frames = 0;   // files written
    std::uint64_t dropped = 0;  // gaps in the sequence numbers
    std::uint64_t bytes = 0;
    double fps = 0;        // from the first and the last frame's timestamps
    std::string lastFile;  // the name of the last file written
    std::string error;     // the write that failed, which stopped the session
};

// An observer that writes every frame to DESTINATION/frame-NNNNNN.<ext>
// (NNNNNN the frame's sequence number) through a temporary name and a
// rename. OnFrame runs on the session's thread; Figures on any thread. A
// failed write is recorded and stops the session.
class FrameWriter final : public ICaptureSessionObserver {
public:
    explicit FrameWriter(std::string destination);
    ~FrameWriter() override = default;

    void OnFrame(ICaptureSession& session, const VideoFrame& frame) override;
    WriterFigures Figures() const;

    // "jpg" for MJPG, "yuyv" for YUYV; any other format's code in lower case.
    static std::string Extension(std::uint32_t fourcc);
    // "frame-000042.jpg"
    static std::string FileName(std::uint64_t sequence, std::uint32_t fourcc);

private:
    const std::string destination;
    mutable Mutex mutex;
    WriterFigures figures GRABIX_GUARDED_BY(mutex);
    bool any GRABIX_GUARDED_BY(mutex) = false;  // a frame was seen
    std::uint64_t lastSequence GRABIX_GUARDED_BY(mutex) = 0;
    std::int64_t firstTimestampUs GRABIX_GUARDED_BY(mutex) = 0;
    std::int64_t lastTimestampUs GRABIX_GUARDED_BY(mutex) = 0;
};

}  // namespace Vornet::Grabix::CaptureTool
