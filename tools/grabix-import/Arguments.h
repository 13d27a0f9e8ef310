// The command line of grabix-import.
#pragma once

#include <string>

namespace Vornet::Grabix::ImportTool {

struct Arguments {
    bool help = false;
    bool version = false;
    bool list = false;
    bool json = false;
    std::string verify;      // empty: the session's default
    std::string recordings;  // empty: every recording
    std::string source;
    std::string destination;
};

// Reads argv. Throws Tools::UsageError naming the option or argument that
// is wrong.
Arguments ParseArguments(int argc, char** argv);

// The --help text.
std::string HelpText();

// What a card is given as in SOURCE, for help and error texts.
#if defined(_WIN32)
inline constexpr const char* kCardFolder = "drive (such as M:\\) or folder";
#else
inline constexpr const char* kCardFolder = "mount point";
#endif

}  // namespace Vornet::Grabix::ImportTool
