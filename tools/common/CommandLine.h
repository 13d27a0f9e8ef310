// The command-line frame the tools share: options plus positional arguments,
// -h/--help and -V/--version, and how a tool sets up logging.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

namespace Vornet::Grabix::Tools {

// What a command line holds once parsed.
struct CommandLine {
    boost::program_options::variables_map values;
    // The positional arguments, in order.
    std::vector<std::string> arguments;
    // -h/--help or -V/--version was given (the tool then does nothing else).
    bool help = false;
    bool version = false;
};

// Parses the command line (main's argc and argv; on Windows the process's
// UTF-16 command line, see CommandLineWords) against `options` (which should
// hold "help,h" and "version,V"), taking every other word as a positional
// argument; every value is UTF-8. Throws UsageError with
// Boost's text naming the option that is wrong. Any thread.
CommandLine ParseCommandLine(int argc, char** argv, const boost::program_options::options_description& options);

// Writes "<tool> MAJOR.MINOR.PATCH" and a newline to standard output. Throws
// as OutputStream::Write does.
void WriteVersion(const std::string& tool);

// Answers -h/--help (with `helpText()`) or -V/--version on standard output
// and returns true when the command line asked for either; false otherwise,
// writing nothing. Throws as OutputStream::Write does.
bool AnswerHelpOrVersion(bool help, bool version, const std::string& tool,
                         const std::function<std::string()>& helpText);

// Sets up glog for a tool that reports on its own: warnings and errors of the
// plug-ins go to standard error, information lines and log files nowhere.
// Call once, on the main thread, before any plug-in is loaded.
void ConfigureToolLogging(const char* program);

}  // namespace Vornet::Grabix::Tools
