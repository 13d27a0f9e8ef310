// Library directories and module file names on Linux.
#include <dlfcn.h>
#include <link.h>

#include <stdexcept>
#include <system_error>

#include "foundation/SysPaths.h"

namespace Vornet {
namespace {

// The directory the loader recorded for the module that holds this function:
// absolute, whatever the current directory is now or was at load time.
std::filesystem::path FoundationModuleDirectory() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&FoundationModuleDirectory), &info) || !info.dli_fname) {
        throw std::runtime_error("cannot find the module that holds the Grabix foundation library");
    }
    std::filesystem::path directory;
    if (void* self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
        char origin[4096] = {};
        if (dlinfo(self, RTLD_DI_ORIGIN, origin) == 0) {
            directory = origin;
        }
        dlclose(self);
    }
    if (directory.empty()) {
        directory = std::filesystem::absolute(info.dli_fname).parent_path();
    }
    std::error_code error;
    auto canonical = std::filesystem::canonical(directory, error);
    if (error) {
        throw std::runtime_error("cannot resolve the directory of the Grabix foundation library " +
                                 directory.string() + ": " + error.message());
    }
    return canonical;
}

}  // namespace

ioPath GetLibraryPath(SysPaths which) {
    switch (which) {
        case SysPaths::LibraryDirectory:
            return ioPath(FoundationModuleDirectory().u8string());
    }
    throw std::invalid_argument("GetLibraryPath: unknown SysPaths value " +
                                std::to_string(static_cast<int>(which)));
}

ioPath GetPlatformModuleName(const ioPath& name) { return ioPath("lib" + name.string() + ".so"); }

}  // namespace Vornet
