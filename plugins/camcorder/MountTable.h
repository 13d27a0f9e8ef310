// Parsing the kernel's per-process mount table (/proc/<pid>/mountinfo).
#pragma once

#include <string>
#include <vector>

namespace Vornet {
namespace Grabix {
namespace Plugins {

// One line of a mountinfo file, with the octal escapes (\040 for a space)
// decoded.
struct MountEntry {
    // The mount id (field 1): unique among the mounts present, reused by the
    // kernel only after the mount is gone.
    unsigned int id = 0;
    unsigned int major = 0;
    unsigned int minor = 0;
    // The directory of the file system that is mounted (field 4).
    std::string root;
    std::string mountPoint;
    std::string fileSystemType;
    std::string source;
};

// The entries of `text`, in file order. Lines that do not have the mountinfo
// form are left out, and so are lines whose device numbers are not two
// unsigned decimal numbers ("-1:-1") and lines with a NUL byte (\000) in a
// decoded field, which no path can hold. Never throws but for std::bad_alloc. Any thread.
std::vector<MountEntry> ParseMountTable(const std::string& text);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
