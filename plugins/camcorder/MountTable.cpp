// Parsing the kernel's per-process mount table (/proc/<pid>/mountinfo).
#include "camcorder/MountTable.h"

#include <utility>

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The kernel escapes space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
            IsOctal(field[i + 3])) {
            text.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            text.push_back(field[i]);
        }
    }
    return text;
}

// A decimal number of at most nine digits, no sign: "-1" and "+1" are refused.
bool ParseNumber(const std::string& text, std::size_t begin, std::size_t end, unsigned int& value) {
    if (begin >= end || end - begin > 9) return false;
    value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned int>(text[i] - '0');
    }
    return true;
}

// "major:minor" as the kernel writes it.
bool ParseDeviceNumbers(const std::string& field, unsigned int& major, unsigned int& minor) {
    const std::size_t colon = field.find(':');
    return colon != std::string::npos && ParseNumber(field, 0, colon, major) &&
           ParseNumber(field, colon + 1, field.size(), minor);
}

// A decoded field that holds a NUL byte (written \000) would be cut short
// wherever it is used as a C string: such a line is refused.
bool HoldsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The fields of one line; the kernel separates them by single spaces.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = line.find(' ', start);
        fields.push_back(line.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos) return fields;
        start = space + 1;
    }
}

}  // namespace

std::vector<MountEntry> ParseMountTable(const std::string& text) {
    std::vector<MountEntry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::vector<std::string> fields = SplitFields(text.substr(start, end - start));
        start = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") ++separator;
        if (separator + 2 >= fields.size()) continue;
        MountEntry entry;
        if (!ParseNumber(fields[0], 0, fields[0].size(), entry.id)) continue;
        if (!ParseDeviceNumbers(fields[2], entry.major, entry.minor)) continue;
        entry.root = Unescape(fields[3]);
        entry.mountPoint = Unescape(fields[4]);
        entry.fileSystemType = Unescape(fields[separator + 1]);
        entry.source = Unescape(fields[separator + 2]);
        if (entry.mountPoint.empty() || HoldsNul(entry.root) || HoldsNul(entry.mountPoint) ||
            HoldsNul(entry.fileSystemType) || HoldsNul(entry.source)) {
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
