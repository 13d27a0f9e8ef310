// grabix-probe's options over Boost.Program_options, and their checks.
#include "tools/grabix-probe/Options.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include <boost/program_options.hpp>

#include "CaptureFactory/CaptureFactory.h"
#include "Core/Utils.h"
#include "interfaces/Version.h"
#include "tools/common/CommandLine.h"
#include "foundation/SysPaths.h"
#include "tools/common/Output.h"
#include "tools/common/Process.h"
#include "tools/common/Tool.h"

namespace Vornet::Grabix::Probe {
namespace {

namespace po = boost::program_options;
namespace fs = std::filesystem;
using Tools::UsageError;

// Turns the arguments and the plug-in path variable into a checked Options value. ParseCommandLine
// describes the options, lets the shared parser split the arguments, answers help or version, and
// only then checks the values. Directories are made canonical and disabled names are compared with
// the factory's list, so the rest of the probe gets values that were valid at that time. A bad
// value on the command line throws UsageError, while a bad directory in the environment variable
// is skipped.
const char* const kUsageLine =
    "Usage: grabix-probe [--plugin-dir DIR] [--plugin-path DIR]... [--disable NAME]... [--no-isolated-scan]\n"
    "                    [--json] [--formats] [--follow[=SECONDS]] [--strict] [--verbose] [-h|--help] [-V|--version]";

// The platform's file name of a library: libNAME.so, NAME.dll.
std::string ModuleFileName(const std::string& name) { return GetPlatformModuleName(name).string(); }

const char* PathListSeparatorName() { return Tools::kPathListSeparator == ';' ? "semicolon" : "colon"; }

std::string IsolatedScanHelp() {
    if (!kIsolatedScanAvailable) {
        return "has no effect here: this platform has no isolated scan, the plug-ins are always loaded in the "
               "probe's process (accepted so that command lines work on every platform)";
    }
    return "load the plug-ins without first trying each in a helper process (faster, but a plug-in that crashes, "
           "exits or hangs while it loads then takes the probe with it)";
}

po::options_description VisibleOptions() {
    static const std::string pluginDirHelp =
        "load the capture plug-ins from DIR instead of the directory of " + ModuleFileName("GrabixFoundation");
    static const std::string pluginPathHelp =
        std::string(
            "also load the further plug-ins found in DIR, after the built-in ones (repeatable; the "
            "directories of GRABIX_PLUGIN_PATH, ") +
        PathListSeparatorName() + "-separated, are searched after these)";
    static const std::string isolatedScanHelp = IsolatedScanHelp();
    po::options_description options("Options");
    // composing() gathers the values of a repeated option into one vector. The implicit value lets
    // --follow stand alone: it then arrives as empty text, which ParseCommandLine takes as no time
    // limit.
    options.add_options()("plugin-dir", po::value<std::string>()->value_name("DIR"), pluginDirHelp.c_str())(
        "plugin-path", po::value<std::vector<std::string>>()->value_name("DIR")->composing(), pluginPathHelp.c_str())(
        "disable", po::value<std::vector<std::string>>()->value_name("NAME")->composing(),
        "do not load the plug-in NAME (repeatable)")("no-isolated-scan", isolatedScanHelp.c_str())(
        "json", "print the report as one JSON document (with --follow: one JSON object per line)")(
        "formats", "list each camera's formats under it (from its capture session)")(
        "follow", po::value<std::string>()->value_name("SECONDS")->implicit_value(""),
        "after the report, print every device arrival and removal until Ctrl-C; --follow=SECONDS ends after "
        "SECONDS: digits with an optional decimal fraction (2, 0.5), greater than 0; more than 1000000000 "
        "follows until Ctrl-C")("strict", "exit with 1 when a plug-in that was not disabled failed to load")(
        "verbose", "also show the loader's log lines on stderr")("help,h", "show this help and exit")(
        "version,V", "show the version and exit");
    return options;
}

// The one syntax of a follow time: decimal digits, optionally a point and
// more digits. No sign, exponent, hexadecimal, infinity or spaces.
std::optional<double> ParseFollowSeconds(const std::string& text) {
    static const std::regex kDecimal("[0-9]+(\\.[0-9]+)?");
    // The pattern is tested first, so std::stod sees only digits and at most one point. It refuses
    // ".5", "5." and "1e3"; "0" and "0.0" match it and are refused by the comparison.
    if (!std::regex_match(text, kDecimal) || std::stod(text) <= 0) {
        throw UsageError("--follow=" + text +
                         ": SECONDS must be digits with an optional decimal fraction, greater than 0 (or leave it "
                         "out to follow until Ctrl-C)");
    }
    const double seconds = std::stod(text);
    // The limit itself still counts: 1000000000 is returned as a number, 1000000001 gives nothing
    // and so no deadline.
    if (seconds > kLongestFollowSeconds) return std::nullopt;
    return seconds;
}

// `text` as the directory the kernel resolves, so that `link/..` is where
// the link leads, not where its text suggests.
// Empty when `text` names no directory.
std::string CanonicalDirectory(const std::string& text) {
    std::error_code error;
    // Empty text is handled without asking the file system. The error_code overloads make a
    // missing path or an unreadable one an empty result instead of an exception, and leave it to
    // the caller whether that is an error.
    const fs::path canonical = text.empty() ? fs::path() : fs::canonical(Tools::PathFromUtf8(text), error);
    if (text.empty() || error || !fs::is_directory(canonical, error)) return {};
    return Tools::PathToUtf8(canonical);
}

// The strict form of CanonicalDirectory, for directories named on the command line: the message
// repeats the option and the text as typed, since there is no canonical path to show.
std::string CheckedDirectory(const std::string& option, const std::string& text) {
    const std::string directory = CanonicalDirectory(text);
    if (directory.empty()) {
        throw UsageError(option + " '" + text + "': no such directory; give the directory that holds the " +
                         ModuleFileName("<Name>") + " plug-ins");
    }
    return directory;
}

// The directories of GRABIX_PLUGIN_PATH, canonical; entries that are empty or
// name no directory are left out, as a search path's entries may be.
std::vector<std::string> PluginPathDirectories() {
    std::vector<std::string> directories;
    // An unset variable reads as empty text, which gives no entries. With ':' as separator,
    // "/a::/missing:/b" gives "/a" and "/b" when only those two exist; the order is kept, and so
    // are duplicates.
    std::istringstream entries(Tools::EnvironmentVariable(kPluginPathVariable).value_or(""));
    std::string entry;
    while (std::getline(entries, entry, Tools::kPathListSeparator)) {
        const std::string directory = CanonicalDirectory(entry);
        if (!directory.empty()) directories.push_back(directory);
    }
    return directories;
}

std::vector<std::string> CheckedDisabledNames(const std::vector<std::string>& names) {
    const std::vector<std::string>& known = CaptureFactory::GetCapturePluginList();
    for (const std::string& name : names) {
        // The name must match exactly, including case. The first unknown one ends the check with
        // an exception; otherwise the list is returned as given, repeated names included.
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            throw UsageError("--disable " + name + ": Grabix loads no plug-in of that name; its plug-ins are " +
                             Core::Utils::Join(known, ", ", [](const std::string& item) { return item; }));
        }
    }
    return names;
}

void PrintHelp(const po::options_description& visible) {
    std::ostringstream text;
    text << kUsageLine << "\n\n"
         << "Creates a Grabix capture factory and reports its plug-ins, camera monitor\n"
            "implementations and devices.\n\n"
         << visible << "\n"
         << "Exit status: 0 on success, 1 when the factory or a monitor could not be created\n"
            "or the output could not be written (with --strict also when a plug-in failed to\n"
            "load), 2 on a usage error.\n";
    // The text is put together first and handed over in a single write.
    Tools::StandardOutput().Write(text.str());
}

}  // namespace

