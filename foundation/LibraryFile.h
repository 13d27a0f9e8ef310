// Checks of a library file read from disk without loading it: whether the
// platform's loader may be handed the file, and what the file exports.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/ioPath.h"

namespace Vornet {
namespace Core {

// Empty when the file at `path` may be handed to the platform's loader;
// otherwise why not, naming the file at fault. Refused, before any open:
// anything that is not a regular file (a FIFO, socket or device would block or
// feed the loader forever). On Linux also, read with bounded reads: an ELF file
// whose load segments end past the end of the file, whose dynamic segment is
// outside the load segments, all zeros, lacks DT_STRTAB or DT_SYMTAB or has no
// DT_NULL; and the same for every DT_NEEDED library that a run path starting
// with $ORIGIN finds beside it (the loader would map those too). A file that
// does not exist, or is not an ELF file of this machine, is left to the loader
// to report (empty). What the file holds after the check is not covered: a file
// rewritten between the check and the load is not. Throws std::bad_alloc only.
// Any thread.
std::string CheckLibraryFile(const ioPath& path);

// What ExportsDataObject found.
enum class ExportedObject {
    // A data object of the name and at least the size asked for is exported.
    Found,
    // No defined symbol of that name is exported, or the file is not a library
    // of this platform that can be read.
    Absent,
    // A symbol of that name is exported, but it is not a data object of that size.
    Unfit,
};

// Reads the dynamic symbol table (Linux: .dynsym; Windows: the export
// directory) of the file at `path` without loading it, and tells whether it
// exports a data object `name` of at least `minimumSize` bytes (on Windows, one
// in a section that is not executable and has that many bytes after it). Never
// opens anything but a regular file. Throws std::bad_alloc only. Any thread.
ExportedObject ExportsDataObject(const ioPath& path, const std::string& name, std::size_t minimumSize);

// The identity of the regular file at `path` as text: device, inode (Windows:
// volume serial and file index), size and modification time. Empty when the
// path names no regular file. Throws std::bad_alloc only. Any thread.
std::string FileIdentityOf(const ioPath& path);

}  // namespace Core
}  // namespace Vornet
