// Library directories and module file names on Linux.
#include <dlfcn.h>
#include <link.h>

#include <stdexcept>
#include <system_error>

#include "foundation/SysPaths.h"
#include "foundation/SysPathsPlatform.h"

namespace Vornet {
namespace Platform {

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
    // The file the loader opened may be a symbolic link (the SONAME link in
    // the public library directory, as the Debian packages install it); the
    // directory of the file it names is the one that holds the plug-ins.
    std::error_code error;
    const auto file = std::filesystem::canonical(directory / std::filesystem::path(info.dli_fname).filename(), error);
    if (!error) {
        return file.parent_path();
    }
    return directory;
}

}  // namespace Platform

ioPath GetPlatformModuleName(const ioPath& name) { return ioPath("lib" + name.string() + ".so"); }

}  // namespace Vornet
