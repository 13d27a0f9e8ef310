// SHA-256 on Windows: the system's BCrypt provider (bcrypt.dll).
#include "camcorder/Sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace Vornet {
namespace Grabix {
namespace Plugins {

namespace {

// Puts the status into the message as eight hex digits, so a negative NTSTATUS reads as its bit
// pattern, such as 0xc000000d.
[[noreturn]] void Fail(const char* call, NTSTATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
    throw std::runtime_error(std::string("BCrypt cannot make a SHA-256 digest: ") + call + " returned NTSTATUS " +
                             code);
}

}  // namespace

struct Sha256::Impl {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The hash goes before the provider it was created from. Null handles are skipped, so an Impl
    // whose set-up stopped halfway can be destroyed too.
    ~Impl() {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : impl(new Impl) {
    const NTSTATUS status = BCryptOpenAlgorithmProvider(&impl->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    // Error codes are negative as an NTSTATUS; zero and positive values count as success.
    if (status < 0) Fail("BCryptOpenAlgorithmProvider", status);
    Reset();
}

Sha256::~Sha256() = default;

void Sha256::Reset() {
    if (impl->hash) {
        BCryptDestroyHash(impl->hash);
        // Cleared before the create call below, so that if it fails ~Impl does not destroy the old
        // handle a second time.
        impl->hash = nullptr;
    }
    // A null object buffer lets BCrypt hold the hash state itself.
    const NTSTATUS status = BCryptCreateHash(impl->algorithm, &impl->hash, nullptr, 0, nullptr, 0, 0);
    if (status < 0) Fail("BCryptCreateHash", status);
}

void Sha256::Update(const void* data, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
    while (size > 0) {
        // BCrypt takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5 GiB
        // becomes 1, 1 and 0.5.
        const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        BCryptHashData(impl->hash, bytes, piece, 0);
        bytes += piece;
        size -= piece;
    }
}

void Sha256::Finish(unsigned char (&digest)[kDigestSize]) {
    // A finished hash takes no more data; Reset must run before the next digest.
    const NTSTATUS status = BCryptFinishHash(impl->hash, digest, kDigestSize, 0);
    if (status < 0) Fail("BCryptFinishHash", status);
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
