// grabix-probe: creates a capture factory and reports its plug-ins, monitor
// implementations and devices, for people or as JSON, and follows device changes.
#include "tools/common/Tool.h"
#include "tools/grabix-probe/Options.h"
#include "tools/grabix-probe/Probe.h"

int main(int argc, char** argv) {
    using namespace Vornet::Grabix;
    return Tools::RunTool("grabix-probe", [argc, argv] {
        const std::optional<Probe::Options> options = Probe::ParseCommandLine(argc, argv);
        if (!options) return Tools::ExitCode::Done;
        return Probe::RunProbe(*options, argv[0]);
    });
}
