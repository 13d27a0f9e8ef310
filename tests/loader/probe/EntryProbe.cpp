// The process-wide counters behind the test plug-ins' entry scopes.
#include "EntryProbe.h"

#include <atomic>
#include <map>
#include <mutex>

namespace LoaderProbe {
namespace {

struct Counters {
    std::mutex mutex;
    // Guarded by mutex.
    std::map<std::string, int> calls;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
};

Counters& State() {
    // Immortal: plug-ins may still be called while the process exits.
    static Counters* const counters = new Counters();
    return *counters;
}

}  // namespace

void Enter(const std::string& key) {
    Counters& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        ++state.calls[key];
    }
    const int now = state.running.fetch_add(1) + 1;
    int most = state.mostAtOnce.load();
    while (now > most && !state.mostAtOnce.compare_exchange_weak(most, now)) {
    }
}

void Leave() { State().running.fetch_sub(1); }

int Calls(const std::string& key) {
    Counters& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto found = state.calls.find(key);
    return found == state.calls.end() ? 0 : found->second;
}

int MostAtOnce() { return State().mostAtOnce.load(); }

}  // namespace LoaderProbe
