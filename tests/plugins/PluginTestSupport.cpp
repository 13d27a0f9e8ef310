// Helpers of the plug-in tests: temporary trees, environment settings, an
// observer that records events, a counting listener, and loading one of the
// built plug-ins through its entry point.
#include "PluginTestSupport.h"

#include <dlfcn.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

namespace PluginTests {

// Builds and removes temporary trees, changes environment variables and capabilities for the
// length of a scope, records what monitors report, and loads a plug-in. The scoped helpers undo in
// their destructors what their constructors did. EventRecorder and CountingListener are called
// from a monitor's thread: they store the report under a mutex and then signal a condition
// variable, on which the waiting methods block for at most kTimeout. LoadedPlugin hands itself to
// the plug-in's entry function, which calls back to fill in its creators.
TempDir::TempDir() {
    // An empty TMPDIR is treated like an unset one.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/grabix-plugins-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
    // buffer.
    if (!::mkdtemp(pattern.data())) {
        ADD_FAILURE() << "mkdtemp " << pattern << " failed";
    }
    // Resolves symbolic links in the base directory, so that paths built from `root` compare equal
    // to resolved ones.
    root = std::filesystem::canonical(pattern).string();
}

TempDir::~TempDir() { RemoveTree(root); }

void MakeDirectories(const std::string& path) { std::filesystem::create_directories(path); }

// Creates missing parent directories and replaces earlier content. It must return void, because
// ASSERT_TRUE leaves the function with a plain return.
void WriteFile(const std::string& path, const std::string& text) {
    MakeDirectories(std::filesystem::path(path).parent_path().string());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    ASSERT_TRUE(file.good()) << "cannot write " << path;
}

// Readers see either the old file or the complete new one, since rename swaps the name in one
// step. The temporary file lies beside the target because rename does not work across file
// systems.
void ReplaceFile(const std::string& path, const std::string& text) {
    const std::string next = path + ".next";
    WriteFile(next, text);
    ASSERT_EQ(0, std::rename(next.c_str(), path.c_str())) << "cannot rename " << next << " to " << path;
}

// `target` is stored as given: it need not exist, and a relative one is resolved from the link's
// directory. An existing `link` makes this throw.
void MakeSymlink(const std::string& target, const std::string& link) {
    MakeDirectories(std::filesystem::path(link).parent_path().string());
    std::filesystem::create_symlink(target, link);
}

// The error_code overload keeps failures from throwing out of TempDir's destructor. Links are
// removed without being followed, so the target of a link to /dev/null stays untouched.
void RemoveTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name(name) {
    // The old value is copied because setenv may invalidate the pointer from getenv. `hadValue`
    // tells a variable that was set but empty from one that was not set.
    if (const char* old = std::getenv(name)) {
        hadValue = true;
        oldValue = old;
    }
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (hadValue) {
        ::setenv(name.c_str(), oldValue.c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

namespace {

// Capabilities 1 and 2 give the mask 0x6. Both numbers are below 32, so the first of the two data
// words holds them.
constexpr std::uint32_t kFileOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// Version 3 of the interface splits the 64 capability bits over two structures, hence the array of
// exactly two. Pid 0 in the header means the calling thread.
bool GetCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

// Makes file permissions count even when the tests run as root. Capabilities belong to a thread:
// ones already running keep theirs, and ones started later inherit the reduced set.
ScopedNoFileOverride::ScopedNoFileOverride() {
    __user_cap_data_struct data[2] = {};
    if (!GetCapabilities(data)) {
        ADD_FAILURE() << "capget failed";
        return;
    }
    // An ordinary user has nothing to drop; `dropped` stays false and the destructor leaves the
    // capabilities alone.
    if ((data[0].effective & kFileOverrides) == 0) return;
    // The permitted set is left as it is, which is what allows the destructor to raise the bits
    // again.
    data[0].effective &= ~kFileOverrides;
    if (!SetCapabilities(data)) {
        ADD_FAILURE() << "capset failed";
        return;
    }
    dropped = true;
}

ScopedNoFileOverride::~ScopedNoFileOverride() {
    if (!dropped) return;
    __user_cap_data_struct data[2] = {};
    if (GetCapabilities(data)) {
        // Masked with the permitted set, because capset refuses an effective capability that is
        // not permitted.
        data[0].effective |= data[0].permitted & kFileOverrides;
        EXPECT_TRUE(SetCapabilities(data)) << "capset failed";
    }
}

void EventRecorder::OnDeviceArrived(IDeviceMonitor& monitor, const DeviceInfo& device) {
    Record(monitor, true, device);
}

void EventRecorder::OnDeviceRemoved(IDeviceMonitor& monitor, const DeviceInfo& device) {
    Record(monitor, false, device);
}

// The event is stored and signalled before onEvent runs, and the mutex is free by then. A callback
// may therefore block, throw or call Events() while a test thread sees the event already.
void EventRecorder::Record(IDeviceMonitor& monitor, bool arrived, const DeviceInfo& device) {
    Event event{arrived, device, std::this_thread::get_id(), monitor.GetImplementationName()};
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    changed.notify_all();
    if (onEvent) onEvent(monitor, event);
}

std::vector<Event> EventRecorder::Events() const {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
}

// `done` runs with the mutex held, so it must work on the vector it is given and not call this
// recorder's methods. It is tried before the first wait, so earlier events count; false means the
// timeout passed.
bool EventRecorder::WaitFor(const std::function<bool(const std::vector<Event>&)>& done) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kTimeout, [&] { return done(events); });
}

// Searches the whole history, so an arrival still counts after the device has been removed again.
bool EventRecorder::WaitForArrival(const std::string& path) const {
    return WaitFor([&](const std::vector<Event>& seen) {
        for (const Event& event : seen) {
            if (event.arrived && event.device.path == path) return true;
        }
        return false;
    });
}

bool EventRecorder::WaitForRemoval(const std::string& path) const {
    return WaitFor([&](const std::vector<Event>& seen) {
        for (const Event& event : seen) {
            if (!event.arrived && event.device.path == path) return true;
        }
        return false;
    });
}

void CountingListener::OnDeviceListChanged(const std::string& implementationName) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls[implementationName];
    }
    changed.notify_all();
}

// Uses find, as operator[] would insert an entry and cannot be used on a const map; an unreported
// name gives 0.
int CountingListener::Calls(const std::string& implementationName) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = calls.find(implementationName);
    return found == calls.end() ? 0 : found->second;
}

