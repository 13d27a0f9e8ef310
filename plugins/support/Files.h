// Small file-system helpers shared by the plug-ins' device sources.
#pragma once

#include <string>
#include <vector>

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Reads what is left of the open file `descriptor` into `text`, up to its
// end. Returns false with `error` set to the errno value when a read fails.
bool ReadRemaining(int descriptor, std::string& text, int& error);

// Reads the whole file at `path` into `text`. Returns false with `error` set
// to the errno value when the file cannot be opened or read. Any thread.
bool ReadTextFile(const std::string& path, std::string& text, int& error);

// Reads a one-line attribute file (sysfs style) without its trailing white
// space. Returns an empty string when the file is missing or unreadable.
std::string ReadAttribute(const std::string& path);

// The names in directory `path`, "." and ".." left out, sorted. Returns false
// with `error` set when the directory cannot be read.
bool ListDirectory(const std::string& path, std::vector<std::string>& names, int& error);

// The canonical form of `path` (absolute, symbolic links resolved), or an
// empty string when it cannot be resolved.
std::string CanonicalPath(const std::string& path);

// The value of environment variable `name`, or `fallback` when it is unset or
// empty, or when the process runs with set-user-ID or set-group-ID rights. Read it on the thread that creates a monitor, not on its thread.
std::string GetEnvironment(const char* name, const std::string& fallback);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
