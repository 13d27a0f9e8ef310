// The command line of grabix-capture.
#include "Arguments.h"

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <sstream>
#include <vector>

#include <boost/program_options.hpp>

#include "tools/common/CommandLine.h"
#include "tools/common/Tool.h"

namespace Vornet::Grabix::CaptureTool {

namespace po = boost::program_options;

namespace {

// Turns argv into an Arguments value and writes the help text. One option table serves both
// ParseArguments and HelpText, so an option added here is accepted and documented together, though
// the usage line in HelpText is written by hand. The values of format, frames and seconds are
// declared as strings, so that the checks below can word their own usage errors. Only the format
// is converted; the two limits are checked as numbers and handed on as text.
po::options_description VisibleOptions() {
    po::options_description options("Options");
    // clang-format off
    options.add_options()
        ("list-formats", "print the formats, sizes and frame rates the camera offers and capture nothing")
        ("json", "print one JSON object per line on standard output")
        ("format", po::value<std::string>()->value_name("FOURCC:WxH@FPS"),
         "the format to ask for, such as MJPG:1280x720@30 (the nearest size and rate offered is taken; "
         "parts may be left out: MJPG, MJPG:640x480); default the camera's current format")
        ("frames", po::value<std::string>()->value_name("N"), "stop after N frames")
        ("seconds", po::value<std::string>()->value_name("S"), "stop after S seconds (decimal)")
        ("help,h", "print this help and exit")
        ("version,V", "print the version and exit");
    // clang-format on
    return options;
}

// Reads one side of the size. The whole text must be consumed: "640" gives 640, while "640p" stops
// at the p and is refused. Zero is refused too, because a zero field in VideoFormat means that it
// was left out.
std::uint32_t ParseNumber(const std::string& text, const std::string& what) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value == 0 || value > 65535) {
        throw Tools::UsageError("--format: " + what + " '" + text + "' is not a number from 1 to 65535");
    }
    // The range check above makes this narrowing lossless.
    return std::uint32_t(value);
}

// A positive decimal in the text of a command-line value, or a usage error.
void CheckPositive(const std::string& option, const std::string& text, bool whole) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Written as !(value > 0) so that NaN, for which every comparison is false, is refused as
    // well; isfinite catches "inf" and overflows such as "1e999". For a whole number the text may
    // hold digits only: "1e3" and "5.0" have whole values but are still refused.
    if (text.empty() || *end != '\0' || !(value > 0) || !std::isfinite(value) ||
        (whole && (value != std::floor(value) || text.find_first_not_of("0123456789") != std::string::npos))) {
        throw Tools::UsageError("--" + option + "=" + text + ": expected " +
                                (whole ? "a whole number above 0" : "a number of seconds above 0"));
    }
}

}  // namespace

// Cuts the text at the first ':', then the remainder at '@', then the size at 'x':
// "MJPG:1280x720@30" becomes "MJPG", "1280x720" and "30". Each missing later part returns early
// with the fields read so far.
VideoFormat ParseFormat(const std::string& text) {
    VideoFormat format;
    const std::size_t colon = text.find(':');
    // Without a colon the length is npos, and substr then takes the whole text, so a plain "MJPG"
    // needs no case of its own.
    format.fourcc = FourccFromText(text.substr(0, colon));
    if (format.fourcc == 0) {
        throw Tools::UsageError("--format=" + text +
                                ": the pixel format must be four characters, such as MJPG or YUYV");
    }
    if (colon == std::string::npos) return format;
    const std::string rest = text.substr(colon + 1);
    const std::size_t at = rest.find('@');
    const std::string size = rest.substr(0, at);
    const std::size_t x = size.find('x');
    // A rate cannot be given without a size: "MJPG:@30" leaves an empty size and ends here.
    if (x == std::string::npos) throw Tools::UsageError("--format=" + text + ": the size must read WIDTHxHEIGHT");
    format.width = ParseNumber(size.substr(0, x), "width");
    format.height = ParseNumber(size.substr(x + 1), "height");
    if (at == std::string::npos) return format;
    const std::string rate = rest.substr(at + 1);
    char* end = nullptr;
    const double fps = std::strtod(rate.c_str(), &end);
    // The upper limit also keeps the denominator below, fps times 1000, at no more than
    // 10,000,000, well inside 32 bits.
    if (rate.empty() || *end != '\0' || !(fps > 0) || fps > 10000) {
        throw Tools::UsageError("--format=" + text + ": the frame rate '" + rate + "' is no number of frames a second");
    }
    // 30 → 1/30 s, 7.5 → 2/15 s.
    std::uint32_t numerator = 1000, denominator = std::uint32_t(std::lround(fps * 1000));
    // The rate is held in thousandths of a frame a second, then reduced: 29.97 gives 1000/29970,
    // whose divisor 10 leaves 100/2997. The fraction is the time per frame, so the rate ends up in
    // the denominator.
    const std::uint32_t divisor = std::gcd(numerator, denominator);
    format.intervalNumerator = numerator / divisor;
    format.intervalDenominator = denominator / divisor;
    return format;
}

