// DyLib over the Linux loader (dlopen, dlsym, dlclose).
#include <dlfcn.h>

#include <utility>

#include "foundation/DyLib.h"

namespace Vornet {
namespace Core {
namespace {

// dlerror() text is overwritten by the next loader call on this thread: copy it
// at the moment of the failure, with a fallback that still names the subject.
std::string TakeLoaderError(const std::string& fallback) {
    const char* text = dlerror();
    return text ? std::string(text) : fallback;
}

}  // namespace

DyLib::DyLib(DyLib&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)), path(std::move(other.path)),
      errorDescription(std::move(other.errorDescription)) {}

DyLib& DyLib::operator=(DyLib&& other) noexcept {
    if (this != &other) {
        Close();
        handle = std::exchange(other.handle, nullptr);
        path = std::move(other.path);
        errorDescription = std::move(other.errorDescription);
    }
    return *this;
}

DyLib::~DyLib() { Close(); }

bool DyLib::Open(const ioPath& libraryPath) {
    dlerror();
    // RTLD_NOW: a library with an unresolved symbol fails here, not at its
    // first call. RTLD_LOCAL: plug-ins cannot interpose on each other.
    void* opened = dlopen(libraryPath.string().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!opened) {
        errorDescription = TakeLoaderError("cannot open library " + libraryPath.string());
        return false;
    }
    Close();
    handle = opened;
    path = libraryPath;
    errorDescription.clear();
    return true;
}

void* DyLib::GetProc(const std::string& name) {
    if (!handle) {
        errorDescription = "cannot look up symbol " + name + ": no library is open";
        return nullptr;
    }
    dlerror();
    void* address = dlsym(handle, name.c_str());
    if (!address) {
        errorDescription = TakeLoaderError(path.string() + ": symbol " + name + " has a null address");
    }
    return address;
}

void DyLib::Detach() noexcept { handle = nullptr; }

void DyLib::Close() noexcept {
    if (handle) {
        dlclose(handle);
        handle = nullptr;
    }
}

}  // namespace Core
}  // namespace Vornet
