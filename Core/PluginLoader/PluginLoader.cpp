// The loader singleton and its settings; the loading itself is header code.
#include "Core/PluginLoader/PluginLoader.h"

namespace Vornet {
namespace Core {

PluginLoader& PluginLoader::Instance() {
    // Deliberately immortal: plug-ins and hosts may still read it while static
    // objects of other modules are being destroyed at exit.
    static PluginLoader* const instance = new PluginLoader();
    return *instance;
}

PluginLoader::PluginLoader() = default;
PluginLoader::~PluginLoader() = default;

bool PluginLoader::IsDisabled(const std::string& name) const {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return disabledPlugins.count(name) != 0;
}

void PluginLoader::SetDisabled(const std::string& name, bool disabled) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    if (disabled) {
        disabledPlugins.insert(name);
    } else {
        disabledPlugins.erase(name);
    }
}

void PluginLoader::SetPluginDirectory(const ioPath& directory) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    pluginDirectory = directory.string();
}

std::string PluginLoader::GetPluginDirectory() const {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return pluginDirectory;
}

}  // namespace Core
}  // namespace Vornet
