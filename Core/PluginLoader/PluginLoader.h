// The process-wide plug-in loader: settings, records, and the loading of a list
// of plug-ins through their entry points.
#pragma once

#include <cstddef>
#include <cstdint>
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
#include "foundation/Mutex.h"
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
// Threads: the settings (SetPluginDirectory, SetDisabled, SetIsolatedScan, the
// search directories and their readers) may be called from any thread.
// LoadPlugins and the record readers are not safe against concurrent calls:
// callers serialise them (CaptureFactory::Create holds its creation lock for the
// whole load); read the records while no load runs.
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

    // Turns the isolated scan on or off for later loads (default off). When on,
    // each plug-in file is first loaded in the helper program
    // grabix-plugin-scan (installed in <prefix>/libexec/grabix/, found from the
    // directory of the foundation library) inside a real CaptureFactory::Create
    // there, within kIsolatedScanTimeLimitMs; only a file that passed is loaded in
    // this process. One that failed (its static constructors threw, called exit
    // or crashed, its entry point deadlocked, or it was refused there) is
    // recorded Failed, with the reason in GetPluginFailures. The outcome is kept
    // for each file identity (path, device, inode, size, modification time) for
    // the life of the process. A helper that cannot be run fails every file it
    // should have scanned. No effect on Windows: files are loaded unscanned.
    // Never fails.
    void SetIsolatedScan(bool on);
    // Whether the isolated scan is on. Never fails.
    bool GetIsolatedScan() const;
    // Adds a directory whose further plug-ins LoadPlugins loads after its list:
    // every regular file lib<Name>.so (<Name>.dll on Windows) whose dynamic
    // symbols, read from the file without loading it, include the ABI record
    // GrabixPluginAbi. Directories are searched in the order added, each file in
    // the byte order of <Name>; a name listed or found before is skipped with an
    // INFO line. A directory added twice is searched once. Throws std::bad_alloc only.
    void AddPluginSearchDirectory(const ioPath& directory);
    // Forgets every search directory: LoadPlugins loads its list only. Never fails.
    void ClearPluginSearchDirectories();
    // The search directories, in the order added. Throws std::bad_alloc only.
    std::vector<std::string> GetPluginSearchDirectories() const;
    // Restricts later loads to the one plug-in `name` (listed or found): every
    // other name is skipped without a line. An empty name lifts the restriction.
    // The scan helper uses it to load one plug-in per process; hosts have no use
    // for it. Throws std::bad_alloc only.
    void RestrictToPlugin(const std::string& name);

    // The time the isolated scan of one file may take.
    static constexpr int kIsolatedScanTimeLimitMs = 10000;

    // The outcome of the latest attempt for every plug-in tried, by name.
    const std::unordered_map<std::string, PluginRecord>& GetPluginRecords() const { return pluginRecords; }
    // The diagnostic text of the first exception caught for each plug-in, by name.
    const std::unordered_map<std::string, std::string>& GetPluginErrors() const { return pluginErrors; }
    // Why the latest attempt of each plug-in whose record is Failed failed: the
    // open, ABI, entry-point or scan error text (the one its "ErrorDescription: "
    // line gives), by name. A name whose latest attempt loaded has no entry.
    const std::unordered_map<std::string, std::string>& GetPluginFailures() const { return pluginFailures; }

    // Loads every enabled plug-in of `names` in order, then those found in the
    // search directories, and calls its entry point `entryName` (a function
    // taking one Argument and returning nothing) with `argument`. A failure of
    // one plug-in is logged and recorded and never stops the list; exceptions of
    // any type from a plug-in are caught. Only a failure while writing the first
    // log line, and std::bad_alloc while searching the directories or recording
    // a failure, leave this function.
    template <class Argument>
    void LoadPlugins(const std::vector<std::string>& names, const std::string& entryName, Argument argument);

    // The loading operations are header code compiled into each calling
    // module; they are declared inline so that a Windows build does not take
    // them for imports from the foundation DLL.
    //
    // Composes the library path of `name` in `directory` (the default directory
    // when empty), scans it when the isolated scan is on, opens it, records the
    // outcome (and the failure text) and returns the entry point's address, or
    // null. An entry point found before in the same file (the same device,
    // inode, size and modification time) is returned again without opening the
    // library. `found` tells a plug-in of
    // a search directory from a listed one (the scan helper loads it the same
    // way). Logs an "ErrorDescription: " line for a failure of the scan.
    inline void* LoadPlugin(const std::string& name, const std::string& entryName, const ioPath& directory,
                            bool found = false);

    // Opens the library at `path` and returns the address of `entryName`, or
    // null with `failure` saying why. A library that exports an ABI record
    // (GRABIX_PLUGIN) whose interface major version differs from
    // GRABIX_VERSION_MAJOR, as compiled into the calling module, or whose
    // GrabixPluginAbi is not a data object holding at least the record's fixed
    // fields, is refused: null, and its entry point is not looked up. Logs an
    // "ErrorDescription: " line for each failure. A library that was opened
    // stays loaded, with or without the entry point.
    static inline void* OpenPluginEntry(const ioPath& path, const std::string& entryName, std::string& failure);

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

    // One plug-in of the list or of a search directory: the attempt line, the
    // load, the entry point's call.
    template <class Argument>
    void LoadOne(const std::string& name, const ioPath& directory, bool found, const std::string& entryName,
                 Argument argument);

    // A plug-in found in a search directory.
    struct FurtherPlugin {
        std::string name;
        std::string directory;
    };
    // The plug-ins of the search directories, in loading order, without the
    // names of `listed` and names found before (each skipped with an INFO
    // line). Logs a line for each directory. Throws std::bad_alloc only.
    std::vector<FurtherPlugin> FindFurtherPlugins(const std::vector<std::string>& listed);
    // The key of the file at `path` in openedEntries: its device and inode, with
    // the entry name and the interface major version; empty when the file
    // cannot be examined.
    static std::string EntryKeyOf(const ioPath& path, const std::string& entryName, int interfaceMajor);
    // `path` made absolute from the current directory, not normalised; `path`
    // itself when it is absolute or the current directory is unknown.
    static ioPath AbsolutePathOf(const ioPath& path);
    // Empty when the isolated scan is off (or not provided) or the file passed
    // it; otherwise why the file must not be loaded. Scans each file identity
    // once. Throws std::bad_alloc only.
    std::string ScanPlugin(const std::string& name, const ioPath& directory, const ioPath& path, bool found);
    // True when `name` is to be skipped under RestrictToPlugin.
    bool IsRestrictedAway(const std::string& name) const;

    // Logs the exception in flight at ERROR and keeps its text as the first
    // error of `name`.
    inline void RecordCurrentException(const std::string& name);
    // Records `name` (at `path`) Failed because the exception in flight left
    // the opening of its library. Never throws.
    void RecordThrownWhileOpening(const std::string& name, const ioPath& path) noexcept;

    // The settings, guarded by settingsMutex.
    std::string pluginDirectory GRABIX_GUARDED_BY(settingsMutex);
    std::vector<std::string> searchDirectories GRABIX_GUARDED_BY(settingsMutex);
    std::string onlyPlugin GRABIX_GUARDED_BY(settingsMutex);
    bool isolatedScan GRABIX_GUARDED_BY(settingsMutex) = false;
    std::unordered_set<std::string> disabledPlugins GRABIX_GUARDED_BY(settingsMutex);
    mutable Mutex settingsMutex;
    // Written by the loading operations only (callers serialise them).
    std::unordered_map<std::string, std::string> pluginErrors;
    std::unordered_map<std::string, PluginRecord> pluginRecords;
    std::unordered_map<std::string, std::string> pluginFailures;
    // The entry points found so far, by EntryKeyOf. Written by the loading
    // operations only.
    std::unordered_map<std::string, void*> openedEntries;
    // The outcome of each isolated scan (empty: passed), by file identity.
    // Written by the loading operations only.
    std::unordered_map<std::string, std::string> scanOutcomes;
};

