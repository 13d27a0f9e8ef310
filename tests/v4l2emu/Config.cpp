// Parses the emulator's configuration file.
//
// One device per line, `#` starts a comment:
//   device PATH [key=value ...]
// Keys:
//   formats=MJPG:1280x720@30+15,640x480@30;YUYV:640x480@30
//           pixel formats in ENUM_FMT order, each with its sizes and frame
//           rates (fastest first); the default is a typical UVC webcam
//   sizes=discrete|stepwise|continuous   how sizes and intervals are enumerated
//   unplug-after=N   the device goes away after N delivered frames
//   stall-after=N    the device stops delivering after N frames
//   drop-every=N     every Nth sequence number is lost (a gap)
//   card=TEXT        VIDIOC_QUERYCAP's card (underscores become spaces)
//   bus=TEXT         VIDIOC_QUERYCAP's bus_info
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Emulator.h"

namespace V4l2Emu {
namespace {

// Returns 0 for text that is not exactly four characters long; ParseFormats takes that as a
// malformed entry.
std::uint32_t FourCc(const std::string& text) {
    if (text.size() != 4) return 0;
    return v4l2_fourcc(text[0], text[1], text[2], text[3]);
}

// Order matters: the first format and size are what a new Device starts with, and the first rate
// of a size is its default interval.
std::vector<PixelFormat> DefaultFormats() {
    return {{V4L2_PIX_FMT_MJPEG, {{1280, 720, {30, 15}}, {640, 480, {30, 15, 5}}, {320, 240, {30}}}},
            {V4L2_PIX_FMT_YUYV, {{640, 480, {30, 15}}, {320, 240, {30}}}}};
}

// "MJPG:1280x720@30+15,640x480@30;YUYV:640x480@30"
bool ParseFormats(const std::string& text, std::vector<PixelFormat>& formats) {
    // Splits in three levels: ';' between formats, ',' between sizes, '+' between rates. Formats
    // are appended as they are parsed, so after a false return the vector may hold part of the
    // list.
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ';')) {
        const std::size_t colon = item.find(':');
        if (colon == std::string::npos) return false;
        PixelFormat format;
        format.fourcc = FourCc(item.substr(0, colon));
        if (format.fourcc == 0) return false;
        std::stringstream sizes(item.substr(colon + 1));
        std::string sizeText;
        while (std::getline(sizes, sizeText, ',')) {
            FrameSize size;
            char x = 0, at = 0;
            std::stringstream one(sizeText);
            // For "1280x720@30+15" this reads 1280, 'x', 720 and '@', which leaves "30+15" for the
            // rate loop.
            if (!(one >> size.width >> x >> size.height >> at) || x != 'x' || at != '@') return false;
            std::uint32_t rate = 0;
            while (one >> rate) {
                // A rate becomes the denominator of a 1/rate interval, so zero cannot be let in.
                if (rate == 0) return false;
                size.rates.push_back(rate);
                char plus = 0;
                // Nothing after a rate ends the list normally; any character other than '+' makes
                // the entry malformed.
                if (!(one >> plus)) break;
                if (plus != '+') return false;
            }
            // Device code takes the first rate of a size without checking, so a size must have at
            // least one.
            if (size.rates.empty() || size.width == 0 || size.height == 0) return false;
            format.sizes.push_back(size);
        }
        if (format.sizes.empty()) return false;
        formats.push_back(format);
    }
    return !formats.empty();
}

bool ParseLine(const std::string& line, DeviceConfig& device) {
    std::stringstream words(line);
    std::string word;
    // The keyword and the path are required and come first; the key=value words may follow in any
    // order.
    if (!(words >> word) || word != "device" || !(words >> device.path)) return false;
    device.line = line;
    // Words are split at white space, so a value cannot contain a space; this is why card text is
    // written with underscores.
    while (words >> word) {
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) return false;
        const std::string key = word.substr(0, equals), value = word.substr(equals + 1);
        if (key == "formats") {
            if (!ParseFormats(value, device.formats)) return false;
        } else if (key == "sizes") {
            if (value == "discrete")
                device.sizeKind = SizeKind::Discrete;
            else if (value == "stepwise")
                device.sizeKind = SizeKind::Stepwise;
            else if (value == "continuous")
                device.sizeKind = SizeKind::Continuous;
            else
                return false;
        } else if (key == "unplug-after") {
            // For this key and the two counters below, 0 means off: the timer thread tests the
            // value for non-zero before using it.
            device.unplugAfter = std::strtoull(value.c_str(), nullptr, 10);
        } else if (key == "stall-after") {
            device.stallAfter = std::strtoull(value.c_str(), nullptr, 10);
        } else if (key == "drop-every") {
            device.dropEvery = std::strtoull(value.c_str(), nullptr, 10);
        } else if (key == "card") {
            device.card = value;
            for (char& c : device.card)
                if (c == '_') c = ' ';
        } else if (key == "bus") {
            device.bus = value;
        } else {
            return false;
        }
    }
    // Done after all the keys, so an explicit list replaces the defaults instead of adding to
    // them. It also guarantees at least one format, which Device's constructor relies on.
    if (device.formats.empty()) device.formats = DefaultFormats();
    return true;
}

}  // namespace

std::vector<DeviceConfig> ParseConfig(const std::string& text) {
    std::vector<DeviceConfig> devices;
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t hash = line.find('#');
        // The comment is cut off before the line is split, so a '#' cannot be part of a value.
        if (hash != std::string::npos) line.erase(hash);
        // Including '\r' lets blank lines with Windows line ends be skipped instead of reported.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // A new object for each line, so no setting carries over from the device before it.
        DeviceConfig device;
        if (ParseLine(line, device)) {
            devices.push_back(device);
        } else {
            // One bad line costs only its own device: it is reported on stderr, and the rest of
            // the file still takes effect.
            std::fprintf(stderr, "v4l2emu: ignoring the malformed configuration line: %s\n", line.c_str());
        }
    }
    return devices;
}

}  // namespace V4l2Emu
