// The child-process runner of the probe tests, over posix_spawn, pipes and poll.
#include "ProbeProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

// Starts a child process, collects its output through two pipes and turns its end into an exit
// code and text. The constructor spawns the child and keeps the read ends; Pump is the one place
// that reads them, filling the buffers from which ReadLine cuts lines and Finish takes the
// remainder. A descriptor of -1 means that stream is closed here, and a pid of -1 means no child
// is left to signal or reap. Finish comes last, since it reaps the child and moves the buffers
// out.
extern char** environ;

namespace ProbeTests {
namespace {

[[noreturn]] void Fail(const std::string& what, int error) {
    throw std::runtime_error(what + " failed: " + std::strerror(error));
}

// Follows the shell's convention, so a child ended by SIGKILL (9) gives 137.
int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ProbeProcess::ProbeProcess(const std::vector<std::string>& arguments, ProbeStdout output) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies dup2 makes on 1 and
    // 2 stay open there.
    if (pipe2(outPipe, O_CLOEXEC) != 0) Fail("pipe2", errno);
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        const int error = errno;
        close(outPipe[0]);
        close(outPipe[1]);
        Fail("pipe2", error);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // With Closed and Full the child gets no write end of the stdout pipe, so the parent reads end
    // of file at once.
    switch (output) {
        case ProbeStdout::Pipe:
            posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
            break;
        case ProbeStdout::Closed:
            posix_spawn_file_actions_addclose(&actions, 1);
            break;
        case ProbeStdout::Full:
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
            break;
    }
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

    std::vector<std::string> argv{GRABIX_PROBE_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    // The pointers aim into the strings of argv, which must not change until posix_spawn has
    // returned.
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const int spawned = posix_spawn(&pid, GRABIX_PROBE_PATH, &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, read would never report end of file and Finish would run
    // to its deadline.
    close(outPipe[1]);
    close(errPipe[1]);
    outFd = outPipe[0];
    errFd = errPipe[0];
    // The destructor does not run when a constructor throws, so the read ends are closed here.
    // posix_spawn returns its error number.
    if (spawned != 0) {
        close(outFd);
        close(errFd);
        pid = -1;
        Fail(std::string("posix_spawn of ") + GRABIX_PROBE_PATH, spawned);
    }
}

ProbeProcess::~ProbeProcess() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        // Reaps the killed child so that it does not stay a zombie.
        waitpid(pid, nullptr, 0);
    }
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
}

bool ProbeProcess::Pump(std::chrono::steady_clock::time_point deadline) {
    pollfd fds[2];
    nfds_t count = 0;
    if (outFd >= 0) fds[count++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[count++] = {errFd, POLLIN, 0};
    if (count == 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait forever, so a deadline already past becomes 0, a
    // mere check.
    const int ready = poll(fds, count, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready < 0 && errno != EINTR) Fail("poll", errno);
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char chunk[4096];
        const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
        int& fd = fds[i].fd == outFd ? outFd : errFd;
        std::string& buffer = fds[i].fd == outFd ? outBuffer : errBuffer;
        if (got > 0) {
            buffer.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
    }
    return outFd >= 0 || errFd >= 0;
}

std::optional<std::string> ProbeProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::size_t end = outBuffer.find('\n');
        if (end != std::string::npos) {
            std::string line = outBuffer.substr(0, end);
            outBuffer.erase(0, end + 1);
            return line;
        }
        // An unfinished last line stays in outBuffer, where Finish picks it up.
        if (outFd < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        Pump(deadline);
    }
}

void ProbeProcess::CloseOutput() {
    if (outFd >= 0) close(outFd);
    outFd = -1;
}

void ProbeProcess::Signal(int signal) {
    if (pid > 0) kill(pid, signal);
}

ProbeResult ProbeProcess::Finish(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && Pump(deadline)) {
    }
    ProbeResult result;
    int status = 0;
    pid_t done = 0;
    // Shares one deadline with the reading above, and looks at least once even when that used up
    // the time.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        usleep(10000);
    }
    if (done == pid) {
        result.exitCode = ExitCodeOf(status);
    } else {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
    result.out = std::move(outBuffer);
    result.err = std::move(errBuffer);
    return result;
}

ProbeResult RunProbe(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout, ProbeStdout output) {
    return ProbeProcess(arguments, output).Finish(timeout);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

}  // namespace ProbeTests
