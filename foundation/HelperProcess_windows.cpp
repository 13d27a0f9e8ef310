// Helper processes on Windows: not provided (the isolated plug-in scan has no
// effect there).
#include "foundation/HelperProcess.h"

namespace Vornet {
namespace Core {

bool HelperProcessesSupported() { return false; }

std::string SignalName(int signal) { return "signal " + std::to_string(signal); }

HelperRun RunHelper(const ioPath& program, const std::vector<std::string>& /*arguments*/,
                    std::chrono::milliseconds /*limit*/) {
    HelperRun run;
    run.failure = "cannot run " + program.string() + ": helper processes are not provided on Windows";
    return run;
}

}  // namespace Core
}  // namespace Vornet
