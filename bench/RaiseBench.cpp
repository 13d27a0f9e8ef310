// Raising and catching the factory's CaptureException with its call stack:
// steady state, the first raise in a new thread, and the first raise in a
// fresh process, beside a bare BOOST_THROW_EXCEPTION.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

#include "Harness.h"

// POSIX leaves this declaration to the program. It hands the parent's environment on to the
// spawned child.
extern char** environ;

namespace GrabixBench {

const char* const kFirstRaiseChildFlag = "--grabix-bench-first-raise-child";

namespace {

using Clock = std::chrono::steady_clock;

// boost::exception is what lets operator<< attach the description, and BOOST_THROW_EXCEPTION
// requires std::exception as a base.
struct BareError : virtual std::exception, virtual boost::exception {};
// An empty tag that only makes the error_info type below distinct from others holding a string.
struct TagBareDescription {};
using BareDescription = boost::error_info<TagBareDescription, std::string>;

// Builds its description on each call, so the baseline includes the string work and the throw
// location, but no call stack.
__attribute__((noinline)) void ThrowBare(const std::string& name) {
    BOOST_THROW_EXCEPTION(
        BareError() << BareDescription("Cannot find device monitor creator implementation with name: " + name));
}

double MicrosSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Starts this executable in its first-raise mode and returns what it measured,
// or a negative value when the child failed.
double FirstRaiseInChild() {
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these actions in the order they are added. The pipe's write end must
    // become standard output before the original descriptor is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    // The link is resolved in the child before its image is replaced, so it names this same
    // executable whatever the working directory or argv[0].
    char self[] = "/proc/self/exe";
    std::string flag = kFirstRaiseChildFlag;
    char* argv[] = {self, flag.data(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own write end before reading; while any writer is open, read
    // would block instead of reporting the end of the output.
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    // Reads until the child closes its output, as one read may return only part of the text. After
    // a failed spawn the loop is skipped.
    while (spawned == 0 && (got = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    if (spawned != 0) return -1;
    int status = 0;
    // Waiting also reaps the child. A signal or a nonzero exit status counts as failure, even if a
    // number was printed.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    // strtod stops at the newline, so "812.345\n" gives 812.345 microseconds.
    return text.empty() ? -1 : std::strtod(text.c_str(), nullptr);
}

// The call-stack text of one raise, for the check that it names functions.
__attribute__((noinline)) std::string CallStackOfOneRaise(const Vornet::Grabix::ICaptureFactory& factory) {
    try {
        factory.CreateCameraMonitor("NoSuchMonitor");
    } catch (const Vornet::Grabix::CaptureException& e) {
        // The pointer is null when no call stack was attached. The empty string returned then
        // fails the caller's search for function names.
        const std::string* text = boost::get_error_info<Vornet::ErrorCallStack>(e);
        return text ? *text : std::string();
    }
    return std::string();
}

}  // namespace

// Relies on no creator being registered under this name. Only a CaptureException is caught; any
// other exception leaves the function.
__attribute__((noinline)) void RaiseOnce(const Vornet::Grabix::ICaptureFactory& factory) {
    try {
        factory.CreateCameraMonitor("NoSuchMonitor");
    } catch (const Vornet::Grabix::CaptureException& e) {
        benchmark::DoNotOptimize(&e);
    }
}

int FirstRaiseChildMain() {
    // Fetched before the clock starts, so that loading the plug-ins is not counted as part of the
    // raise.
    const auto& factory = FactoryFor("names4");
    const Clock::time_point start = Clock::now();
    RaiseOnce(*factory);
    const double micros = MicrosSince(start);
    DropFactories();
    // The parent parses standard output from its first character, so nothing else may be printed
    // there before this number.
    std::printf("%.3f\n", micros);
    return 0;
}

void RegisterRaiseBenchmarks() {
    Add(
        "Raise/steady/ours",
        [](benchmark::State& state) {
            const auto& factory = FactoryFor("names4");
            // The text must name the functions on the stack, hidden ones included:
            // the factory's raise site and this executable's own caller.
            const std::string stack = CallStackOfOneRaise(*factory);
            // Checked once before the timed loop; an empty text fails here too.
            if (stack.find("CreateMonitorImpl") == std::string::npos ||
                stack.find("CallStackOfOneRaise") == std::string::npos) {
                state.SkipWithError(("the call stack lacks function names:\n" + stack).c_str());
                return;
            }
            for (auto _ : state) RaiseOnce(*factory);
        },
        benchmark::kMicrosecond);
    Add(
        "Raise/steady/bare",
        [](benchmark::State& state) {
            const std::string name = "NoSuchMonitor";
            for (auto _ : state) {
                try {
                    ThrowBare(name);
                } catch (const boost::exception& e) {
                    benchmark::DoNotOptimize(&e);
                }
            }
        },
        benchmark::kMicrosecond);
    AddRow({"Raise and catch a CaptureException with its call stack, steady state",
            "Raise/steady/ours",
            "Raise/steady/bare",
            Check::Micros,
            50,
            {}});

    Add(
        "Raise/first in a new thread",
        [](benchmark::State& state) {
            const auto& factory = FactoryFor("names4");
            for (auto _ : state) {
                // Written by the new thread and read after join, which orders the two accesses, so
                // no atomic is needed.
                double micros = 0;
                std::thread thread([&factory, &micros] {
                    // The clock starts inside the thread, which leaves the cost of creating and
                    // joining it out of the result.
                    const Clock::time_point start = Clock::now();
                    RaiseOnce(*factory);
                    micros = MicrosSince(start);
                });
                thread.join();
                // Manual time is given in seconds: 2500 microseconds become 0.0025.
                state.SetIterationTime(micros / 1e6);
            }
        },
        benchmark::kMicrosecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(9);
    // The empty second name means that this row has no baseline case.
    AddRow({"First raise in a new thread", "Raise/first in a new thread", "", Check::Micros, 10000, {}});

    // A process has only one first raise, so each of the seven repetitions runs a single iteration
    // with a child of its own.
    Add(
        "Raise/first in a fresh process",
        [](benchmark::State& state) {
            for (auto _ : state) {
                const double micros = FirstRaiseInChild();
                // A negative value is the failure mark of FirstRaiseInChild and must not reach
                // SetIterationTime as a measurement.
                if (micros < 0) {
                    state.SkipWithError("the first-raise child process failed");
                    break;
                }
                state.SetIterationTime(micros / 1e6);
            }
        },
        benchmark::kMicrosecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(7);
    AddRow({"First raise in a fresh process (cold symbol tables)",
            "Raise/first in a fresh process",
            "",
            Check::Micros,
            10000,
            {}});
}

}  // namespace GrabixBench
