// Saves each frame of a camera session as one file, complete or absent.
#include "FrameWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Vornet::Grabix::CaptureTool {

FrameWriter::FrameWriter(std::string destination) : destination(std::move(destination)) {}

std::string FrameWriter::Extension(std::uint32_t fourcc) {
    if (fourcc == FourccFromText("MJPG") || fourcc == FourccFromText("JPEG")) return "jpg";
    std::string text = FourccToText(fourcc);
    std::string extension;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) extension += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension.empty() ? "raw" : extension;
}

std::string FrameWriter::FileName(std::uint64_t sequence, std::uint32_t fourcc) {
    char name[64];
    std::snprintf(name, sizeof name, "frame-%06llu.", static_cast<unsigned long long>(sequence));
    return name + Extension(fourcc);
}

std::string FrameWriter::WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const std::string temporary = path + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot create " + temporary + ": " + std::strerror(errno);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = ::write(fd, data + done, size - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            const std::string reason = count < 0 ? std::strerror(errno) : "no progress";
            ::close(fd);
            ::unlink(temporary.c_str());
            return "cannot write " + temporary + ": " + reason;
        }
        done += std::size_t(count);
    }
    if (::close(fd) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        return "cannot write " + temporary + ": " + reason;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        return "cannot rename " + temporary + " to " + path + ": " + reason;
    }
    return {};
}

void FrameWriter::OnFrame(ICaptureSession& session, const VideoFrame& frame) {
    {
        MutexLock lock(mutex);
        if (!figures.error.empty()) return;  // stopping already
    }
    const std::string name = FileName(frame.sequence, frame.format.fourcc);
    const std::string error = WriteFile(destination + "/" + name, frame.data, frame.size);
    if (!error.empty()) {
        {
            MutexLock lock(mutex);
            figures.error = error;
        }
        session.Stop();  // from the session's thread: asks, does not wait
        return;
    }
    MutexLock lock(mutex);
    if (any && frame.sequence > lastSequence + 1) figures.dropped += frame.sequence - lastSequence - 1;
    if (!any) firstTimestampUs = frame.timestampUs;
    any = true;
    lastSequence = frame.sequence;
    lastTimestampUs = frame.timestampUs;
    ++figures.frames;
    figures.bytes += frame.size;
    figures.lastFile = name;
    if (figures.frames > 1 && lastTimestampUs > firstTimestampUs) {
        figures.fps = double(figures.frames - 1) * 1e6 / double(lastTimestampUs - firstTimestampUs);
    }
}

WriterFigures FrameWriter::Figures() const {
    MutexLock lock(mutex);
    return figures;
}

}  // namespace Vornet::Grabix::CaptureTool
