// The command line of grabix-import.
#include "Arguments.h"

#include <sstream>
#include <vector>

#include <boost/program_options.hpp>

#include "tools/common/CommandLine.h"
#include "tools/common/Tool.h"

namespace Vornet::Grabix::ImportTool {

namespace po = boost::program_options;

namespace {

// Defines the command line once and reads it. HelpText prints the option list built here and
// ParseArguments hands the same list to the shared parser, so a new option shows up in both, but
// its value still has to be copied into Arguments. The checks run in a fixed order and the first
// that fails throws, so a user sees one problem at a time.
po::options_description VisibleOptions() {
    po::options_description options("Options");
    // clang-format off
    options.add_options()
        ("list", "print the card's recordings (id, start time, duration, size, clips) and import nothing")
        ("json", "print one JSON object per line on standard output")
        ("verify", po::value<std::string>()->value_name("xxh3|sha256|none"),
         "the checksum that proves each copy, read back from the destination (default xxh3); "
         "none copies without it and writes no checksum list")
        ("recordings", po::value<std::string>()->value_name("ID,..."),
         "import only these recordings (ids as --list shows them); default all")
        ("help,h", "print this help and exit")
        ("version,V", "print the version and exit");
    // clang-format on
    return options;
}

}  // namespace

std::string HelpText() {
    std::ostringstream text;
    text << "Usage: grabix-import [--list] [--json] [--verify=xxh3|sha256|none] [--recordings=ID,...] "
            "SOURCE DESTINATION\n"
            "       grabix-import -h|--help | -V|--version\n"
            "Imports an AVCHD camcorder card's recordings into the folder DESTINATION: one file per\n"
            "recording (its clips joined), verified, with CHECKSUMS.xxh3 or CHECKSUMS.sha256 beside them.\n"
            "SOURCE is the card's "
         << kCardFolder
         << " or its id as the AVCHD monitor reports it (grabix-probe).\n"
            "A second run finishes an interrupted import and skips what is already there.\n\n"
         << VisibleOptions() << "\nExit status: 0 done, 1 failed or stopped (Ctrl-C), 2 usage error.\n";
    return text.str();
}

Arguments ParseArguments(int argc, char** argv) {
    const Tools::CommandLine line = Tools::ParseCommandLine(argc, argv, VisibleOptions());
    const po::variables_map& values = line.values;
    Arguments arguments;
    arguments.help = line.help;
    arguments.version = line.version;
    // Returning before the checks lets --help work without a SOURCE. The other fields keep their
    // defaults, so the caller must deal with help and version first.
    if (arguments.help || arguments.version) return arguments;
    arguments.list = values.count("list") != 0;
    arguments.json = values.count("json") != 0;
    if (values.count("verify")) {
        arguments.verify = values["verify"].as<std::string>();
        // The match is exact and case-sensitive: "sha256" passes, "SHA256" is a usage error.
        if (arguments.verify != "xxh3" && arguments.verify != "sha256" && arguments.verify != "none") {
            throw Tools::UsageError("--verify=" + arguments.verify + ": use xxh3, sha256 or none");
        }
    }
    if (values.count("recordings")) {
        arguments.recordings = values["recordings"].as<std::string>();
        // A value of nothing but commas and spaces, such as ", ,", names no recording. It must
        // fail here, since an empty field means every recording. The ids themselves are passed on
        // unsplit and unchecked, so "3,,4" gets through.
        if (arguments.recordings.find_first_not_of(", ") == std::string::npos) {
            throw Tools::UsageError("--recordings needs at least one recording id (see --list)");
        }
    }
    const std::vector<std::string>& rest = line.arguments;
    if (rest.empty())
        throw Tools::UsageError(std::string("missing SOURCE (a card's ") + kCardFolder + " or AVCHD device id)");
    // With three or more arguments, rest[2] is the first surplus one. Together with the empty test
    // above, this makes the indexing below valid.
    if (rest.size() > 2) throw Tools::UsageError("unexpected argument '" + rest[2] + "'");
    arguments.source = rest[0];
    if (rest.size() == 2) arguments.destination = rest[1];
    // Only an import needs a destination. With --list one may be given and is stored, but its
    // absence is no error.
    if (!arguments.list && arguments.destination.empty()) {
        throw Tools::UsageError("missing DESTINATION (the folder that receives the recordings)");
    }
    return arguments;
}

}  // namespace Vornet::Grabix::ImportTool
