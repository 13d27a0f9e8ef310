// Runs a helper program in a process of its own, bounded in time, and tells
// how it ended.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "foundation/ioPath.h"

namespace Vornet {
namespace Core {

// How one run of a helper ended.
struct HelperRun {
    enum class Ending {
        // It exited; `code` is its exit status.
        Exited,
        // A signal killed it; `code` is the signal.
        Signalled,
        // It was still running at the time limit and was killed.
        TimedOut,
        // It could not be started; `failure` says why.
        NotStarted,
    };
    Ending ending = Ending::NotStarted;
    int code = 0;
    // What it wrote to its descriptor 3, the result channel.
    std::string result;
    // The last bytes it wrote to its standard error.
    std::string errorTail;
    std::string failure;
};

// True where RunHelper can start processes (Linux); false on Windows, where
// RunHelper always reports NotStarted.
bool HelperProcessesSupported();

// Starts `program` with `arguments` (argv[1] onwards) and the environment of
// this process, standard input and output on the null device, standard error
// and descriptor 3 read by this process, no other descriptor inherited, default
// signal handling, in a process group of its own; waits until it ends, for at
// most `limit`, then kills the group. Throws std::bad_alloc only. Any thread;
// the calling thread waits.
HelperRun RunHelper(const ioPath& program, const std::vector<std::string>& arguments, std::chrono::milliseconds limit);

// A name for people of signal `signal` ("Segmentation fault"), with its number.
std::string SignalName(int signal);

}  // namespace Core
}  // namespace Vornet