// How DEVICE names a camera: Linux has device nodes, Windows only the ids and
// paths its camera monitor reports.
#if defined(_WIN32)
const char* const kCameraKind = "a";
const char* const kDeviceHelp = "DEVICE is a camera id or path as the camera monitor reports it (grabix-probe).";
const char* const kMissingDevice = "missing DEVICE (a camera id as grabix-probe shows it)";
#else
const char* const kCameraKind = "a V4L2";
const char* const kDeviceHelp =
    "DEVICE is a device node (/dev/video0) or a camera id as the camera monitor reports it\n(grabix-probe).";
const char* const kMissingDevice = "missing DEVICE (a device node such as /dev/video0, or a camera id)";
#endif

// Streams the option table between the fixed paragraphs; the text about DEVICE comes from the
// constants chosen per platform above.
std::string HelpText() {
    std::ostringstream text;
    text << "Usage: grabix-capture [--list-formats] [--json] [--format=FOURCC:WxH@FPS] [--frames=N] [--seconds=S] "
            "DEVICE DESTINATION\n"
            "       grabix-capture -h|--help | -V|--version\n"
            "Streams "
         << kCameraKind
         << " camera's frames into the folder DESTINATION, one file per frame:\n"
            "frame-NNNNNN.jpg for MJPG, frame-NNNNNN.yuyv (and so on) for raw formats, NNNNNN being the\n"
            "driver's sequence number (a gap is a dropped frame). Each file is complete or absent.\n"
         << kDeviceHelp << " Ctrl-C stops the capture cleanly.\n\n"
         << VisibleOptions()
         << "\nExit status: 0 done (a limit reached, or stopped with Ctrl-C), 1 failed, 2 usage error.\n";
    return text.str();
}

Arguments ParseArguments(int argc, char** argv) {
    const Tools::CommandLine line = Tools::ParseCommandLine(argc, argv, VisibleOptions());
    const po::variables_map& values = line.values;
    Arguments arguments;
    arguments.help = line.help;
    arguments.version = line.version;
    // Returns before the checks on DEVICE and DESTINATION, so --help and --version work alone. The
    // other fields keep their defaults.
    if (arguments.help || arguments.version) return arguments;
    arguments.listFormats = values.count("list-formats") != 0;
    arguments.json = values.count("json") != 0;
    if (values.count("format")) arguments.format = ParseFormat(values["format"].as<std::string>());
    if (values.count("frames")) {
        // Kept as typed, since the session takes its limits as text; the check only decides
        // whether to refuse it.
        arguments.frames = values["frames"].as<std::string>();
        CheckPositive("frames", arguments.frames, true);
    }
    if (values.count("seconds")) {
        arguments.seconds = values["seconds"].as<std::string>();
        CheckPositive("seconds", arguments.seconds, false);
    }
    const std::vector<std::string>& rest = line.arguments;
    if (rest.empty()) throw Tools::UsageError(kMissingDevice);
    // At most DEVICE and DESTINATION are accepted, so rest[2] is the first argument too many.
    if (rest.size() > 2) throw Tools::UsageError("unexpected argument '" + rest[2] + "'");
    arguments.device = rest[0];
    if (rest.size() == 2) arguments.destination = rest[1];
    // Listing formats writes no frames, so DESTINATION may be left out only then.
    if (!arguments.listFormats && arguments.destination.empty()) {
        throw Tools::UsageError("missing DESTINATION (the folder that receives the frames)");
    }
    return arguments;
}

}  // namespace Vornet::Grabix::CaptureTool
