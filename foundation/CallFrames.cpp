// Collects return addresses with _Unwind_Backtrace, which g++ and clang provide
// on Linux and on mingw-w64 alike (DWARF unwinding on 32-bit Windows).
#include "foundation/CallFrames.h"

#include <unwind.h>

namespace Vornet {
namespace Detail {
namespace {

struct Collector {
    std::uintptr_t* frames;
    std::size_t capacity;
    std::size_t count;
    std::size_t skip;
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* argument) {
    auto* collector = static_cast<Collector*>(argument);
    const auto address = static_cast<std::uintptr_t>(_Unwind_GetIP(context));
    if (address == 0) return _URC_END_OF_STACK;
    if (collector->skip > 0) {
        --collector->skip;
        return _URC_NO_REASON;
    }
    collector->frames[collector->count++] = address;
    return collector->count < collector->capacity ? _URC_NO_REASON : _URC_END_OF_STACK;
}

}  // namespace

// noinline: the frame of this function is the one dropped first below, so the
// count of frames to skip does not depend on the optimiser.
__attribute__((noinline)) std::size_t CollectCallFrames(std::uintptr_t* frames, std::size_t capacity,
                                                        std::size_t skip) {
    if (capacity == 0) return 0;
    // This function's own frame comes first; the caller asked to keep its own.
    Collector collector{frames, capacity, 0, skip + 1};
    _Unwind_Backtrace(&CollectFrame, &collector);
    return collector.count;
}

}  // namespace Detail
}  // namespace Vornet
