// Runs the built grabix-probe as a child process with pipes on its stdout and
// stderr, for the tests that check what it prints and how it exits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ProbeTests {

struct ProbeResult {
    // The exit status, or 128 + the signal number when a signal ended it, or
    // -1 when it had to be killed after the time limit.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Where the probe's standard output goes.
enum class ProbeStdout {
    Pipe,    // a pipe the test reads (ReadLine, Finish)
    Closed,  // descriptor 1 closed, as `>&-` does
    Full,    // /dev/full: every write fails with ENOSPC
};

// One running probe. Not copyable; the destructor kills a probe still running.
class ProbeProcess {
public:
    // Starts the probe with `arguments` (without the program name). Throws
    // std::runtime_error naming the call that failed.
    explicit ProbeProcess(const std::vector<std::string>& arguments, ProbeStdout output = ProbeStdout::Pipe);
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;
    ~ProbeProcess();

    // The next whole line of stdout without its newline, or nothing when the
    // probe closed stdout or `timeout` passed first.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // Closes the test's end of the stdout pipe: the probe's reader is gone.
    void CloseOutput();
    // Sends `signal` to the probe.
    void Signal(int signal);
    // Reads the rest of both streams and waits for the exit; kills the probe
    // after `timeout`. The result's `out` holds what ReadLine did not return.
    ProbeResult Finish(std::chrono::milliseconds timeout);

private:
    // Moves what the pipes hold into the buffers, waiting until `deadline` for
    // something to arrive. False when both pipes are closed.
    bool Pump(std::chrono::steady_clock::time_point deadline);

    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    std::string outBuffer;
    std::string errBuffer;
};

// Runs the probe to its end (at most `timeout`).
ProbeResult RunProbe(const std::vector<std::string>& arguments,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60),
                     ProbeStdout output = ProbeStdout::Pipe);

// Splits `text` into lines, without the newlines.
std::vector<std::string> Lines(const std::string& text);

}  // namespace ProbeTests
