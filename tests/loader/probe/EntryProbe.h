// Counts the entry-point calls of the test plug-ins across the whole process
// and notes how many entry points ever ran at the same time.
#pragma once

#include <string>

namespace LoaderProbe {

// Marks the start of one entry-point call of the plug-in `key`
// ("<scenario>/<plug-in name>"). Any thread.
__attribute__((visibility("default"))) void Enter(const std::string& key);
// Marks the end of the call begun by the latest Enter of this thread. Any thread.
__attribute__((visibility("default"))) void Leave();
// How many calls of `key` have begun so far in this process. Any thread.
__attribute__((visibility("default"))) int Calls(const std::string& key);
// The largest number of entry-point calls that were running at once. Any thread.
__attribute__((visibility("default"))) int MostAtOnce();

// Enter on construction, Leave on destruction, also when the entry point throws.
class EntryScope {
public:
    explicit EntryScope(const std::string& key) { Enter(key); }
    EntryScope(const EntryScope&) = delete;
    EntryScope& operator=(const EntryScope&) = delete;
    ~EntryScope() { Leave(); }
};

}  // namespace LoaderProbe
