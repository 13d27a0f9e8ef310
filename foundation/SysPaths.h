// Well-known directories and platform file names of libraries.
#pragma once

#include "foundation/Export.h"
#include "foundation/ioPath.h"

namespace Vornet {

enum class SysPaths : int {
    // The directory that holds the foundation library itself: the default home
    // of the capture plug-ins.
    LibraryDirectory = 0,
};

// The absolute directory named by `which`, symlinks resolved. For
// LibraryDirectory it is found from the loaded foundation module, never from the
// current directory. Throws std::runtime_error naming the reason when the
// platform cannot tell. Any thread.
GRABIX_FOUNDATION_API ioPath GetLibraryPath(SysPaths which);

// The platform's file name for the library of module `name`: libX.so on Linux,
// X.dll on Windows. Any thread.
GRABIX_FOUNDATION_API ioPath GetPlatformModuleName(const ioPath& name);

}  // namespace Vornet
