// Library directories and module file names on Windows.
#include <windows.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "foundation/SysPaths.h"
#include "foundation/SysPathsPlatform.h"
#include "foundation/WindowsText.h"

namespace Vornet {
namespace {

// The full file name of `module` as the loader recorded it. The buffer grows
// until the name fits: paths may be longer than MAX_PATH.
std::wstring ModuleFileName(HMODULE module) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(name.size());
        const DWORD length = GetModuleFileNameW(module, &name[0], size);
        if (length == 0) {
            const DWORD error = GetLastError();
            throw std::runtime_error("cannot read the file name of the Grabix foundation library: " +
                                     Windows::DescribeError(error));
        }
        if (length < size) {
            name.resize(length);
            return name;
        }
        name.resize(name.size() * 2);
    }
}

}  // namespace

namespace Platform {

// The directory of the module that holds this function: absolute, whatever
// the current directory is now or was at load time.
std::filesystem::path FoundationModuleDirectory() {
    HMODULE self = nullptr;
    // UNCHANGED_REFCOUNT: the module stays loaded as long as this code runs.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&FoundationModuleDirectory), &self)) {
        const DWORD error = GetLastError();
        throw std::runtime_error("cannot find the module that holds the Grabix foundation library: " +
                                 Windows::DescribeError(error));
    }
    const std::filesystem::path file(ModuleFileName(self));
    const std::filesystem::path directory = file.parent_path();
    return directory;
}

}  // namespace Platform

ioPath GetPlatformModuleName(const ioPath& name) { return ioPath(name.string() + ".dll"); }

}  // namespace Vornet
