// A device source that tests script, and helpers to wait for the monitor's
// thread.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "PluginTestSupport.h"
#include "support/DeviceSource.h"
#include "support/FileDescriptor.h"

namespace PluginTests {

using Vornet::Grabix::DeviceKind;
using Vornet::Grabix::Plugins::DeviceSource;
using Vornet::Grabix::Plugins::FileDescriptor;

// Device("cam0") gives id "cam0", name "Device cam0" and path "/dev/cam0"; a non-empty `path`
// replaces only the last.
inline DeviceInfo Device(const std::string& id, const std::string& path = "") {
    return DeviceInfo{id, "Device " + id, path.empty() ? "/dev/" + id : path, DeviceKind::Camera};
}

// What the test tells the source, shared by the test and the source.
struct Script {
    // Non-blocking, so that a ConsumeChanges with no signal pending returns false instead of
    // hanging its caller.
    Script() : event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // Sets the devices and signals a change.
    void Change(std::vector<DeviceInfo> next) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            devices = std::move(next);
        }
        // Signals only after the new list is stored and the lock released, so a thread woken by
        // the event enumerates the new devices.
        Signal();
    }
    void Signal() {
        const std::uint64_t one = 1;
        EXPECT_EQ(static_cast<ssize_t>(sizeof one), ::write(event.Get(), &one, sizeof one));
    }

    FileDescriptor event;
    std::mutex mutex;
    // The source reads these fields under `mutex`; a test that touches them while a monitor runs
    // must hold it too.
    std::vector<DeviceInfo> devices;
    int enumerations = 0;
    bool failNextEnumeration = false;
    bool failStart = false;
    // Atomic, so a test can poll it without the lock; the test's own shared_ptr keeps the Script
    // alive after the source has gone.
    std::atomic<bool> destroyed{false};
};

class ScriptedSource final : public DeviceSource {
public:
    explicit ScriptedSource(std::shared_ptr<Script> script) : script(std::move(script)) {}
    ~ScriptedSource() override { script->destroyed = true; }

    void Start() override {
        std::lock_guard<std::mutex> lock(script->mutex);
        if (script->failStart) throw std::runtime_error("scripted start failure");
    }
    pollfd GetWatch() const override { return pollfd{script->event.Get(), POLLIN, 0}; }
    // One read takes the whole eventfd counter and resets it: three Signal calls before it give
    // one true, and the next call gives false.
    bool ConsumeChanges(short) override {
        std::uint64_t count;
        return ::read(script->event.Get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count);
    }
    std::vector<DeviceInfo> Enumerate(bool) override {
        std::lock_guard<std::mutex> lock(script->mutex);
        // Counted before the scripted failure, so failed attempts count too.
        ++script->enumerations;
        if (script->failNextEnumeration) {
            // Cleared before the throw, so exactly one enumeration fails and the next succeeds.
            script->failNextEnumeration = false;
            throw std::runtime_error("scripted enumeration failure");
        }
        return script->devices;
    }

private:
    std::shared_ptr<Script> script;
};

// Checks `done` before the deadline, so a condition that already holds succeeds at once. `done`
// runs on the caller's thread without a lock and must do its own locking.
inline bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace PluginTests
