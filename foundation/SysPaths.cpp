// The platform-independent part of SysPaths: resolving the well-known directories.
#include "foundation/SysPaths.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "foundation/SysPathsPlatform.h"

namespace Vornet {
namespace {

std::filesystem::path ResolvedFoundationDirectory() {
    const std::filesystem::path directory = Platform::FoundationModuleDirectory();
    std::error_code error;
    // canonical needs the directory to exist. The error_code overload reports failure without
    // throwing filesystem_error, so the exception below can name the directory and the system's
    // reason.
    auto canonical = std::filesystem::canonical(directory, error);
    if (error) {
        throw std::runtime_error("cannot resolve the directory of the Grabix foundation library " +
                                 directory.u8string() + ": " + error.message());
    }
    return canonical;
}

}  // namespace

ioPath GetLibraryPath(SysPaths which) {
    switch (which) {
        case SysPaths::LibraryDirectory:
            return ioPath(ResolvedFoundationDirectory().u8string());
    }
    // Reached only by a value outside the enumerators, such as one cast from an int; its number
    // goes into the message.
    throw std::invalid_argument("GetLibraryPath: unknown SysPaths value " + std::to_string(static_cast<int>(which)));
}

}  // namespace Vornet
