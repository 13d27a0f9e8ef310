// DyLib over the Windows loader (LoadLibraryExW, GetProcAddress, FreeLibrary).
#include <windows.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "foundation/DyLib.h"
#include "foundation/LibraryFile.h"
#include "foundation/WindowsText.h"

namespace Vornet {
namespace Core {

bool DyLib::Open(const ioPath& libraryPath) {
    std::string refusal = CheckLibraryFile(libraryPath);
    if (!refusal.empty()) {
        errorDescription = std::move(refusal);
        return false;
    }
    // The loader's own dialog boxes (a missing dependency, a damaged image)
    // would stop a host with no one to click them: report through the result.
    DWORD previousMode = 0;
    const bool modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode) != 0;
    // LOAD_WITH_ALTERED_SEARCH_PATH: the libraries a plug-in depends on are
    // looked up in the plug-in's own directory first, as $ORIGIN does on Linux.
    // It needs a full path: a relative one is taken from the current
    // directory, as dlopen takes a path with a slash.
    std::error_code ignored;
    std::filesystem::path full = std::filesystem::absolute(libraryPath.native(), ignored);
    if (full.empty()) full = libraryPath.native();
    HMODULE opened = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // Taken before anything else can overwrite the thread's last error.
    const DWORD error = opened ? 0 : GetLastError();
    if (modeSet) {
        SetThreadErrorMode(previousMode, nullptr);
    }
    if (!opened) {
        errorDescription =
            "cannot open library " + libraryPath.string() + ": " + Windows::DescribeError(error, libraryPath.string());
        return false;
    }
    Adopt(opened, libraryPath);
    return true;
}

void* DyLib::GetProc(const std::string& name) {
    if (!CanLookUp(name)) return nullptr;
    FARPROC address = GetProcAddress(static_cast<HMODULE>(handle), name.c_str());
    if (!address) {
        const DWORD error = GetLastError();
        errorDescription = path.string() + ": cannot find symbol " + name + ": " + Windows::DescribeError(error);
        return nullptr;
    }
    // The loader hands out every export as a FARPROC; callers cast it back to
    // the entry point's real type.
    return reinterpret_cast<void*>(address);
}

void* DyLib::GetDataObject(const std::string& name, std::size_t minimumSize, bool& exported) {
    exported = false;
    void* address = GetProc(name);
    if (!address) return nullptr;
    exported = true;
    // Exports carry no type or size: what is checked is that the address lies
    // in memory that is not executable and has room for the object.
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(address, &region, sizeof region) != sizeof region) {
        errorDescription = path.string() + ": the memory of the symbol " + name + " cannot be queried";
        return nullptr;
    }
    const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if ((region.Protect & executable) != 0) {
        errorDescription = path.string() + ": the symbol " + name + " is not a data object";
        return nullptr;
    }
    const auto* end = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (static_cast<std::size_t>(end - static_cast<const char*>(address)) < minimumSize) {
        errorDescription =
            path.string() + ": the data object " + name + " has fewer than " + std::to_string(minimumSize) + " bytes";
        return nullptr;
    }
    return address;
}

void DyLib::Close() noexcept {
    if (handle) {
        FreeLibrary(static_cast<HMODULE>(handle));
        handle = nullptr;
    }
}

}  // namespace Core
}  // namespace Vornet