template <class Argument>
void PluginLoader::LoadPlugins(const std::vector<std::string>& names, const std::string& entryName, Argument argument) {
    LOG(INFO) << "Plugins list to load: " << Utils::Join(names, ", ", [](const std::string& name) { return name; });
    const ioPath directory(GetPluginDirectory());
    for (const std::string& name : names) {
        if (IsRestrictedAway(name)) continue;
        LoadOne(name, directory, false, entryName, argument);
    }
    for (const FurtherPlugin& further : FindFurtherPlugins(names)) {
        LoadOne(further.name, ioPath(further.directory), true, entryName, argument);
    }
}

template <class Argument>
void PluginLoader::LoadOne(const std::string& name, const ioPath& directory, bool found, const std::string& entryName,
                           Argument argument) {
    using PluginEntry = void (*)(Argument);
    void* entry = nullptr;
    try {
        AttemptLine attempt(name);
        if (IsDisabled(name)) {
            attempt.Append(" disabled ");
            return;
        }
        entry = LoadPlugin(name, entryName, directory, found);
        if (!entry) {
            attempt.Append(" failed ");
            return;
        }
        attempt.Append(" succeed, resources registration started.");
    } catch (...) {
        RecordCurrentException(name);
        if (!entry) return;
    }
    try {
        reinterpret_cast<PluginEntry>(entry)(argument);
        LOG(INFO) << name << ": resources registration done.";
    } catch (...) {
        RecordCurrentException(name);
    }
}

