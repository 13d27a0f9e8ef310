// The loader-settings guard of the tests and the loaded-library query.
#include "support/LoaderState.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <filesystem>

#include "Core/PluginLoader/PluginLoader.h"

namespace Vornet {
namespace Grabix {
namespace Testing {

namespace {

Core::PluginLoader& Loader() { return Core::PluginLoader::Instance(); }

}  // namespace

const std::vector<std::string>& BuiltInPluginNames() {
    // The vector is built on the first call and never deleted, so the returned reference stays
    // valid even while static objects are being destroyed at exit.
    static const std::vector<std::string>* const names =
        new std::vector<std::string>{"GrabixCommon", "GrabixCamcorder", "GrabixCamera"};
    return *names;
}

ScopedLoaderState::ScopedLoaderState()
    : directory(Loader().GetPluginDirectory()),
      searchDirectories(Loader().GetPluginSearchDirectories()),
      isolatedScan(Loader().GetIsolatedScan()) {
    for (const std::string& name : BuiltInPluginNames()) disabled.emplace_back(name, Loader().IsDisabled(name));
}

// Delegating first saves the settings before they change. It also completes the object, so if
// UseDirectory throws, the destructor still runs and restores them.
ScopedLoaderState::ScopedLoaderState(const std::string& directory) : ScopedLoaderState() { UseDirectory(directory); }

ScopedLoaderState::~ScopedLoaderState() {
    Loader().SetPluginDirectory(directory);
    // Cleared before the saved directories are added back in their old order; otherwise those
    // added during the test would stay.
    Loader().ClearPluginSearchDirectories();
    for (const std::string& search : searchDirectories) Loader().AddPluginSearchDirectory(search);
    Loader().SetIsolatedScan(isolatedScan);
    for (const auto& [name, was] : disabled) Loader().SetDisabled(name, was);
}

// Const because only the loader changes: the saved values stay intact for the destructor, however
// often this is called.
void ScopedLoaderState::Reset() const {
    Loader().SetPluginDirectory("");
    Loader().ClearPluginSearchDirectories();
    Loader().SetIsolatedScan(false);
    for (const auto& entry : disabled) Loader().SetDisabled(entry.first, false);
}

void ScopedLoaderState::UseDirectory(const std::string& path) const {
    Reset();
    Loader().SetPluginDirectory(path);
}

bool IsLoaded(const std::string& path) {
#if defined(_WIN32)
    // GetModuleHandleW adds no reference, so there is nothing to release. It needs backslashes in
    // a path, hence make_preferred.
    return GetModuleHandleW(std::filesystem::u8path(path).make_preferred().c_str()) != nullptr;
#else
    // RTLD_NOLOAD keeps dlopen from loading anything, but a hit still raises the library's
    // reference count. Without the dlclose below, the query itself would keep the library loaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
#endif
}

}  // namespace Testing
}  // namespace Grabix
}  // namespace Vornet
