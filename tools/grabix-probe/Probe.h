// One run of grabix-probe: create the factory, gather and print the report,
// then follow device changes.
#pragma once

#include "tools/common/Tool.h"
#include "tools/grabix-probe/Options.h"

namespace Vornet::Grabix::Probe {

// Runs the probe as `options` say; `program` is argv[0] (for glog). Returns
// Done, or Failed when the factory or a monitor could not be made or read, or
// (--strict) a plug-in failed; the reasons are on stderr. Throws
// Tools::WriteError when the report or an event cannot be written. Main
// thread, once, before any other thread starts.
Tools::ExitCode RunProbe(const Options& options, const char* program);

}  // namespace Vornet::Grabix::Probe
