// The frame collector behind GetCallStack on every platform: return addresses
// of the calling thread's stack from the compiler's unwinder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vornet {
namespace Detail {

// Stores up to `capacity` return addresses of the calling thread's stack into
// `frames`, innermost first, after dropping `skip` frames above the caller of
// this function (0 keeps the caller's own frame first). Returns how many it
// stored. Allocates nothing and takes no lock, so it is safe anywhere an
// unwinder may run; never fails (an unwinder that stops early gives fewer frames).
std::size_t CollectCallFrames(std::uintptr_t* frames, std::size_t capacity, std::size_t skip);

}  // namespace Detail
}  // namespace Vornet