// Counts from the listener's creation, not from this call, and accepts more than `wanted`.
bool CountingListener::WaitForCalls(const std::string& implementationName, int wanted) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kTimeout, [&] {
        const auto found = calls.find(implementationName);
        return found != calls.end() && found->second >= wanted;
    });
}

// Polls because a changing reference count signals nothing. The count must match exactly and
// includes the caller's own handle.
bool CountingListener::WaitForReferences(unsigned int references) const {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (GetRefCount() != references) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

LoadedPlugin::LoadedPlugin(const std::string& name) {
    const std::string path = PluginDirectory() + "/lib" + name + ".so";
    // Plug-ins stay loaded, as the factory's loader keeps them.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        ADD_FAILURE() << "cannot load " << path << ": " << ::dlerror();
        return;
    }
    using Entry = void (*)(Vornet::Grabix::ICaptureFactoryRegistrator*);
    // A missing symbol gives null; `loaded` then stays false, as it does when the library cannot
    // be opened.
    const auto entry = reinterpret_cast<Entry>(::dlsym(library, "Registrator"));
    if (!entry) {
        ADD_FAILURE() << path << " has no Registrator";
        return;
    }
    // Calls back into the Register methods below while this constructor is still running, so the
    // members they fill must be initialized by now.
    entry(this);
    loaded = true;
}

// emplace keeps the first creator if a name is registered twice, whereas a later aggregator
// creator replaces the earlier one.
void LoadedPlugin::RegisterAVCHDMonitorCreator(const std::string& name, Vornet::Grabix::MonitorCreator creator) {
    avchdCreators.emplace(name, std::move(creator));
}

void LoadedPlugin::RegisterCameraMonitorCreator(const std::string& name, Vornet::Grabix::MonitorCreator creator) {
    cameraCreators.emplace(name, std::move(creator));
}

void LoadedPlugin::RegisterDeviceMonitorAggregatorCreator(Vornet::Grabix::MonitorAggregatorCreator creator) {
    aggregatorCreator = std::move(creator);
}

std::string PluginDirectory() { return GRABIX_TEST_PLUGIN_DIR; }

// Keeps the order of the devices, which lets tests compare order as well as content.
std::vector<std::string> PathsOf(const std::vector<DeviceInfo>& devices) {
    std::vector<std::string> paths;
    for (const DeviceInfo& device : devices) paths.push_back(device.path);
    return paths;
}

std::string DescriptionOf(const std::exception& error) {
    // boost::exception is not derived from std::exception, so this is a cross-cast that depends on
    // the object's real type having both as bases. Without that base or without a description the
    // result is an empty string.
    const auto* exception = dynamic_cast<const boost::exception*>(&error);
    if (!exception) return {};
    const std::string* description = boost::get_error_info<Vornet::ErrorDescription>(*exception);
    return description ? *description : std::string();
}

}  // namespace PluginTests
