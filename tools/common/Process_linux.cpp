// The process frame on Linux: argv, getenv, /dev/null for closed descriptors, SIGPIPE.
#include "tools/common/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace Vornet::Grabix::Tools {

std::vector<std::string> CommandLineWords(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::string> EnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::filesystem::path PathFromUtf8(const std::string& text) { return std::filesystem::path(text); }

std::string PathToUtf8(const std::filesystem::path& path) { return path.string(); }

void PrepareStandardStreams() {
    // Read-only: writes to it fail with EBADF as they would have.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace Vornet::Grabix::Tools
