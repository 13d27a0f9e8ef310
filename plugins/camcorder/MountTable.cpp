// Parsing the kernel's per-process mount table (/proc/<pid>/mountinfo).
#include "camcorder/MountTable.h"

#include <cstdio>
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
            text.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            text.push_back(field[i]);
        }
    }
    return text;
}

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
        char rest = 0;
        if (std::sscanf(fields[2].c_str(), "%u:%u%c", &entry.major, &entry.minor, &rest) != 2) continue;
        entry.root = Unescape(fields[3]);
        entry.mountPoint = Unescape(fields[4]);
        entry.fileSystemType = Unescape(fields[separator + 1]);
        entry.source = Unescape(fields[separator + 2]);
        if (entry.mountPoint.empty()) continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
