// The command line of grabix-capture.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/VideoFormat.h"

namespace Vornet::Grabix::CaptureTool {

struct Arguments {
    bool help = false;
    bool version = false;
    bool listFormats = false;
    bool json = false;
    VideoFormat format;   // all zero: the camera's current format
    std::string frames;   // the session's "frames" option; empty: no limit
    std::string seconds;  // the session's "seconds" option; empty: no limit
    std::string device;
    std::string destination;
};

// Reads argv. Throws Tools::UsageError naming the option or argument that
// is wrong.
Arguments ParseArguments(int argc, char** argv);

// "MJPG:640x480@30" (also "MJPG", "MJPG:640x480", "YUYV:640x480@7.5") as a
// format; fields left out stay zero. Throws Tools::UsageError.
VideoFormat ParseFormat(const std::string& text);

// The --help text.
std::string HelpText();

}  // namespace Vornet::Grabix::CaptureTool
