// The process-wide plug-in loader: settings, records, and the loading of a list
// of plug-ins through their entry points.
#pragma once

#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/exception/diagnostic_information.hpp>
#include <glog/logging.h>

#include "Core/Utils.h"
#include "foundation/DyLib.h"
#include "foundation/Export.h"
#include "foundation/SysPaths.h"
#include "foundation/ioPath.h"
#include "interfaces/PluginAbiRecord.h"
#include "interfaces/Version.h"

namespace Vornet {
namespace Core {

enum class PluginStatus : std::int32_t {
    // The library was opened and its entry point found.
    Loaded = 0,
    // The library could not be opened, it has no such entry point, or its ABI
    // record names another interface major version.
    Failed = 1,
};

// The outcome of the latest attempt to load one plug-in.
struct PluginRecord {
    // The full path composed for the plug-in's library, opened or not.
    ioPath path;
    PluginStatus status = PluginStatus::Loaded;
};

// The one plug-in loader of the process, shared by the host, the factory and
// every plug-in (it lives in the foundation library).
//
// Threads: the settings (SetPluginDirectory, SetDisabled and their readers) may
// be called from any thread. LoadPlugins and the record readers are not safe
// against concurrent calls: callers serialise them (CaptureFactory::Create holds
// its creation lock for the whole load); read the records while no load runs.
class GRABIX_FOUNDATION_API PluginLoader {
public:
    // The process-wide loader. Any thread; never fails.
    static PluginLoader& Instance();

    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;

    // True when `name` was last set disabled with SetDisabled.
    bool IsDisabled(const std::string& name) const;
    // Disables or enables the plug-in `name` (exactly as listed) for later loads.
    void SetDisabled(const std::string& name, bool disabled);
    // Sets the directory that holds the plug-ins; an empty path restores the
    // default, the directory of the foundation library.
    void SetPluginDirectory(const ioPath& directory);
    // The directory set, empty when none is.
    std::string GetPluginDirectory() const;

    // The outcome of the latest attempt for every plug-in tried, by name.
    const std::unordered_map<std::string, PluginRecord>& GetPluginRecords() const { return pluginRecords; }
    // The diagnostic text of the first exception caught for each plug-in, by name.
    const std::unordered_map<std::string, std::string>& GetPluginErrors() const { return pluginErrors; }

    // Loads every enabled plug-in of `names` in order and calls its entry point
    // `entryName` (a function taking one Argument and returning nothing) with
    // `argument`. A failure of one plug-in is logged and recorded and never
    // stops the list; exceptions of any type from a plug-in are caught. Only a
    // failure while writing the first log line leaves this function.
    template <class Argument>
    void LoadPlugins(const std::vector<std::string>& names, const std::string& entryName, Argument argument);

    // The loading operations are header code compiled into each calling
    // module; they are declared inline so that a Windows build does not take
    // them for imports from the foundation DLL.
    //
    // Composes the library path of `name` in `directory` (the default directory
    // when empty), opens it, records the outcome and returns the entry point's
    // address, or null. An entry point found before under the same path is
    // returned again without opening the library. Logs nothing of its own.
    inline void* LoadPlugin(const std::string& name, const std::string& entryName, const ioPath& directory);

    // Opens the library at `path` and returns the address of `entryName`, or
    // null. A library that exports an ABI record (GRABIX_PLUGIN) whose interface
    // major version differs from GRABIX_VERSION_MAJOR, as compiled into the
    // calling module, is refused: null, and its entry point is not looked up.
    // Logs an "ErrorDescription: " line for each failure. A library that was
    // opened stays loaded, with or without the entry point.
    static inline void* OpenPluginEntry(const ioPath& path, const std::string& entryName);

private:
    PluginLoader();
    ~PluginLoader();

    // Writes the attempt line when the loading step of one plug-in is left, in
    // any way. Never throws.
    class AttemptLine {
    public:
        explicit AttemptLine(const std::string& name) : text(name + "' loading") {}
        AttemptLine(const AttemptLine&) = delete;
        AttemptLine& operator=(const AttemptLine&) = delete;
        ~AttemptLine() {
            try {
                LOG(INFO) << text;
            } catch (...) {
            }
        }
        void Append(const char* ending) { text += ending; }

    private:
        // A plain string: a stream per plug-in and Create costs more than the
        // rest of the line.
        std::string text;
    };

    // Empty when the opened `library` (at `path`) exports no ABI record or one
    // of this interface major version; otherwise why it is refused, naming the
    // path and both versions. Logs nothing; throws only std::bad_alloc.
    static inline std::string CheckPluginAbi(DyLib& library, const ioPath& path);

    // Logs the exception in flight at ERROR and keeps its text as the first
    // error of `name`.
    inline void RecordCurrentException(const std::string& name);

