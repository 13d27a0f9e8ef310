// The replaced global operator new and delete, every form, for the whole
// process (plug-ins and Grabix libraries included): they count live blocks and
// fail the allocation an armed thread asked for.
#include "support/FaultInjection.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace Vornet {
namespace Grabix {
namespace ReliabilityTests {
namespace FaultInjection {
namespace {

// Routes the global allocation operators through three functions: Allocate and AllocateAligned ask
// ShouldFail before they take memory, and Free gives it back. Arm sets a countdown for the calling
// thread, ShouldFail steps it down at each allocation, and Disarm reports whether it struck and
// clears it. The block count is shared by all threads, while the arming state belongs to one
// thread, so a block may be freed on another thread than the one that made it.
std::atomic<long> liveBlocks{0};

// The state of the calling thread. Plain thread-local values: nothing here may
// allocate.
thread_local long countdown = 0;
// Read only at the moment the countdown strikes, so Disarm can leave its old value in place.
thread_local Mode armedMode = Mode::Once;
// Set when the failure point strikes in FromThenOn mode; from then on it overrides the countdown
// until Arm or Disarm.
thread_local bool failingFromNowOn = false;
thread_local bool failurePointReached = false;

// A countdown of 0 means not armed. After Arm(3, Mode::Once) the calls take it 3, 2, 1, 0: the
// third returns true, and later ones find 0 and succeed.
bool ShouldFail() noexcept {
    if (failingFromNowOn) return true;
    if (countdown == 0 || --countdown != 0) return false;
    failurePointReached = true;
    failingFromNowOn = armedMode == Mode::FromThenOn;
    return true;
}

void* Allocate(std::size_t size) noexcept {
    if (ShouldFail()) return nullptr;
    // operator new must return a non-null pointer even for size 0, whereas malloc(0) may return
    // null, hence the one byte.
    void* block = std::malloc(size == 0 ? 1 : size);
    // Relaxed order is enough for a bare counter, as no other data is published through it.
    if (block) liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    if (ShouldFail()) return nullptr;
    std::size_t align = static_cast<std::size_t>(alignment);
    // posix_memalign rejects alignments below the size of a pointer, so a request for 4 becomes 8
    // on a 64-bit platform.
    if (align < sizeof(void*)) align = sizeof(void*);
    void* block = nullptr;
    if (posix_memalign(&block, align, size == 0 ? 1 : size) != 0) return nullptr;
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void Free(void* block) noexcept {
    // Deleting null is legal and was never counted, so it must not lower the count.
    if (!block) return;
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    // free accepts memory from posix_memalign as well as malloc, so one function serves the
    // aligned forms too.
    std::free(block);
}

}  // namespace

// Clears what an earlier arming left, so the count starts afresh. A failurePoint of 0 leaves the
// thread unarmed.
void Arm(long failurePoint, Mode mode) noexcept {
    countdown = failurePoint;
    armedMode = mode;
    failingFromNowOn = false;
    failurePointReached = false;
}

bool Disarm() noexcept {
    // Read before the reset below. Until that reset, FromThenOn still fails this thread's
    // allocations, so disarm before building messages.
    const bool reached = failurePointReached;
    countdown = 0;
    failingFromNowOn = false;
    failurePointReached = false;
    return reached;
}

long LiveAllocations() noexcept { return liveBlocks.load(std::memory_order_relaxed); }

}  // namespace FaultInjection
}  // namespace ReliabilityTests
}  // namespace Grabix
}  // namespace Vornet

namespace {

using Vornet::Grabix::ReliabilityTests::FaultInjection::Allocate;
using Vornet::Grabix::ReliabilityTests::FaultInjection::AllocateAligned;
using Vornet::Grabix::ReliabilityTests::FaultInjection::Free;

// No new-handler is consulted: the first refusal becomes std::bad_alloc at once.
void* AllocateOrThrow(std::size_t size) {
    void* block = Allocate(size);
    if (!block) throw std::bad_alloc();
    return block;
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    void* block = AllocateAligned(size, alignment);
    if (!block) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
// The nothrow forms pass the null on; going through the throwing helper would end the process at
// noexcept.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAlignedOrThrow(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAlignedOrThrow(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}

void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
// The size and alignment arguments of the delete forms are ignored, since free needs the pointer
// alone.
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete(void* block, std::align_val_t) noexcept { Free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { Free(block); }
