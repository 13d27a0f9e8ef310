// RunTool: the standard streams, the final flush and the exit codes.
#include "tools/common/Tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "tools/common/Output.h"
#include "tools/common/Process.h"

namespace Vornet::Grabix::Tools {
namespace {

// Flushes what went through C++ and C stdio and closes standard output,
// checked: the last chance to see a write fail.
void FinishStandardOutput() {
    std::cout.flush();
    if (!std::cout) throw WriteError("cannot write to stdout: the C++ output stream failed");
    if (std::fflush(stdout) != 0) throw WriteError(std::string("cannot write to stdout: ") + std::strerror(errno));
    StandardOutput().Close();
}

void SayError(const std::string& text) {
    try {
        StandardError().Write(text);
    } catch (const WriteError&) {
        // stderr is gone too: the exit status is all that is left.
    }
}

}  // namespace

int RunTool(const std::string& program, const std::function<ExitCode()>& body) {
    PrepareStandardStreams();
    try {
        const ExitCode code = body();
        FinishStandardOutput();
        return static_cast<int>(code);
    } catch (const UsageError& error) {
        SayError(program + ": " + error.what() + "\nTry '" + program + " --help'.\n");
        return static_cast<int>(ExitCode::Usage);
    } catch (const std::exception& error) {
        SayError(program + ": " + error.what() + "\n");
        return static_cast<int>(ExitCode::Failed);
    }
}

}  // namespace Vornet::Grabix::Tools
