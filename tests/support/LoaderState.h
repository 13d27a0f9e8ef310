// Saving and restoring the process-wide plug-in loader's settings around a
// test, and asking whether a library is loaded.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Vornet {
namespace Grabix {
namespace Testing {

// Saves the loader's settings (plug-in directory, disabled names, search
// directories, isolated scan) and restores them on destruction. The disabled
// state is saved for the built-in plug-in names: the loader lists no other.
// Throws std::bad_alloc only; one thread at a time.
class ScopedLoaderState {
public:
    ScopedLoaderState();
    // Saves, then UseDirectory(directory).
    explicit ScopedLoaderState(const std::string& directory);
    ScopedLoaderState(const ScopedLoaderState&) = delete;
    ScopedLoaderState& operator=(const ScopedLoaderState&) = delete;
    ~ScopedLoaderState();

    // Puts the loader's defaults in place: the default directory, no search
    // directory, no isolated scan, the built-in names enabled.
    void Reset() const;
    // Reset, then points the loader at `directory`.
    void UseDirectory(const std::string& directory) const;

private:
    std::string directory;
    std::vector<std::string> searchDirectories;
    bool isolatedScan = false;
    std::vector<std::pair<std::string, bool>> disabled;
};

// The built-in plug-in names, in load order.
const std::vector<std::string>& BuiltInPluginNames();

// True while the library at `path` is loaded in this process. Never fails.
bool IsLoaded(const std::string& path);

}  // namespace Testing
}  // namespace Grabix
}  // namespace Vornet
