// Owning handle of a dynamic library opened by the platform's loader.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/Export.h"
#include "foundation/ioPath.h"

namespace Vornet {
namespace Core {

// Move-only owner of one loaded library. A default-constructed handle owns
// nothing. The destructor closes what the handle still owns; Detach gives up
// ownership so that the library stays loaded for the rest of the process.
// A handle is used by one thread at a time.
class GRABIX_FOUNDATION_API DyLib {
public:
    DyLib() noexcept = default;
    DyLib(const DyLib&) = delete;
    DyLib& operator=(const DyLib&) = delete;
    DyLib(DyLib&& other) noexcept;
    DyLib& operator=(DyLib&& other) noexcept;
    ~DyLib();

    // Loads the library at `path`, resolving all its symbols now and keeping
    // them out of the global scope. A file that is not a regular file, or (on
    // Linux) an ELF file that is truncated or damaged, or needs such a library
    // beside it, is refused before the platform's loader sees it
    // (foundation/LibraryFile.h). Returns true when the library is loaded and
    // owned by this handle (closing what it owned before). Returns false, with
    // GetErrorDescription naming the path and the reason, otherwise.
    bool Open(const ioPath& path);
    // The address exported under `name`, or null with GetErrorDescription
    // naming the symbol and the library. Null also when nothing is owned.
    void* GetProc(const std::string& name);
    // The address of the data object exported under `name` when it has at
    // least `minimumSize` bytes (Linux: the symbol table entry says so; Windows:
    // it lies in memory that is not executable, with that many bytes after it,
    // which cannot tell a small object followed by other data). Null
    // otherwise, with GetErrorDescription saying why; `exported` is set false
    // when no symbol of that name is exported at all, true otherwise.
    void* GetDataObject(const std::string& name, std::size_t minimumSize, bool& exported);
    // The text of the latest failure of Open or GetProc, copied when it failed.
    const std::string& GetErrorDescription() const noexcept { return errorDescription; }
    // True while the handle owns a library.
    bool IsOpen() const noexcept { return handle != nullptr; }
    // Gives up ownership without closing: the library stays loaded.
    void Detach() noexcept;

private:
    // Platform part: releases the library the handle owns, if any.
    void Close() noexcept;
    // Takes ownership of the library just opened from `libraryPath`, closing
    // what the handle owned before.
    void Adopt(void* opened, const ioPath& libraryPath);
    // False, with the error text set, when no library is open to look `name` up in.
    bool CanLookUp(const std::string& name);

    void* handle = nullptr;
    ioPath path;
    std::string errorDescription;
};

}  // namespace Core
}  // namespace Vornet
