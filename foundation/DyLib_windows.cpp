// DyLib over the Windows loader (LoadLibraryExW, GetProcAddress, FreeLibrary).
#include <windows.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "foundation/DyLib.h"
#include "foundation/WindowsText.h"

namespace Vornet {
namespace Core {

bool DyLib::Open(const ioPath& libraryPath) {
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
        errorDescription = "cannot open library " + libraryPath.string() + ": " +
                           Windows::DescribeError(error, libraryPath.string());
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

void DyLib::Close() noexcept {
    if (handle) {
        FreeLibrary(static_cast<HMODULE>(handle));
        handle = nullptr;
    }
}

}  // namespace Core
}  // namespace Vornet
