// Saves each frame of a camera session as one file, complete or absent.
#include "FrameWriter.h"

#include <cctype>
#include <cstdio>

#include "FrameFile.h"

namespace Vornet::Grabix::CaptureTool {

// Turns each frame into a file and keeps running figures about them. OnFrame names the file from
// the frame's sequence number and format, writes it, and then updates the figures under the mutex;
// Figures returns a copy from under the same mutex. The first failed write is kept in the error
// text, and later frames are then ignored.
FrameWriter::FrameWriter(std::string destination) : destination(std::move(destination)) {}

std::string FrameWriter::Extension(std::uint32_t fourcc) {
    if (fourcc == FourccFromText("MJPG") || fourcc == FourccFromText("JPEG")) return "jpg";
    std::string text = FourccToText(fourcc);
    std::string extension;
    for (char c : text) {
        // Only letters and digits reach the file name: "Y16 " becomes "y16".
        if (std::isalnum(static_cast<unsigned char>(c))) extension += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension.empty() ? "raw" : extension;
}

std::string FrameWriter::FileName(std::uint64_t sequence, std::uint32_t fourcc) {
    char name[64];
    std::snprintf(name, sizeof name, "frame-%06llu.", static_cast<unsigned long long>(sequence));
    return name + Extension(fourcc);
}

void FrameWriter::OnFrame(ICaptureSession& session, const VideoFrame& frame) {
    {
        // Held only for this look, so Figures need not wait for the disk write below.
        MutexLock lock(mutex);
        if (!figures.error.empty()) return;  // stopping already
    }
    const std::string name = FileName(frame.sequence, frame.format.fourcc);
    const std::string error = WriteFileComplete(destination + "/" + name, frame.data, frame.size);
    if (!error.empty()) {
        {
            // The inner block releases the mutex before Stop is called.
            MutexLock lock(mutex);
            figures.error = error;
        }
        session.Stop();  // from the session's thread: asks, does not wait
        return;
    }
    MutexLock lock(mutex);
    // After sequence 7, a frame numbered 10 adds 2. Frames missing before the first one are not
    // counted.
    if (any && frame.sequence > lastSequence + 1) figures.dropped += frame.sequence - lastSequence - 1;
    if (!any) firstTimestampUs = frame.timestampUs;
    any = true;
    lastSequence = frame.sequence;
    lastTimestampUs = frame.timestampUs;
    ++figures.frames;
    figures.bytes += frame.size;
    figures.lastFile = name;
    if (figures.frames > 1 && lastTimestampUs > firstTimestampUs) {
        // N frames span N - 1 intervals: 31 frames over 1,000,000 µs give 30. The condition above
        // rules out a division by zero.
        figures.fps = double(figures.frames - 1) * 1e6 / double(lastTimestampUs - firstTimestampUs);
    }
}

WriterFigures FrameWriter::Figures() const {
    MutexLock lock(mutex);
    return figures;
}

}  // namespace Vornet::Grabix::CaptureTool
