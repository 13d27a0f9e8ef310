// The loader singleton, its settings, the search for further plug-ins and the
// isolated scan; the loading itself is header code.
#include "Core/PluginLoader/PluginLoader.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include "foundation/Exception.h"
#include "foundation/HelperProcess.h"
#include "foundation/LibraryFile.h"

#ifndef GRABIX_SCAN_HELPER
// Used only when the build does not define its own value. The path is joined to the foundation
// library's directory, so it must stay relative to that.
#define GRABIX_SCAN_HELPER "../libexec/grabix/grabix-plugin-scan"
#endif

namespace Vornet {
namespace Core {
namespace {

// The bytes of the ABI record that every version keeps in place: magic and version.
constexpr std::size_t kAbiFixedFields = offsetof(Grabix::PluginAbiRecord, interfacePatch) + sizeof(std::uint32_t);

// The scan helper, relative to the foundation library's directory: where the
// install puts it, or, in a build tree, libexec/grabix beside lib/.
ioPath ScanHelperPath() {
    const ioPath libraries = GetLibraryPath(SysPaths::LibraryDirectory);
    const ioPath installed = libraries / ioPath(GRABIX_SCAN_HELPER);
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // absent.
    if (std::filesystem::exists(installed.native(), error)) return installed;
    const ioPath built = libraries / ioPath("../libexec/grabix/grabix-plugin-scan");
    // When neither file exists the installed path is returned, so that a failure to start concerns
    // the place where an install should have put the helper.
    return std::filesystem::exists(built.native(), error) ? built : installed;
}

// What the helper last wrote to its standard error, as a clause, or nothing.
std::string LastOutput(const std::string& errorTail) {
    std::string text = errorTail;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    // Output of nothing but line ends and spaces adds no clause to the message.
    if (text.empty()) return {};
    constexpr std::size_t kShown = 600;
    // Keeps the end of the text, where the last words before a crash stand. Of 1000 bytes the last
    // 600 are shown, after "...".
    if (text.size() > kShown) text = "..." + text.substr(text.size() - kShown);
    return "; its last output: " + text;
}

// Runs the helper on one plug-in file; empty when the file passed.
std::string RunScan(const std::string& name, const ioPath& directory, const ioPath& path, bool found) {
    const ioPath helper = ScanHelperPath();
    // The helper gets the directory and the module name, not the full path, and so has to derive
    // the file from them itself.
    std::vector<std::string> arguments{"--directory", directory.string(), "--name", name};
    // Marks a plug-in that came from the search directories and not from the caller's list.
    if (found) arguments.push_back("--search");
    const HelperRun run =
        RunHelper(helper, arguments, std::chrono::milliseconds(PluginLoader::kIsolatedScanTimeLimitMs));
    const std::string subject = path.string() + ": ";
    // The first three endings return at once, because a run that did not end by itself has no
    // verdict to trust. Only a normal exit goes on to read the result.
    switch (run.ending) {
        case HelperRun::Ending::NotStarted:
            return subject + "the isolated scan cannot run: " + run.failure +
                   "; reinstall Grabix (the helper belongs beside its libraries) or turn the isolated scan off";
        case HelperRun::Ending::TimedOut:
            // The limit is printed in whole seconds, by integer division.
            return subject + "the isolated scan did not finish within " +
                   std::to_string(PluginLoader::kIsolatedScanTimeLimitMs / 1000) +
                   " s (a deadlock or an endless loop while the plug-in was loaded or registered) and was killed" +
                   LastOutput(run.errorTail);
        case HelperRun::Ending::Signalled:
            return subject + "the isolated scan was killed by " + SignalName(run.code) +
                   " while the plug-in was loaded or registered" + LastOutput(run.errorTail);
        case HelperRun::Ending::Exited:
            break;
    }
    // The first line of the result is the verdict and the rest is free text. "refused", a newline
    // and "wrong version" give the verdict "refused" and the detail "wrong version"; without a
    // newline the whole result is the verdict and the detail is empty.
    const std::size_t newline = run.result.find('\n');
    const std::string verdict = run.result.substr(0, newline);
    const std::string detail = newline == std::string::npos ? std::string() : run.result.substr(newline + 1);
    // Both are required. A helper that wrote "passed" but then exited with another status falls
    // through to the last message below.
    if (verdict == "passed" && run.code == 0) return {};
    // Returned as the helper worded it, without the path put in front.
    if (verdict == "refused") return detail;
    if (verdict == "threw") {
        return subject +
               "the plug-in threw while it was being loaded in the isolated scan (from a static "
               "constructor?): " +
               detail;
    }
    // Reached by an empty or unknown verdict too, as when the process exits before it writes a
    // result.
    return subject + "the isolated scan exited with status " + std::to_string(run.code) +
           " before the plug-in was loaded and registered (did it call exit?)" + LastOutput(run.errorTail);
}

}  // namespace

PluginLoader& PluginLoader::Instance() {
    // Deliberately immortal: plug-ins and hosts may still read it while static
    // objects of other modules are being destroyed at exit.
    static PluginLoader* const instance = new PluginLoader();
    return *instance;
}

PluginLoader::PluginLoader() = default;
PluginLoader::~PluginLoader() = default;

bool PluginLoader::IsDisabled(const std::string& name) const {
    MutexLock lock(settingsMutex);
    // `count` only looks the name up; a name that was never set is enabled and is not added.
    return disabledPlugins.count(name) != 0;
}

// Repeating a call changes nothing, as the names form a set: disabling twice needs one call to
// enable again.
void PluginLoader::SetDisabled(const std::string& name, bool disabled) {
    MutexLock lock(settingsMutex);
    if (disabled) {
        disabledPlugins.insert(name);
    } else {
        disabledPlugins.erase(name);
    }
}

void PluginLoader::SetPluginDirectory(const ioPath& directory) {
    MutexLock lock(settingsMutex);
    pluginDirectory = directory.string();
}

std::string PluginLoader::GetPluginDirectory() const {
    MutexLock lock(settingsMutex);
    // Returned by value, so the caller holds a copy that a later SetPluginDirectory cannot change
    // under it.
    return pluginDirectory;
}

void PluginLoader::SetIsolatedScan(bool on) {
    MutexLock lock(settingsMutex);
    isolatedScan = on;
}

bool PluginLoader::GetIsolatedScan() const {
    MutexLock lock(settingsMutex);
    return isolatedScan;
}

void PluginLoader::AddPluginSearchDirectory(const ioPath& directory) {
    MutexLock lock(settingsMutex);
    const std::string text = directory.string();
    // Directories are compared as text, so two spellings of one directory are two entries. The
    // order of adding is kept and decides which directory wins when both hold a plug-in of the
    // same name.
    if (std::find(searchDirectories.begin(), searchDirectories.end(), text) == searchDirectories.end()) {
        searchDirectories.push_back(text);
    }
}

void PluginLoader::ClearPluginSearchDirectories() {
    MutexLock lock(settingsMutex);
    searchDirectories.clear();
}

std::vector<std::string> PluginLoader::GetPluginSearchDirectories() const {
    MutexLock lock(settingsMutex);
    return searchDirectories;
}

void PluginLoader::RestrictToPlugin(const std::string& name) {
    MutexLock lock(settingsMutex);
    // An empty name lifts the restriction, since IsRestrictedAway treats it as none.
    onlyPlugin = name;
}

bool PluginLoader::IsRestrictedAway(const std::string& name) const {
    MutexLock lock(settingsMutex);
    // With "A" set, "B" is restricted away and "A" is not.
    return !onlyPlugin.empty() && name != onlyPlugin;
}

std::vector<PluginLoader::FurtherPlugin> PluginLoader::FindFurtherPlugins(const std::vector<std::string>& listed) {
    std::vector<FurtherPlugin> further;
    // Works on a copy, so that settingsMutex is free during the slow directory reads and when
    // IsRestrictedAway takes it below.
    const std::vector<std::string> directories = GetPluginSearchDirectories();
    if (directories.empty()) return further;
    // The platform's file name of a module is <prefix><Name><suffix>.
    const std::string sample = GetPlatformModuleName(ioPath("X")).string();
    const std::string prefix = sample.substr(0, sample.find('X'));
    const std::string suffix = sample.substr(sample.find('X') + 1);
    // Starts with the caller's names, so a file found by the search cannot stand in for a listed
    // plug-in.
    std::set<std::string> taken(listed.begin(), listed.end());
    for (const std::string& directory : directories) {
        std::vector<std::string> names;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(ioPath(directory).native(), error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string file = entry->path().filename().u8string();
            // The length must be greater than both parts together, which leaves a name of at least
            // one character and keeps the subtraction below from wrapping. "lib.so" has six
            // characters, no more than "lib" and ".so" together, and is passed over.
            if (file.size() > prefix.size() + suffix.size() && file.compare(0, prefix.size(), prefix) == 0 &&
                file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
                names.push_back(file.substr(prefix.size(), file.size() - prefix.size() - suffix.size()));
            }
        }
        // An error part way through drops the names read so far from this directory; the search
        // goes on with the next one.
        if (error) {
            LOG(INFO) << "Plugin search directory " << directory << " cannot be read: " << error.message();
            continue;
        }
        // Byte order: char_traits<char> compares as unsigned bytes.
        std::sort(names.begin(), names.end());
        std::vector<std::string> found;
        for (const std::string& name : names) {
            // Asked before the file is examined, so plug-ins that are restricted away are not
            // opened.
            if (IsRestrictedAway(name)) continue;
            const ioPath path = ioPath(directory) / GetPlatformModuleName(ioPath(name));
            // Looks for the record as an export of the file, so that ordinary libraries lying in
            // the same directory are told apart from plug-ins.
            const ExportedObject record = ExportsDataObject(path, GRABIX_PLUGIN_ABI_RECORD_NAME, kAbiFixedFields);
            if (record == ExportedObject::Unfit) {
                LOG(INFO) << path.string() << ": " << GRABIX_PLUGIN_ABI_RECORD_NAME
                          << " is not a data object of a plug-in record; not loaded as a plug-in";
            }
            // Libraries without the record are passed over without a log line; only an unfit
            // record is logged, above.
            if (record != ExportedObject::Found) continue;
            // Inserted only after the record was found, so a plain library does not use up a name
            // that a real plug-in in a later directory has.
            if (!taken.insert(name).second) {
                LOG(INFO) << name << "' skipped: " << path.string()
                          << " has the name of a plug-in listed or found before";
                continue;
            }
            found.push_back(name);
            further.push_back({name, directory});
        }
        LOG(INFO) << "Plugins found in " << directory << ": "
                  << Utils::Join(found, ", ", [](const std::string& name) { return name; });
    }
    return further;
}

// Joins file identity, entry name and interface major with newlines, so that neighbouring parts
// cannot run together. The same file asked for another entry or another major gets another key. A
// file without an identity gives an empty key, which callers must treat as no key.
std::string PluginLoader::EntryKeyOf(const ioPath& path, const std::string& entryName, int interfaceMajor) {
    std::string key = FileIdentityOf(path);
    if (key.empty()) return key;
    key += '\n';
    key += entryName;
    key += '\n';
    key += std::to_string(interfaceMajor);
    return key;
}

// Must be called from inside a catch block, because the text comes from the exception being
// handled. It is `noexcept`, so that recording a failure cannot replace the failure itself.
void PluginLoader::RecordThrownWhileOpening(const std::string& name, const ioPath& path) noexcept {
    try {
        std::string failure = path.string() +
                              ": the plug-in threw while it was being loaded (from a static "
                              "constructor?): " +
                              DescribeException(std::current_exception()) +
                              "; the system loader may stay locked, so that a later load on another thread hangs: "
                              "turn the isolated scan on (PluginLoader::SetIsolatedScan) to load such plug-ins "
                              "in a helper process first";
        LOG(INFO) << "ErrorDescription: " << failure;
        // Creates the record when the plug-in has none yet, and otherwise overwrites its path and
        // status.
        PluginRecord& record = pluginRecords[name];
        record.path = path;
        record.status = PluginStatus::Failed;
        pluginFailures[name] = std::move(failure);
    } catch (...) {
        // Out of memory: the caller still logs and stores the exception.
    }
}

ioPath PluginLoader::AbsolutePathOf(const ioPath& path) {
    // A path from the root is taken as it is (on Windows, one without a drive too).
    if (path.native().has_root_directory()) return path;
    std::error_code error;
    // Resolves a relative path against the current directory of the process, so the result depends
    // on when it is called. On failure the path is returned unchanged.
    const std::filesystem::path absolute = std::filesystem::absolute(path.native(), error);
    return error ? path : ioPath(absolute.u8string());
}

// Returns an empty string when nothing speaks against loading, otherwise the reason for refusing.
// With the setting off, or on a platform without helper processes, that is the answer at once.
std::string PluginLoader::ScanPlugin(const std::string& name, const ioPath& directory, const ioPath& path, bool found) {
    if (!GetIsolatedScan() || !HelperProcessesSupported()) return {};
    // What is not a regular file is refused by the open, without a scan.
    const std::string identity = FileIdentityOf(path);
    if (identity.empty()) return {};
    // The path is part of the key because the stored messages name it. A file whose identity
    // changes gets a new key and is scanned again.
    const std::string key = path.string() + '\n' + identity;
    const auto known = scanOutcomes.find(key);
    // Failures are remembered as well as passes, so a plug-in that ran into the time limit does
    // not cost that wait a second time.
    if (known != scanOutcomes.end()) return known->second;
    std::string outcome = RunScan(name, directory, path, found);
    scanOutcomes.emplace(key, outcome);
    return outcome;
}

}  // namespace Core
}  // namespace Vornet