    // Guarded by settingsMutex.
    std::string pluginDirectory;
    // Written by the loading operations only (callers serialise them).
    std::unordered_map<std::string, std::string> pluginErrors;
    std::unordered_map<std::string, PluginRecord> pluginRecords;
    // The entry points found so far, by library path, entry name and interface
    // major version. Written by the loading operations only.
    std::unordered_map<std::string, void*> openedEntries;
    // Guarded by settingsMutex.
    std::unordered_set<std::string> disabledPlugins;
    mutable std::mutex settingsMutex;
};

template <class Argument>
void PluginLoader::LoadPlugins(const std::vector<std::string>& names, const std::string& entryName,
                               Argument argument) {
    using PluginEntry = void (*)(Argument);
    LOG(INFO) << "Plugins list to load: "
              << Utils::Join(names, ", ", [](const std::string& name) { return name; });
    for (const std::string& name : names) {
        void* entry = nullptr;
        try {
            AttemptLine attempt(name);
            if (IsDisabled(name)) {
                attempt.Append(" disabled ");
                continue;
            }
            entry = LoadPlugin(name, entryName, ioPath(GetPluginDirectory()));
            if (!entry) {
                attempt.Append(" failed ");
                continue;
            }
            attempt.Append(" succeed, resources registration started.");
        } catch (...) {
            RecordCurrentException(name);
            if (!entry) continue;
        }
        try {
            reinterpret_cast<PluginEntry>(entry)(argument);
            LOG(INFO) << name << ": resources registration done.";
        } catch (...) {
            RecordCurrentException(name);
        }
    }
}

inline void* PluginLoader::LoadPlugin(const std::string& name, const std::string& entryName,
                                      const ioPath& directory) {
    const ioPath base = directory.empty() ? GetLibraryPath(SysPaths::LibraryDirectory) : directory;
    const ioPath fullPath = base / GetPlatformModuleName(ioPath(name));
    // Plug-ins are never unloaded and opening a loaded library again gives the
    // same library, so an entry point found once is used again without asking
    // the system loader, whose lookup of a loaded library walks every module
    // of the process (the cost of each plug-in grew with their number). The
    // key holds the interface major version compiled into this caller, which
    // the ABI check compared.
    std::string key = fullPath.string();
    key += '\n';
    key += entryName;
    key += '\n';
    key += std::to_string(GRABIX_VERSION_MAJOR);
    void* entry = nullptr;
    const auto opened = openedEntries.find(key);
    if (opened != openedEntries.end()) {
        entry = opened->second;
    } else {
        entry = OpenPluginEntry(fullPath, entryName);
        if (entry) openedEntries.emplace(std::move(key), entry);
    }
    PluginRecord& record = pluginRecords[name];
    record.path = fullPath;
    record.status = entry ? PluginStatus::Loaded : PluginStatus::Failed;
    return entry;
}

inline void* PluginLoader::OpenPluginEntry(const ioPath& path, const std::string& entryName) {
    DyLib library;
    if (!library.Open(path)) {
        LOG(INFO) << "ErrorDescription: " << library.GetErrorDescription();
        return nullptr;
    }
    void* entry = nullptr;
    const std::string abiMismatch = CheckPluginAbi(library, path);
    if (!abiMismatch.empty()) {
        LOG(INFO) << "ErrorDescription: " << abiMismatch;
    } else {
        entry = library.GetProc(entryName);
        if (!entry) {
            LOG(INFO) << "ErrorDescription: " << library.GetErrorDescription();
        }
    }
    // Plug-ins are never unloaded: creators they registered may run at any time.
    library.Detach();
    return entry;
}

inline std::string PluginLoader::CheckPluginAbi(DyLib& library, const ioPath& path) {
    // Plug-ins that spell their entry point out by hand carry no record.
    const void* symbol = library.GetProc(GRABIX_PLUGIN_ABI_RECORD_NAME);
    if (!symbol) return std::string();
    const auto* record = static_cast<const Grabix::PluginAbiRecord*>(symbol);
    std::ostringstream reason;
    if (record->magic != Grabix::kPluginAbiMagic) {
        reason << path.string() << ": the symbol " << GRABIX_PLUGIN_ABI_RECORD_NAME
               << " is not a Grabix plug-in record (magic 0x" << std::hex << record->magic << std::dec
               << "); define the entry point with GRABIX_PLUGIN or do not export that name";
    } else if (record->interfaceMajor != GRABIX_VERSION_MAJOR) {
        // Only the version fields are read: the rest of a record of another
        // major version may be laid out differently.
        reason << path.string() << ": the plug-in was built for Grabix interface version " << record->interfaceMajor
               << "." << record->interfaceMinor << "." << record->interfacePatch
               << " but this factory has version " << GRABIX_VERSION_STRING
               << "; the major versions differ, so it is not loaded: rebuild it against Grabix "
               << GRABIX_VERSION_MAJOR;
    }
    return reason.str();
}

inline void PluginLoader::RecordCurrentException(const std::string& name) {
    std::string text = boost::current_exception_diagnostic_information();
    LOG(ERROR) << text;
    pluginErrors.emplace(name, std::move(text));
}

}  // namespace Core
}  // namespace Vornet
