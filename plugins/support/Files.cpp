// Small file-system helpers shared by the plug-ins' device sources.
#include "support/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "support/CaptureError.h"
#include "support/FileDescriptor.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

bool ReadRemaining(int descriptor, std::string& text, int& error, std::size_t limit) {
    text.clear();
    char buffer[8192];
    for (;;) {
        // One byte more than the limit tells a file of exactly `limit` bytes
        // from a longer one.
        const std::size_t wanted = std::min(sizeof buffer, limit + 1 - text.size());
        const ssize_t count = ::read(descriptor, buffer, wanted);
        if (count == 0) return true;
        if (count < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > limit) {
            text.resize(limit);
            error = EFBIG;
            return false;
        }
    }
}

int OpenRegularFile(const std::string& path, int& error) {
    // Checked before the open, which a device node may answer with effects
    // of its own, and again on what was opened, in case the path changed.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        error = errno;
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        error = EINVAL;
        return -1;
    }
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsValid()) {
        error = errno;
        return -1;
    }
    if (::fstat(file.Get(), &status) != 0) {
        error = errno;
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        error = EINVAL;
        return -1;
    }
    return file.Release();
}

bool ReadTextFile(const std::string& path, std::string& text, int& error, std::size_t limit) {
    FileDescriptor file(OpenRegularFile(path, error));
    if (!file.IsValid()) return false;
    return ReadRemaining(file.Get(), text, error, limit);
}

std::string DescribeReadError(int error, std::size_t limit) {
    if (error == EINVAL) return "it is not a regular file (a FIFO, device, socket or directory)";
    if (error == EFBIG) return "it is larger than " + std::to_string(limit) + " bytes";
    return DescribeErrno(error);
}

std::string ReadAttribute(const std::string& path) {
    std::string text;
    int error = 0;
    if (!ReadTextFile(path, text, error)) return {};
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

bool ListDirectory(const std::string& path, std::vector<std::string>& names, int& error) {
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(path.c_str()), &::closedir);
    if (!directory) {
        error = errno;
        return false;
    }
    names.clear();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (!entry) break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    if (errno != 0) {
        error = errno;
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

std::string CanonicalPath(const std::string& path) {
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

std::string GetEnvironment(const char* name, const std::string& fallback) {
    // secure_getenv: in a set-user-ID or set-group-ID host the caller's
    // environment must not redirect the monitors to files of its choosing.
    const char* value = ::secure_getenv(name);
    return value && *value ? std::string(value) : fallback;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