std::optional<Options> ParseCommandLine(int argc, char** argv) {
    const po::options_description visible = VisibleOptions();
    const Tools::CommandLine line = Tools::ParseCommandLine(argc, argv, visible);
    const po::variables_map& arguments = line.values;
    // Help and version are answered before any value is checked, so --help together with an
    // unknown --disable name still prints the help. Help wins when both are given.
    if (line.help) {
        PrintHelp(visible);
        return std::nullopt;
    }
    if (line.version) {
        Tools::WriteVersion("grabix-probe");
        return std::nullopt;
    }
    // A follow time written as a separate word, as in "--follow 5", is not taken as the option's
    // value and ends up here, which is why the message shows the form with "=".
    if (!line.arguments.empty()) {
        throw UsageError("unexpected argument '" + line.arguments.front() +
                         "': the probe takes options only (a follow time is written --follow=SECONDS)");
    }

    Options options;
    options.json = arguments.count("json") != 0;
    options.verbose = arguments.count("verbose") != 0;
    options.strict = arguments.count("strict") != 0;
    options.formats = arguments.count("formats") != 0;
    // The count is tested before each as<>() call, because reading the value of an option that was
    // not given throws.
    if (arguments.count("plugin-dir")) {
        options.pluginDirectory = CheckedDirectory("--plugin-dir", arguments["plugin-dir"].as<std::string>());
    }
    if (arguments.count("plugin-path")) {
        for (const std::string& text : arguments["plugin-path"].as<std::vector<std::string>>()) {
            options.searchDirectories.push_back(CheckedDirectory("--plugin-path", text));
        }
    }
    // Appended after the --plugin-path directories, since the order of this list is the search
    // order.
    for (std::string& directory : PluginPathDirectories()) options.searchDirectories.push_back(std::move(directory));
    // Where there is no isolated scan this is false whatever was given, so --no-isolated-scan
    // changes nothing there.
    options.isolatedScan = kIsolatedScanAvailable && arguments.count("no-isolated-scan") == 0;
    if (arguments.count("disable")) {
        options.disabled = CheckedDisabledNames(arguments["disable"].as<std::vector<std::string>>());
    }
    if (arguments.count("follow")) {
        options.follow = true;
        const std::string text = arguments["follow"].as<std::string>();
        if (!text.empty()) {
            options.followText = text;
            // followText is set even when followSeconds stays empty: --follow=2000000000 keeps its
            // text but has no limit, while a bare --follow leaves both empty.
            options.followSeconds = ParseFollowSeconds(text);
        }
    }
    return options;
}

}  // namespace Vornet::Grabix::Probe
