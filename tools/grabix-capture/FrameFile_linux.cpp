// Frame files over open, write, rename and access.
#include "FrameFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace Vornet::Grabix::CaptureTool {

// Writes the bytes to a temporary file beside the target and renames it only after the writes and
// the close have succeeded, so a reader of the final name does not see a half-written frame.
// O_TRUNC empties a .part file left from an earlier run. After the file is open, each failure path
// removes it. Two calls for the same path must not overlap, because they would share the temporary
// name.
std::string WriteFileComplete(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const std::string temporary = path + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot create " + temporary + ": " + std::strerror(errno);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = ::write(fd, data + done, size - done);
        // A signal before any byte was written is no failure: try the same piece again.
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            // The text is taken first, because close and unlink may change errno.
            const std::string reason = count < 0 ? std::strerror(errno) : "no progress";
            ::close(fd);
            ::unlink(temporary.c_str());
            return "cannot write " + temporary + ": " + reason;
        }
        // write may take fewer bytes than asked; the loop goes on from there.
        done += std::size_t(count);
    }
    // Some file systems report a failed write only at close.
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

std::string CheckWritableFolder(const std::string& path) {
    // Making a file in a folder needs both rights: write to add the name, execute to reach it.
    if (::access(path.c_str(), W_OK | X_OK) != 0) {
        return "cannot write into " + path + ": " + std::generic_category().message(errno);
    }
    return {};
}

}  // namespace Vornet::Grabix::CaptureTool
