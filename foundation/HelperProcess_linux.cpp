// Helper processes on Linux: posix_spawn, two pipes read with poll, and a
// deadline after which the helper's process group is killed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "foundation/HelperProcess.h"

extern char** environ;

namespace Vornet {
namespace Core {
namespace {

// Standard error is kept as a tail: Drain drops the oldest bytes, because the last lines before a
// failure tell the most.
constexpr std::size_t kErrorTailBytes = 2048;
// The same rule holds for the result: past 64 KiB its beginning is lost, not its end.
constexpr std::size_t kResultBytes = 64 * 1024;

// A descriptor closed when the object goes.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }
    void Reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// A pipe whose ends are above the standard descriptors and descriptor 3, so
// that moving the write end to its place in the child never meets itself.
bool MakePipe(Descriptor& read, Descriptor& write, std::string& failure) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        failure = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    // Takes over both original ends so that they close on every return, leaving the caller only
    // the duplicates made below.
    Descriptor low[2] = {Descriptor(ends[0]), Descriptor(ends[1])};
    // F_DUPFD_CLOEXEC picks the lowest free number from 10 up, so neither end can be one of the
    // targets 0 to 3 of the child's file actions.
    read.fd = fcntl(low[0].fd, F_DUPFD_CLOEXEC, 10);
    write.fd = fcntl(low[1].fd, F_DUPFD_CLOEXEC, 10);
    if (read.fd < 0 || write.fd < 0) {
        failure = std::string("cannot place a pipe: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Reads what is there from `fd` into `text`, keeping at most `keep` bytes
// (the last ones). False at the end of the stream.
bool Drain(int fd, std::string& text, std::size_t keep) {
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // An interrupted or empty read leaves the stream open for another round of poll; other errors
    // count as its end.
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) return false;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > keep) text.erase(0, text.size() - keep);
    return true;
}

void Record(HelperRun& run, int status) {
    // waitpid is called without WUNTRACED, so a status here means a signal death or an exit, never
    // a mere stop.
    if (WIFSIGNALED(status)) {
        run.ending = HelperRun::Ending::Signalled;
        run.code = WTERMSIG(status);
    } else {
        run.ending = HelperRun::Ending::Exited;
        run.code = WEXITSTATUS(status);
    }
}

}  // namespace

bool HelperProcessesSupported() { return true; }

std::string SignalName(int signal) {
    const char* name = strsignal(signal);
    return std::string(name ? name : "unknown signal") + " (signal " + std::to_string(signal) + ")";
}

HelperRun RunHelper(const ioPath& program, const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
    HelperRun run;
    // Fixed before the pipes and the spawn, so the time taken to start the helper counts against
    // the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Descriptor resultRead, resultWrite, errorRead, errorWrite;
    // On failure the run goes back with its initial ending, NotStarted, and the reason MakePipe
    // wrote.
    if (!MakePipe(resultRead, resultWrite, run.failure) || !MakePipe(errorRead, errorWrite, run.failure)) return run;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // File actions run in the order they were added. dup2 leaves its copies without close-on-exec,
    // so 2 and 3 survive into the helper; closing from 4 up must come last, since it also closes
    // the pipe ends being copied.
    posix_spawn_file_actions_adddup2(&actions, errorWrite.fd, 2);
    posix_spawn_file_actions_adddup2(&actions, resultWrite.fd, 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Ignored signals and the signal mask pass through exec, so without these two settings the
    // helper would inherit whatever the host ignores or blocks.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Group 0 means a new group whose id is the child's own pid; kill(-child) at the end relies on
    // it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    const std::string path = program.string();
    // The pointers borrow the text of `path` and `arguments`, which both outlive the spawn call.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        // posix_spawn returns the error number itself, so errno is not consulted.
        run.failure = "cannot run " + path + ": " + std::strerror(spawned);
        return run;
    }
    // While this process holds a write end, the reads never see the end of the stream, even after
    // the helper has gone.
    resultWrite.Reset();
    errorWrite.Reset();

    const auto remaining = [&deadline] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Never negative, because poll takes a negative timeout as no limit. Less than a whole
        // millisecond left counts as 0.
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    };
    bool resultOpen = true, errorOpen = true;
    while ((resultOpen || errorOpen) && remaining() > 0) {
        // poll skips an entry whose descriptor is -1 and sets its revents to 0, so a finished
        // stream is not read again.
        pollfd watches[2] = {{resultOpen ? resultRead.fd : -1, POLLIN, 0}, {errorOpen ? errorRead.fd : -1, POLLIN, 0}};
        const int ready = poll(watches, 2, remaining());
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        // Tests any event, not just POLLIN: a hang-up arrives unasked as POLLHUP, and the read
        // that follows returns 0 and closes the stream.
        if (watches[0].revents) resultOpen = Drain(resultRead.fd, run.result, kResultBytes);
        if (watches[1].revents) errorOpen = Drain(errorRead.fd, run.errorTail, kErrorTailBytes);
    }
    // The helper closed its ends (or the time is up): wait for it to end.
    int status = 0;
    // Pauses grow 1, 2, 4, 8, 16, then 20 ms. The first waitpid comes before the time check, so a
    // helper that ended right at the limit is still recorded by its real status.
    for (int pause = 1;; pause = std::min(pause * 2, 20)) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            Record(run, status);
            return run;
        }
        if (ended < 0 && errno != EINTR) {
            // Reaped elsewhere (SIGCHLD ignored by the host): only the result tells.
            run.ending = HelperRun::Ending::Exited;
            run.code = 0;
            return run;
        }
        if (remaining() == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    // The group kill also takes processes the helper started; the second call reaches the helper
    // even if it moved itself to another group.
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
    // Blocks until the killed child is reaped, so no zombie stays behind. Output read before the
    // limit remains in the run.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.ending = HelperRun::Ending::TimedOut;
    return run;
}

}  // namespace Core
}  // namespace Vornet