inline void* PluginLoader::LoadPlugin(const std::string& name, const std::string& entryName, const ioPath& directory,
                                      bool found) {
    const ioPath base = directory.empty() ? GetLibraryPath(SysPaths::LibraryDirectory) : directory;
    const ioPath fullPath = base / GetPlatformModuleName(ioPath(name));
    // Plug-ins are never unloaded and opening a loaded library again gives the
    // same library, so an entry point found once is used again without asking
    // the system loader, whose lookup of a loaded library walks every module
    // of the process (the cost of each plug-in grew with their number). The
    // key names the file itself, not its path's text (a relative directory
    // means another file after a change of directory), and holds the interface
    // major version compiled into this caller, which the ABI check compared.
    std::string key = EntryKeyOf(fullPath, entryName, GRABIX_VERSION_MAJOR);
    void* entry = nullptr;
    std::string failure;
    const auto opened = key.empty() ? openedEntries.end() : openedEntries.find(key);
    if (opened != openedEntries.end()) {
        entry = opened->second;
    } else {
        // Opened by its absolute path: the system loader knows a loaded library
        // by the text it was opened under, and would take a relative path for
        // the library it opened under that text from another directory.
        const ioPath openPath = AbsolutePathOf(fullPath);
        failure = ScanPlugin(name, base, openPath, found);
        if (!failure.empty()) {
            LOG(INFO) << "ErrorDescription: " << failure;
        } else {
            try {
                entry = OpenPluginEntry(openPath, entryName, failure);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (...) {
                // Thrown by the library's static constructors, out of the system
                // loader: recorded Failed, then logged by the caller as thrown.
                RecordThrownWhileOpening(name, fullPath);
                throw;
            }
            if (entry && !key.empty()) openedEntries.emplace(std::move(key), entry);
        }
    }
    PluginRecord& record = pluginRecords[name];
    record.path = fullPath;
    record.status = entry ? PluginStatus::Loaded : PluginStatus::Failed;
    if (entry) {
        pluginFailures.erase(name);
    } else {
        pluginFailures[name] = std::move(failure);
    }
    return entry;
}

inline void* PluginLoader::OpenPluginEntry(const ioPath& path, const std::string& entryName, std::string& failure) {
    DyLib library;
    if (!library.Open(path)) {
        failure = library.GetErrorDescription();
        LOG(INFO) << "ErrorDescription: " << failure;
        return nullptr;
    }
    void* entry = nullptr;
    failure = CheckPluginAbi(library, path);
    if (!failure.empty()) {
        LOG(INFO) << "ErrorDescription: " << failure;
    } else {
        entry = library.GetProc(entryName);
        if (!entry) {
            failure = library.GetErrorDescription();
            LOG(INFO) << "ErrorDescription: " << failure;
        }
    }
    // Plug-ins are never unloaded: creators they registered may run at any time.
    library.Detach();
    return entry;
}

inline std::string PluginLoader::CheckPluginAbi(DyLib& library, const ioPath& path) {
    // Only the fields up to the version are read, and only from a data object
    // that holds them: a function or a smaller object under the record's name
    // would be read past its end.
    constexpr std::size_t kFixedFields = offsetof(Grabix::PluginAbiRecord, interfacePatch) + sizeof(std::uint32_t);
    bool exported = false;
    const void* symbol = library.GetDataObject(GRABIX_PLUGIN_ABI_RECORD_NAME, kFixedFields, exported);
    std::ostringstream reason;
    if (!symbol) {
        // Plug-ins that spell their entry point out by hand carry no record.
        if (!exported) return std::string();
        reason << library.GetErrorDescription() << ", so it is not a Grabix plug-in record of at least " << kFixedFields
               << " bytes; define the entry point with GRABIX_PLUGIN or do not export that name";
        return reason.str();
    }
    const auto* record = static_cast<const Grabix::PluginAbiRecord*>(symbol);
    if (record->magic != Grabix::kPluginAbiMagic) {
        reason << path.string() << ": the symbol " << GRABIX_PLUGIN_ABI_RECORD_NAME
               << " is not a Grabix plug-in record (magic 0x" << std::hex << record->magic << std::dec
               << "); define the entry point with GRABIX_PLUGIN or do not export that name";
    } else if (record->interfaceMajor != GRABIX_VERSION_MAJOR) {
        // Only the version fields are read: the rest of a record of another
        // major version may be laid out differently.
        reason << path.string() << ": the plug-in was built for Grabix interface version " << record->interfaceMajor
               << "." << record->interfaceMinor << "." << record->interfacePatch << " but this factory has version "
               << GRABIX_VERSION_STRING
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
