// The frame every Grabix tool runs in: exit codes, usage errors, and the
// process set-up that makes output failures visible.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace Vornet::Grabix::Tools {

// What a tool's process exits with.
enum class ExitCode : int {
    Done = 0,    // the work was done (a report printed, everything imported or captured)
    Failed = 1,  // the work failed, or its output could not be written
    Usage = 2,   // the command line cannot be run; nothing was done
};

// A command line that cannot be run. The message names the option or argument
// and what is wrong with it; RunTool adds the program name and a hint.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs `body` as a tool's main and returns the process exit status. Call once,
// from main, before any other thread starts.
//
// Before `body`: PrepareStandardStreams (a closed standard descriptor is held
// open read-only on the null device; on Linux SIGPIPE is ignored).
// After `body`: C++ and C standard output are flushed and standard output is
// closed, each checked.
//
// Exceptions leaving `body` end the run with one message on stderr, prefixed
// `<program>: `: UsageError → ExitCode::Usage plus the line
// `Try '<program> --help'.`; WriteError and any other exception →
// ExitCode::Failed. A failed final flush turns a Done into Failed.
int RunTool(const std::string& program, const std::function<ExitCode()>& body);

}  // namespace Vornet::Grabix::Tools
