// The execute policy that runs each observer call at once, on the calling thread.
#pragma once

#include <utility>

namespace Vornet {
namespace Core {

// Runs a call synchronously. Carries no state.
struct SyncExecutePolicy {
    template <class Call>
    void Execute(Call&& call) const {
        std::forward<Call>(call)();
    }
};

}  // namespace Core
}  // namespace Vornet
