// The command-line frame the tools share.
#include "tools/common/CommandLine.h"

#include <glog/logging.h>

#include "interfaces/Version.h"
#include "tools/common/Output.h"
#include "tools/common/Process.h"
#include "tools/common/Tool.h"

namespace Vornet::Grabix::Tools {

namespace po = boost::program_options;

// Parses a tool's command line and answers its common options. The platform's words go through
// Boost, whose errors come out as UsageError, into a CommandLine; its help and version flags are
// what AnswerHelpOrVersion expects. Logging setup stands apart from this.
CommandLine ParseCommandLine(int argc, char** argv, const po::options_description& options) {
    po::options_description all;
    // Added to a copy, so the caller's own option list never shows "argument" in its help text.
    all.add(options);
    all.add_options()("argument", po::value<std::vector<std::string>>());
    po::positional_options_description positional;
    // -1 sets no limit on how many words "argument" collects.
    positional.add("argument", -1);
    CommandLine line;
    try {
        // The words as UTF-8, without the program.
        std::vector<std::string> words = CommandLineWords(argc, argv);
        // Given a vector, the parser skips no program name, so it would count as a positional
        // argument.
        if (!words.empty()) words.erase(words.begin());
        po::store(po::command_line_parser(words).options(all).positional(positional).run(), line.values);
        po::notify(line.values);
    } catch (const po::error& error) {
        throw UsageError(error.what());
    }
    // Without the count, as<> would throw when no positional argument was given.
    if (line.values.count("argument")) line.arguments = line.values["argument"].as<std::vector<std::string>>();
    line.help = line.values.count("help") != 0;
    line.version = line.values.count("version") != 0;
    return line;
}

void WriteVersion(const std::string& tool) { StandardOutput().Write(tool + " " GRABIX_VERSION_STRING "\n"); }

bool AnswerHelpOrVersion(bool help, bool version, const std::string& tool,
                         const std::function<std::string()>& helpText) {
    // Help wins when both are given, and helpText runs only then.
    if (help) {
        StandardOutput().Write(helpText());
    } else if (version) {
        WriteVersion(tool);
    }
    return help || version;
}

void ConfigureToolLogging(const char* program) {
    google::InitGoogleLogging(program);
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_WARNING;
    for (google::LogSeverity severity = 0; severity < google::NUM_SEVERITIES; ++severity) {
        google::SetLogDestination(severity, "");
    }
}

}  // namespace Vornet::Grabix::Tools
