// The file operations of grabix-capture: a frame's file written complete or
// not at all, and whether a folder takes new files. Linux: open, write,
// rename. Windows: CreateFileW, WriteFile, MoveFileExW on the UTF-16 paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vornet::Grabix::CaptureTool {

// Writes `size` bytes at `data` to `path` (UTF-8) through `path`.part and a
// rename that replaces a file of that name; nothing is left behind when it
// fails. Returns "" or what failed, naming the file. Any thread.
std::string WriteFileComplete(const std::string& path, const std::uint8_t* data, std::size_t size);

// "" when new files can be made in the folder `path` (UTF-8), else what is
// wrong, naming it. Linux asks access(2); Windows makes and removes a file
// there. Any thread.
std::string CheckWritableFolder(const std::string& path);

}  // namespace Vornet::Grabix::CaptureTool
