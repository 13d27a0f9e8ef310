// A streaming SHA-256 digest from the platform's crypto library (OpenSSL on
// Linux, BCrypt on Windows).
#pragma once

#include <cstddef>
#include <memory>

namespace Vornet {
namespace Grabix {
namespace Plugins {

// One running SHA-256 digest. Not thread-safe: one thread feeds it.
class Sha256 {
public:
    static constexpr std::size_t kDigestSize = 32;

    // Throws std::bad_alloc, or std::runtime_error naming the call that failed
    // when the crypto library cannot set up a digest.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Starts over. Throws std::runtime_error as the constructor.
    void Reset();
    void Update(const void* data, std::size_t size);
    // Writes the digest of everything fed since the last Reset. Ends the run:
    // Reset before feeding again.
    void Finish(unsigned char (&digest)[kDigestSize]);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
