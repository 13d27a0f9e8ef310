// What a tool's process gets from its platform: the command line's words and
// environment variables as UTF-8, paths from UTF-8 text, and standard streams
// that make output failures visible.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Vornet::Grabix::Tools {

// The separator of a search path's entries in an environment variable: ':'
// on Linux, ';' on Windows (where ':' follows a drive letter).
#if defined(_WIN32)
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

// The command line's words, the program first, as UTF-8. Linux: argv as it
// is (bytes). Windows: the process's UTF-16 command line split as the C
// runtime splits it (CommandLineToArgvW), because main's argv is in the ANSI
// code page and loses what it cannot show; argv when that fails. Main thread.
std::vector<std::string> CommandLineWords(int argc, char** argv);

// The environment variable `name` as UTF-8 (on Windows from the UTF-16
// environment); nothing when it is not set. Any thread that does not change
// the environment meanwhile.
std::optional<std::string> EnvironmentVariable(const char* name);

// `text` (UTF-8) as a path, and a path as UTF-8 text: the same bytes on Linux;
// on Windows not the ANSI code page, which std::filesystem takes std::string for.
std::filesystem::path PathFromUtf8(const std::string& text);
std::string PathToUtf8(const std::filesystem::path& path);

// Makes the standard streams safe before a tool runs: a standard descriptor
// (0, 1, 2) that is closed is held open read-only on the null device, so that
// no file the tool or a plug-in opens takes its number and every write to it
// fails instead of landing in that file. Linux: SIGPIPE is ignored, so a
// closed pipe shows up as a failed write (EPIPE). Windows: the system's
// error dialog boxes for the process are turned off (a tool reports on
// stderr). Call once, from main, before any other thread starts.
void PrepareStandardStreams();

}  // namespace Vornet::Grabix::Tools
