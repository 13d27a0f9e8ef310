// grabix-probe's command line: what it may say and what the probe makes of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Vornet::Grabix::Probe {

// Whether the loader can load each plug-in in a helper process first: on
// Linux (grabix-plugin-scan); Windows has no such helper, so there the
// plug-ins are always loaded in the probe's own process.
#if defined(_WIN32)
inline constexpr bool kIsolatedScanAvailable = false;
#else
inline constexpr bool kIsolatedScanAvailable = true;
#endif

struct Options {
    // Canonical (absolute, symbolic links resolved); empty: the loader's default.
    std::optional<std::string> pluginDirectory;
    std::vector<std::string> disabled;
    // Directories of further plug-ins, in search order: --plugin-path ones,
    // then those of GRABIX_PLUGIN_PATH.
    std::vector<std::string> searchDirectories;
    // Each plug-in is first loaded in a helper process: where that is
    // available, unless --no-isolated-scan (which is accepted everywhere).
    bool isolatedScan = kIsolatedScanAvailable;
    bool json = false;
    bool verbose = false;
    bool strict = false;
    // List each camera's formats under it.
    bool formats = false;
    bool follow = false;
    // Seconds to follow, as given on the command line; empty: until interrupted.
    std::optional<std::string> followText;
    // followText's value; empty: no limit (not given, or too long to count).
    std::optional<double> followSeconds;
};

// Follow times longer than this (about 31 years) are followed without a limit:
// a deadline that far away cannot be told from none, and it could overflow.
inline constexpr double kLongestFollowSeconds = 1e9;

// The environment variable of further plug-in directories, separated by
// Tools::kPathListSeparator (':', on Windows ';').
inline constexpr const char* kPluginPathVariable = "GRABIX_PLUGIN_PATH";

// Parses the command line (argv[0] is the program) and GRABIX_PLUGIN_PATH. Returns nothing when
// --help or --version was asked for and answered on stdout. Throws
// Tools::UsageError naming the bad option or value, Tools::WriteError when
// the answer cannot be written. Main thread only.
std::optional<Options> ParseCommandLine(int argc, char** argv);

}  // namespace Vornet::Grabix::Probe
