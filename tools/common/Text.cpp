// Escaping and unit formatting for the tools' text output.
#include "tools/common/Text.h"

#include <cmath>
#include <cstdio>

namespace Vornet::Grabix::Tools {
namespace {

#if defined(_WIN32)
// Windows' path separator, which no file name can hold: doubling it would
// make every path read wrongly (M:\\).
constexpr const char* kBackslash = "\\";
#else
// Doubled, so that an escape in the output can be told from the same
// characters in a name.
constexpr const char* kBackslash = "\\\\";
#endif

}  // namespace

std::string EscapeText(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        char hex[8];
        switch (byte) {
            case '\n':
                escaped += "\\n";
                continue;
            case '\r':
                escaped += "\\r";
                continue;
            case '\t':
                escaped += "\\t";
                continue;
            case '\\':
                escaped += kBackslash;
                continue;
            default:
                break;
        }
        if (byte < 0x20 || byte == 0x7f) {
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            escaped += hex;
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080..U+009F: C1 controls, which some terminals obey (CSI).
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
            escaped += hex;
            ++i;
        } else {
            escaped += static_cast<char>(byte);
        }
    }
    return escaped;
}

std::string FormatBytes(std::uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", std::floor(value * 10) / 10, kUnits[unit]);
    return text;
}

std::string FormatDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e12) return "?";
    const auto total = static_cast<std::uint64_t>(seconds);
    const std::uint64_t hours = total / 3600;
    const std::uint64_t minutes = total / 60 % 60;
    const std::uint64_t secs = total % 60;
    char text[48];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                      static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(secs));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(minutes),
                      static_cast<unsigned long long>(secs));
    }
    return text;
}

}  // namespace Vornet::Grabix::Tools
