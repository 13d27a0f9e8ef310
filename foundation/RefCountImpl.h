// The embedded reference counter that concrete counted classes forward to.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/Export.h"

namespace Vornet {

// An atomic count of references, embedded as a member by each concrete class.
// A new counter holds zero references. Copying never copies the count: a copy
// constructed counter starts at zero and copy assignment leaves the target's
// count as it was, so a copied object is owned only by its own handles.
// All operations may be called from any thread at any time.
class RefCountImpl {
public:
    RefCountImpl() noexcept = default;
    RefCountImpl(const RefCountImpl&) noexcept {}
    RefCountImpl& operator=(const RefCountImpl&) noexcept { return *this; }
    ~RefCountImpl() = default;

    // Adds one reference and returns the new count.
    unsigned int AddRefImpl() const noexcept { return count.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Removes one reference and returns the number left. The acquire-release
    // order makes every write of other owners visible to the one that deletes.
    unsigned int ReleaseImpl() const noexcept { return count.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    // The current count.
    unsigned int GetRefCountImpl() const noexcept { return count.load(std::memory_order_acquire); }

private:
    mutable std::atomic<std::uint32_t> count{0};
};

}  // namespace Vornet
